/*
 * Builds a read-only view of one component by checking its header at a given offset against the
 * received byte count, then building a view for each part named in the header's part table. If the
 * header check, the budget or any part fails, no component is made. The accessors read header
 * fields on each call through the stored header pointer, so the container bytes must stay alive as
 * long as the component. Parts keep their table order, and FindPart returns the first match in
 * that order.
 */
#include "sdk/stream/GenDCComponent.h"

#include <limits>

#include "sdk/stream/GenDCLayout.h"

namespace L = GenDCLayout;

GenDCComponent::GenDCComponent(Key, const uint8_t* header, std::vector<std::shared_ptr<GenDCPart>> parts)
    : header_(header), parts_(std::move(parts)) {}

std::shared_ptr<GenDCComponent> GenDCComponent::Create(const GenDCByteView& bytes, uint64_t offset) {
  namespace K = L::Component;
  constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Rejects an offset above the largest int64 outright, and requires the header's fixed part to
  // fit in the bytes that remain from the offset.
  if (offset > kInt64Max || bytes.data == nullptr || offset > bytes.length || bytes.Remaining(offset) < K::kFixedSize)
    return nullptr;
  const uint8_t* header = bytes.data + offset;
  if (L::Load<uint16_t>(header + K::HeaderType) != L::kComponentHeaderType) return nullptr;
  const uint64_t partCount = L::Load<uint16_t>(header + K::PartCount);
  // Each part offset takes 8 bytes after the fixed part; for example, 3 parts need 24 bytes.
  // PartCount is 16 bits, so the product cannot overflow, and the check above keeps the
  // subtraction from going below zero.
  if (8 * partCount > bytes.Remaining(offset) - K::kFixedSize) return nullptr;
  // The declared HeaderSize must be large enough to cover the whole part table.
  if (L::Load<uint32_t>(header + K::HeaderSize) < K::HeaderSizeFor(partCount)) return nullptr;

  // The shared budget is asked whether partCount more parts fit before any storage is reserved for
  // them.
  if (bytes.budget != nullptr && !bytes.budget->HasParts(partCount)) return nullptr;

  std::vector<std::shared_ptr<GenDCPart>> parts;
  parts.reserve(partCount);
  for (uint64_t j = 0; j < partCount; ++j) {
    if (bytes.budget != nullptr) {
      // Each part then draws on the budget one at a time, and offsetsRead counts the table entries
      // read across the whole container parse.
      if (!bytes.budget->TakePart()) return nullptr;
      ++bytes.budget->offsetsRead;
    }
    auto part = GenDCPart::Create(bytes, L::Load<uint64_t>(header + K::PartOffsets + 8 * j));
    if (!part) return nullptr;
    parts.push_back(std::move(part));
  }
  // Key is private, so only Create can build a component, and only after all of its parts have
  // parsed.
  return std::make_shared<GenDCComponent>(Key{}, header, std::move(parts));
}

uint64_t GenDCComponent::GetTypeId() const { return L::Load<uint64_t>(header_ + L::Component::TypeId); }
uint32_t GenDCComponent::GetFormat() const { return L::Load<uint32_t>(header_ + L::Component::Format); }
bool GenDCComponent::IsMetadata() const { return GetTypeId() == L::kTypeIdMetadata; }
uint16_t GenDCComponent::GetGroupId() const { return L::Load<uint16_t>(header_ + L::Component::GroupId); }
uint16_t GenDCComponent::GetSourceId() const { return L::Load<uint16_t>(header_ + L::Component::SourceId); }
uint16_t GenDCComponent::GetRegionId() const { return L::Load<uint16_t>(header_ + L::Component::RegionId); }
uint32_t GenDCComponent::GetRegionOffsetX() const { return L::Load<uint32_t>(header_ + L::Component::RegionOffsetX); }
uint32_t GenDCComponent::GetRegionOffsetY() const { return L::Load<uint32_t>(header_ + L::Component::RegionOffsetY); }
uint64_t GenDCComponent::GetTimestamp() const { return L::Load<uint64_t>(header_ + L::Component::Timestamp); }

std::shared_ptr<GenDCPart> GenDCComponent::FindPart(uint32_t format) const {
  for (const auto& p : parts_)
    if (p->GetFormat() == format) return p;
  return nullptr;
}
