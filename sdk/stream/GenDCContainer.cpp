/*
 * Parses a received GenDC container. SetData either borrows the caller's bytes or copies them, and
 * Parse checks the container header, then builds component views that point into those bytes.
 * Borrowed bytes must therefore outlive the views, and the next SetData replaces them. The Find
 * methods search components in header order. Handlers are kept in maps keyed by part format,
 * component format, type id or chunk id, and Dispatch calls the matching ones for every component
 * and part. lastParse_ keeps the budget counts of the most recent parse.
 */
#include "sdk/stream/GenDCContainer.h"

#include <limits>

#include "sdk/stream/GenDCLayout.h"
#include "sdk/stream/GenDCParseBudget.h"

namespace L = GenDCLayout;

bool GenDCContainer::SetData(const void* data, uint64_t count, bool copy) {
  // Resets all state first, so a failed parse leaves no components, id or version from the
  // previous container.
  components_.clear();
  id_ = 0;
  versionMajor_ = versionMinor_ = versionSubMinor_ = 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Borrowed bytes: a null pointer counts as zero length, so Parse fails.
  if (!copy) return Parse(bytes, bytes == nullptr ? 0 : count);
  if (bytes == nullptr || count == 0) {
    ownBytes_.clear();
    // An empty copy is parsed as zero bytes, which Parse always rejects.
    return Parse(ownBytes_.data(), 0);
  }
  // Copy before replacing: the caller may pass bytes of the previous copy.
  std::vector<uint8_t> copyOfBytes(bytes, bytes + count);
  // The old storage moves into copyOfBytes and is freed only when the function returns.
  ownBytes_.swap(copyOfBytes);
  return Parse(ownBytes_.data(), ownBytes_.size());
}

bool GenDCContainer::Parse(const uint8_t* data, uint64_t length) {
  namespace C = L::Container;
  // The budget restarts for each parse and stays in lastParse_ after it, whether the parse
  // succeeds or fails.
  lastParse_ = GenDCParseBudget{};
  if (data == nullptr || length < C::kFixedSize) return false;
  if (L::Load<uint32_t>(data + C::Signature) != L::kSignature) return false;
  if (L::Load<uint16_t>(data + C::HeaderType) != L::kContainerHeaderType) return false;
  const uint64_t n = L::Load<uint32_t>(data + C::ComponentCount);
  // ComponentCount is 32 bits, so 8 * n cannot overflow 64 bits; the offset table must fit after
  // the fixed part.
  if (8 * n > length - C::kFixedSize) return false;
  if (n > GenDCParseBudget::kMaxComponents) return false;
  if (L::Load<uint32_t>(data + C::HeaderSize) < C::HeaderSizeFor(n)) return false;
  const uint64_t dataOffset = L::Load<uint64_t>(data + C::DataOffset);
  const uint64_t dataSize = L::Load<uint64_t>(data + C::DataSize);
  // The data region must lie within the received bytes; comparing dataSize against length minus
  // dataOffset avoids overflow. For example, with length 1000, offset 900 and size 200, 200 > 100
  // is rejected.
  if (dataOffset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) || dataOffset > length ||
      dataSize > length - dataOffset)
    return false;

  // The id and version are set only once every header check has passed.
  id_ = L::Load<uint64_t>(data + C::Id);
  versionMajor_ = data[C::VersionMajor];
  versionMinor_ = data[C::VersionMinor];
  versionSubMinor_ = data[C::VersionSubMinor];

  GenDCParseBudget& budget = lastParse_;
  // One view and one budget are shared by all components, so the budget's limits apply across the
  // whole container.
  const GenDCByteView view{data, length, &budget};
  bool all = true;
  components_.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    ++budget.offsetsRead;
    auto component = GenDCComponent::Create(view, L::Load<uint64_t>(data + C::ComponentOffsets + 8 * i));
    // A component that fails is skipped and the rest are kept; with 3 components where the second
    // fails, two are kept and Parse returns false.
    if (component)
      components_.push_back(std::move(component));
    else
      all = false;
  }
  return all;
}

std::shared_ptr<GenDCComponent> GenDCContainer::FindComponentByFormat(uint32_t format) const {
  for (const auto& c : components_)
    if (c->GetFormat() == format) return c;
  return nullptr;
}

std::shared_ptr<GenDCComponent> GenDCContainer::FindComponentByTypeId(uint64_t typeId) const {
  for (const auto& c : components_)
    if (c->GetTypeId() == typeId) return c;
  return nullptr;
}

std::shared_ptr<GenDCPart> GenDCContainer::FindComponentPart(uint32_t componentFormat, uint32_t partFormat) const {
  auto c = FindComponentByFormat(componentFormat);
  return c ? c->FindPart(partFormat) : nullptr;
}

std::shared_ptr<GenDCPart1D> GenDCContainer::FindComponentPart1D(uint32_t componentFormat,
                                                                 uint32_t partFormat) const {
  // The result is empty when no part matches or when the match is a different kind of part.
  return std::dynamic_pointer_cast<GenDCPart1D>(FindComponentPart(componentFormat, partFormat));
}

std::shared_ptr<GenDCPart2D> GenDCContainer::FindComponentPart2D(uint32_t componentFormat,
                                                                 uint32_t partFormat) const {
  return std::dynamic_pointer_cast<GenDCPart2D>(FindComponentPart(componentFormat, partFormat));
}

std::shared_ptr<GenDCPart2D_H264> GenDCContainer::FindComponentPartH264(uint32_t componentFormat,
                                                                        uint32_t partFormat) const {
  return std::dynamic_pointer_cast<GenDCPart2D_H264>(FindComponentPart(componentFormat, partFormat));
}

// Only metadata components are searched; the first chunk with the id wins, in component then part
// order.
std::shared_ptr<GenDCChunk> GenDCContainer::FindChunk(uint32_t chunkId) const {
  for (const auto& c : components_) {
    if (!c->IsMetadata()) continue;
    for (const auto& p : c->GetParts()) {
      auto chunkPart = std::dynamic_pointer_cast<GenDCPartChunk>(p);
      if (!chunkPart) continue;
      if (auto chunk = chunkPart->FindChunk(chunkId)) return chunk;
    }
  }
  return nullptr;
}

std::vector<std::shared_ptr<GenDCChunk>> GenDCContainer::GetChunks() const {
  std::vector<std::shared_ptr<GenDCChunk>> all;
  for (const auto& c : components_) {
    if (!c->IsMetadata()) continue;
    for (const auto& p : c->GetParts()) {
      auto chunkPart = std::dynamic_pointer_cast<GenDCPartChunk>(p);
      if (!chunkPart) continue;
      auto chunks = chunkPart->GetChunks();
      all.insert(all.end(), chunks.begin(), chunks.end());
    }
  }
  return all;
}

// ---- Handlers -------------------------------------------------------------------

bool GenDCContainer::SetPartDataHandler(uint32_t partFormat, DataHandler handler) {
  // Setting a handler replaces any earlier handler for the same key; every Set and Remove method
  // returns true.
  partDataHandlers_[partFormat] = std::move(handler);
  return true;
}
bool GenDCContainer::RemovePartDataHandler(uint32_t partFormat) {
  partDataHandlers_.erase(partFormat);
  return true;
}
bool GenDCContainer::SetChunkDataHandler(uint32_t chunkId, DataHandler handler) {
  chunkDataHandlers_[chunkId] = std::move(handler);
  return true;
}
bool GenDCContainer::RemoveChunkDataHandler(uint32_t chunkId) {
  chunkDataHandlers_.erase(chunkId);
  return true;
}
bool GenDCContainer::SetPartHandler(uint32_t partFormat, PartHandler handler) {
  partHandlers_[partFormat] = std::move(handler);
  return true;
}
bool GenDCContainer::RemovePartHandler(uint32_t partFormat) {
  partHandlers_.erase(partFormat);
  return true;
}
bool GenDCContainer::SetComponentHandler(uint32_t componentFormat, ComponentHandler handler) {
  componentHandlers_[componentFormat] = std::move(handler);
  return true;
}
bool GenDCContainer::RemoveComponentHandler(uint32_t componentFormat) {
  componentHandlers_.erase(componentFormat);
  return true;
}
bool GenDCContainer::SetComponentTypeHandler(int32_t typeId, ComponentHandler handler) {
  // The id is widened to int64 and Dispatch looks up the component's 64-bit TypeId cast to int64,
  // so -1 matches an all-ones TypeId and 0x8001 matches metadata.
  componentTypeHandlers_[static_cast<int64_t>(typeId)] = std::move(handler);
  return true;
}
bool GenDCContainer::RemoveComponentTypeHandler(int32_t typeId) {
  componentTypeHandlers_.erase(static_cast<int64_t>(typeId));
  return true;
}
bool GenDCContainer::SetChunkPartHandler(ChunkPartHandler handler) {
  chunkPartHandler_ = std::move(handler);
  return true;
}
bool GenDCContainer::ClearChunkPartHandler() {
  // An empty function disables the call, since Dispatch tests the handler before calling it.
  chunkPartHandler_ = nullptr;
  return true;
}
bool GenDCContainer::SetXmlPartHandler(XmlPartHandler handler) {
  xmlPartHandler_ = std::move(handler);
  return true;
}
bool GenDCContainer::ClearXmlPartHandler() {
  xmlPartHandler_ = nullptr;
  return true;
}

bool GenDCContainer::Dispatch() {
  // Walk a copy of the list so that the views stay alive through every call.
  const auto components = components_;
  // For each component, the order is: the format handler, the type handler, then for each part its
  // data handler and part handler, then the chunk or XML handlers.
  for (const auto& component : components) {
    if (auto it = componentHandlers_.find(component->GetFormat()); it != componentHandlers_.end())
      it->second(component);
    if (auto it = componentTypeHandlers_.find(static_cast<int64_t>(component->GetTypeId()));
        it != componentTypeHandlers_.end())
      it->second(component);
    const bool metadata = component->IsMetadata();
    for (const auto& part : component->GetParts()) {
      const uint32_t format = part->GetFormat();
      if (auto it = partDataHandlers_.find(format); it != partDataHandlers_.end())
        it->second(part->GetData(), part->GetDataSize());
      if (auto it = partHandlers_.find(format); it != partHandlers_.end()) it->second(part);
      // Chunk and XML handlers fire only for parts of metadata components.
      if (!metadata) continue;
      if (auto chunkPart = std::dynamic_pointer_cast<GenDCPartChunk>(part)) {
        if (chunkPartHandler_) chunkPartHandler_(chunkPart);
        for (const auto& chunk : chunkPart->GetChunks()) {
          // Chunk data handlers are looked up by chunk id, once for each chunk in the part's
          // order.
          if (auto it = chunkDataHandlers_.find(chunk->GetId()); it != chunkDataHandlers_.end())
            it->second(chunk->GetData(), chunk->GetLength());
        }
      } else if (auto xmlPart = std::dynamic_pointer_cast<GenDCPartXml>(part)) {
        if (xmlPartHandler_) xmlPartHandler_(xmlPart);
      }
    }
  }
  // Returns true whether or not any handler matched.
  return true;
}
