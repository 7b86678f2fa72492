#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/stream/GenDCByteView.h"
#include "sdk/stream/GenDCPart.h"

// Read-only view of one component header of a received GenDC container, with
// the views of all its parts in PartOffset order. A component exists only
// with every one of its parts.
class GenDCComponent {
  struct Key {
    explicit Key() = default;
  };

 public:
  GenDCComponent(Key, const uint8_t* header, std::vector<std::shared_ptr<GenDCPart>> parts);
  GenDCComponent(const GenDCComponent&) = delete;
  GenDCComponent& operator=(const GenDCComponent&) = delete;

  // Empty when the header does not lie within the bytes, is not a component
  // header, its part table does not fit, or any part fails to parse.
  static std::shared_ptr<GenDCComponent> Create(const GenDCByteView& bytes, uint64_t offset);

  uint64_t GetTypeId() const;
  uint32_t GetFormat() const;
  bool IsValid() const { return true; }
  // TypeId 0x8001 in all 64 bits: the component carrying chunk and XML parts.
  bool IsMetadata() const;
  uint16_t GetGroupId() const;
  uint16_t GetSourceId() const;
  uint16_t GetRegionId() const;
  uint32_t GetRegionOffsetX() const;
  uint32_t GetRegionOffsetY() const;
  uint64_t GetTimestamp() const;
  std::vector<std::shared_ptr<GenDCPart>> GetParts() const { return parts_; }
  size_t GetPartCount() const { return parts_.size(); }
  // The first part whose Format equals format, or empty.
  std::shared_ptr<GenDCPart> FindPart(uint32_t format) const;

 private:
  const uint8_t* header_;
  std::vector<std::shared_ptr<GenDCPart>> parts_;
};
