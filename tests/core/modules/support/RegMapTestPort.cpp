/*
 * Implements the test register port. A fixed table of descriptors drives both the byte store,
 * seeded in the constructor with one entry per table id, and the register map, which is built only
 * when the port activates. Every value hook goes through Enter, which logs "<hook>:<id>" and can
 * fail on request. Only when Enter succeeds does the hook read or write the store. The XML text is
 * served from its own field under id 1020 rather than from the store.
 */
#include "RegMapTestPort.h"

#include "core/TLSControl.h"

namespace GenTLCore::Test {

// Each row is id, type, address, length, access and a final field that is 1 only for id 10001.
std::vector<RegisterDesc> RegMapTestPort::Table() {
  return {
      {100, RegisterTypeUInt32, AdrU32A, 4, RegisterAccessRW, 0},
      {101, RegisterTypeUInt32, AdrU32B, 4, RegisterAccessRW, 0},
      {102, RegisterTypeInt32, AdrI32, 4, RegisterAccessRW, 0},
      {103, RegisterTypeFloat32, AdrF32, 4, RegisterAccessRO, 0},
      {104, RegisterTypeUInt64, AdrU64, 8, RegisterAccessRW, 0},
      {105, RegisterTypeString, AdrStrRW, 16, RegisterAccessRW, 0},
      {106, RegisterTypeString, AdrStrWO, 16, RegisterAccessWO, 0},
      {107, RegisterTypeRaw, AdrRawRW, 16, RegisterAccessRW, 0},
      {108, RegisterTypeRaw, AdrRawWO, 16, RegisterAccessWO, 0},
      {109, RegisterTypeUInt32, AdrU32WO, 4, RegisterAccessWO, 0},
      {110, RegisterTypeUInt32, AdrDyn, 4, RegisterAccessDynamic, 0},
      {9999, RegisterTypeUInt32, AdrStd9999, 4, RegisterAccessRW, 0},
      {10000, RegisterTypeUInt32, AdrCust, 4, RegisterAccessRW, 0},
      {10001, RegisterTypeRaw, AdrVar, 32, RegisterAccessRW, 1},
      {10002, RegisterTypeString, AdrCustStr, 8, RegisterAccessRO, 0},
      {111, RegisterTypeInt64, AdrI64, 8, RegisterAccessRW, 0},
      {112, RegisterTypeFloat64, AdrF64, 8, RegisterAccessRW, 0},
  };
}

RegMapTestPort::RegMapTestPort(std::string xmlText) : xml(std::move(xmlText)) {
  for (const RegisterDesc& d : Table()) {
    // Numeric registers start as zero bytes of their length, e.g. 4 bytes for id 100 and 8 for id
    // 104; string and raw registers start empty.
    const size_t n = d.type == RegisterTypeString || d.type == RegisterTypeRaw ? 0 : d.length;
    values[d.id] = std::string(n, '\0');
  }
  // Only id 10001 has a size answer; Size on any other id throws from map::at.
  variableSizes[10001] = 32;
}

void RegMapTestPort::OnActivate() {
  AddRegisters(Table());
  // Added apart from the table with the XML text's length, so its size follows the constructor
  // argument.
  AddStringRegister(AdrXml, xml.size(), RegisterAccessRO, 1020);
  ExtendRegMap();
  FinalizeRegMap();
}

// The call is logged before the failure check, so failed calls appear in calls too.
GC_ERROR RegMapTestPort::Enter(const char* hook, uint32_t id) {
  calls.push_back(std::string(hook) + ":" + std::to_string(id));
  auto f = failing.find(id);
  if (f == failing.end()) return GC_ERR_SUCCESS;
  // A failing id also leaves its code as the thread's last error.
  SetLastError(f->second, "test hook failure");
  return f->second;
}

int32_t RegMapTestPort::GetDynamicAccess(uint32_t id) {
  calls.push_back("GetDynamicAccess:" + std::to_string(id));
  auto it = dynamicAccess.find(id);
  // Ids without an entry in dynamicAccess fall back to the base class answer; every query is
  // logged either way.
  return it == dynamicAccess.end() ? GenTLRegisterMap::GetDynamicAccess(id) : it->second;
}

GC_ERROR RegMapTestPort::Str(const char* hook, uint32_t id, std::string& v) {
  GC_ERROR rc = Enter(hook, id);
  // Id 1020 reads the xml field; any other id must exist in values or at throws.
  if (rc == GC_ERR_SUCCESS) v = id == 1020 ? xml : values.at(id);
  return rc;
}

GC_ERROR RegMapTestPort::Raw(const char* hook, uint32_t id, std::vector<uint8_t>& v) {
  GC_ERROR rc = Enter(hook, id);
  if (rc == GC_ERR_SUCCESS) v.assign(values.at(id).begin(), values.at(id).end());
  return rc;
}

GC_ERROR RegMapTestPort::Put(const char* hook, uint32_t id, const std::string& v) {
  GC_ERROR rc = Enter(hook, id);
  // Uses operator[], so a write to an id outside the table creates a new entry instead of failing.
  if (rc == GC_ERR_SUCCESS) values[id] = v;
  return rc;
}

GC_ERROR RegMapTestPort::Size(const char* hook, uint32_t id, uint64_t& size) {
  GC_ERROR rc = Enter(hook, id);
  if (rc == GC_ERR_SUCCESS) size = variableSizes.at(id);
  return rc;
}

}  // namespace GenTLCore::Test
