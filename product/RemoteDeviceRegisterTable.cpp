/*
 * Builds one register-map record per row of the remote device register table, in table order,
 * reserving the full count first.
 */
#include "product/RemoteDeviceRegisterTable.h"

namespace GenTLCore::Virel {

std::vector<RegisterDesc> RemoteDeviceRegisterDescs() {
  std::vector<RegisterDesc> records;
  records.reserve(RemoteDeviceRegisterCount);
  for (const auto& r : RemoteDeviceRegisterTable) records.push_back(r.Desc());
  return records;
}

}  // namespace GenTLCore::Virel
