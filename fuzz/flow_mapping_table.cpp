// GenDC flow mapping tables as the stream's descriptor writer reads them back
// (STREAM_INFO_FLOW_TABLE and prefetched descriptors): any bytes must parse
// without fault; a table that parses lists no more flows than its bytes hold,
// and the table written from those flow sizes reads back the same sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/modules/GenDCDescriptorWriter.h"

using GenTLCore::GenDCDescriptorWriter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy: a read past the given bytes stops the run.
  std::vector<uint8_t> bytes(data, data + size);
  const std::vector<uint64_t> sizes = GenDCDescriptorWriter::ParseFlowMappingTable(bytes.data(), bytes.size());
  if (sizes.size() > size / 8) std::abort();
  if (!sizes.empty()) {
    const std::vector<uint8_t> again = GenDCDescriptorWriter::BuildFlowMappingTable(sizes);
    if (GenDCDescriptorWriter::ParseFlowMappingTable(again) != sizes) std::abort();
    if (again.size() > size) std::abort();
  }
  // The same bytes without their last one, and none at all.
  if (size > 0 && GenDCDescriptorWriter::ParseFlowMappingTable(bytes.data(), size - 1).size() > sizes.size())
    std::abort();
  if (!GenDCDescriptorWriter::ParseFlowMappingTable(nullptr, size).empty()) std::abort();
  return 0;
}
