#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/modules/GenDCComponentLayout.h"

namespace GenTLCore {

// Builds the descriptor of a GenDC container (container, component and part
// headers, no data) and GenDC flow mapping tables. Part offsets passed to the
// Add operations are offsets within the currently selected flow; each part's
// DataOffset is that flow's base offset plus the flow offset.
//
// A writer describes one descriptor: settings apply to what is added (or
// written) afterwards and nothing can be removed. Refused additions leave the
// writer unchanged.
class GenDCDescriptorWriter {
 public:
  // Settings for components added next.
  void SetComponentIds(uint16_t groupId, uint16_t sourceId, uint16_t regionId);
  void SetTimestamp(uint64_t timestamp);
  // Container header fields.
  void SetFlags(uint8_t flags);
  void SetVariableFields(uint16_t variableFields);
  void SetContainerId(uint64_t id);

  // Flows: SetFlowSizes makes flow f start at the sum of the sizes of flows
  // 0..f-1. SelectFlow fails (keeping the current flow) for a flow beyond the
  // known ones unless AllowNewFlows was called, which lets it add flows at
  // base offset 0.
  void AllowNewFlows();
  void SetFlowSizes(const std::vector<uint64_t>& flowSizes);
  bool SelectFlow(uint16_t flowId);

  // Metadata component (TypeId 0x8001, Data8) with one chunk part.
  bool AddChunkComponent(uint64_t offset, uint64_t size);
  // One 2D part whose format is also the component's.
  bool AddImageComponent(uint64_t offset, uint64_t dataSize, uint64_t typeId, uint32_t sizeX, uint32_t sizeY,
                         uint32_t regionOffsetX, uint32_t regionOffsetY, uint32_t format);
  // One 2D part per offset, each of dataSize bytes. componentFormat 0 takes the
  // combined (planar) format of the part formats; false when the lists differ
  // in length or no combined format exists.
  bool AddMultiPartImageComponent(const std::vector<uint64_t>& offsets, uint64_t dataSize, uint64_t typeId,
                                  uint32_t sizeX, uint32_t sizeY, uint32_t regionOffsetX, uint32_t regionOffsetY,
                                  const std::vector<uint32_t>& partFormats, uint32_t componentFormat);
  bool AddLinearComponent(uint64_t offset, uint64_t dataSize, uint64_t typeId, uint32_t size, uint32_t format);
  bool AddMultiPartLinearComponent(const std::vector<uint64_t>& offsets, uint64_t dataSize, uint64_t typeId,
                                   uint32_t size, const std::vector<uint32_t>& partFormats, uint32_t componentFormat);
  // Adds delta to DataOffset and FlowOffset of every part in flow 0.
  void ShiftFlowZeroParts(uint64_t delta);

  const std::vector<GenDCComponentLayout>& GetComponents() const { return components_; }
  uint16_t GetCurrentFlow() const { return currentFlow_; }
  uint64_t GetCurrentFlowBase() const { return currentFlowBase_; }

  size_t GetDescriptorSize() const;
  std::vector<uint8_t> Serialize() const;

  static std::vector<uint8_t> BuildFlowMappingTable(const std::vector<uint64_t>& flowSizes);
  // Empty when the bytes are not a flow mapping table.
  static std::vector<uint64_t> ParseFlowMappingTable(const uint8_t* data, size_t size);
  static std::vector<uint64_t> ParseFlowMappingTable(const std::vector<uint8_t>& bytes) {
    return ParseFlowMappingTable(bytes.data(), bytes.size());
  }
  // The PFNC code of the planar component holding exactly these part formats
  // in this order, or 0.
  static uint32_t CombinedPixelFormat(const std::vector<uint32_t>& partFormats);
  // Header size the writer gives a part of this type.
  static uint32_t PartHeaderSize(uint16_t headerType);

 private:
  bool AddMultiPart(uint16_t headerType, const std::vector<uint64_t>& offsets, uint64_t dataSize, uint64_t typeId,
                    uint32_t sizeX, uint32_t sizeY, uint32_t regionOffsetX, uint32_t regionOffsetY,
                    const std::vector<uint32_t>& partFormats, uint32_t componentFormat);
  GenDCComponentLayout NewComponent(uint64_t typeId, uint32_t format, uint32_t regionOffsetX,
                                    uint32_t regionOffsetY) const;

  std::vector<GenDCComponentLayout> components_;
  uint16_t groupId_ = 0;
  uint16_t sourceId_ = 0;
  uint16_t regionId_ = 0;
  uint16_t currentFlow_ = 0;
  uint64_t currentFlowBase_ = 0;
  uint64_t timestamp_ = 0;
  uint8_t flags_ = 0;
  uint16_t variableFields_ = 0;
  uint64_t containerId_ = 0;
  std::vector<uint64_t> flowOffsets_{0};
  bool allowNewFlows_ = false;
};

}  // namespace GenTLCore
