/*
 * Answers the SDK's frame queries on one received container: raw bytes, components by index or
 * pixel format, the header's Id, and chunks. Every chunk query starts from GetChunkPart, so all of
 * them see the same single part. Each lookup walks the shared lists anew and holds no state of its
 * own. Copy methods check the destination first, then whether the item exists, and report
 * kBufferTooSmall when the copy refuses. Lookups return an empty pointer instead of a code.
 */
#include "sdk/scan/GenDCScan.h"

#include <cstring>

#include "sdk/foundation/StreamingCopy.h"

namespace {

// Header type that marks a part as a chunk part; GetChunkPart also requires the part object to be
// a GenDCPartChunk.
constexpr uint16_t kChunkPartType = 0x4000;
// Byte offset of the container header's 8-byte Id read by GetFrameId.
constexpr size_t kIdOffset = 16;

// Shared by both chunk copy methods so a refused copy maps to the same code; the chunk's CopyData
// alone decides whether capacity suffices.
int32_t CopyChunk(const GenDCChunk& chunk, void* destination, uint32_t capacity) {
    return chunk.CopyData(destination, capacity) ? GenDCScan::kOk : GenDCScan::kBufferTooSmall;
}

}  // namespace

// containerHeader_ is taken from containerData_ after the move, so it points into the vector the
// scan itself keeps alive; it stays null for an empty pointer.
GenDCScan::GenDCScan(DataFramePtr containerData, ComponentList components, uint64_t acquisitionEpoch)
    : containerData_(std::move(containerData)),
      components_(std::move(components)),
      containerHeader_(containerData_ ? containerData_->data() : nullptr),
      acquisitionEpoch_(acquisitionEpoch) {}

int32_t GenDCScan::GetRawData(void* destination, uint32_t capacity) const {
    if (destination == nullptr) return kNullDestination;
    const uint64_t size = GetDataSize();
    // Compared in 64 bits, so any size beyond what a 32-bit capacity can hold always gives
    // kBufferTooSmall and nothing is copied.
    if (capacity < size) return kBufferTooSmall;
    // A scan is megabytes: through the caches its copy would only push out
    // the consumer's own data, and each line would be read before it is
    // written. Stores that bypass the caches spare both.
    if (size != 0) CopyStreaming(static_cast<uint8_t*>(destination), containerData_->data(), size);
    return kOk;
}

int32_t GenDCScan::GetRawDataRange(uint64_t offset, void* destination, uint64_t size) const {
    if (destination == nullptr) return kNullDestination;
    const uint64_t total = GetDataSize();
    // Written as size > total - offset so the sum cannot wrap: offset 10 with size UINT64_MAX
    // would pass a sum check but fails here. offset == total with size 0 is accepted and copies
    // nothing.
    if (offset > total || size > total - offset) return kInvalidArgument;
    if (size != 0)
        CopyStreaming(static_cast<uint8_t*>(destination), containerData_->data() + offset, static_cast<size_t>(size));
    return kOk;
}

std::shared_ptr<GenDCComponent> GenDCScan::GetComponent(uint32_t index) const {
    if (index >= components_.size()) return {};
    return components_[index];
}

// Null entries are skipped and the first match in list order wins, so a later component of the
// same format is reachable only through GetComponent.
std::shared_ptr<GenDCComponent> GenDCScan::GetComponentByFormat(uint32_t pixelFormat, uint32_t& index) const {
    for (size_t i = 0; i < components_.size(); ++i) {
        if (components_[i] && components_[i]->GetFormat() == pixelFormat) {
            index = static_cast<uint32_t>(i);
            return components_[i];
        }
    }
    return {};
}

std::shared_ptr<GenDCComponent> GenDCScan::GetComponentByFormat(uint32_t pixelFormat) const {
    uint32_t ignored = 0;
    return GetComponentByFormat(pixelFormat, ignored);
}

uint64_t GenDCScan::GetFrameId() const {
    // The engine hands on only containers of at least a whole header, but a
    // scan made from anything shorter must not read beyond it.
    if (containerHeader_ == nullptr || GetDataSize() < kIdOffset + 8) return 0;
    uint64_t id = 0;
    // Little-endian assembly: header bytes 01 02 followed by zeros give 0x0201.
    for (int i = 7; i >= 0; --i) id = (id << 8) | containerHeader_[kIdOffset + i];
    return id;
}

std::shared_ptr<GenDCPartChunk> GenDCScan::GetChunkPart() const {
    for (const auto& component : components_) {
        if (!component || !component->IsMetadata()) continue;
        for (const auto& part : component->GetParts()) {
            if (!part || part->GetHeaderType() != kChunkPartType) continue;
            // A part whose header type says chunk but whose object is no GenDCPartChunk is passed
            // over and the search goes on.
            if (auto chunkPart = std::dynamic_pointer_cast<GenDCPartChunk>(part)) return chunkPart;
        }
    }
    return {};
}

int32_t GenDCScan::GetComponentData(uint32_t pixelFormat, void* destination, uint32_t capacity) const {
    if (destination == nullptr) return kNullDestination;
    for (const auto& component : components_) {
        if (!component || component->GetFormat() != pixelFormat) continue;
        // A component of the right format without a matching part does not end the search; the
        // next component of that format is tried.
        const auto part = component->FindPart(pixelFormat);
        if (!part) continue;
        return part->CopyData(destination, capacity) ? kOk : kBufferTooSmall;
    }
    return kNotAvailable;
}

int32_t GenDCScan::GetComponentDataByIndex(uint32_t index, void* destination, uint32_t capacity) const {
    if (destination == nullptr) return kNullDestination;
    if (index >= components_.size() || !components_[index]) return kIndexOutOfRange;
    // A local copy of the list; an empty list or a null first part gives kNotAvailable, not
    // kIndexOutOfRange.
    const auto parts = components_[index]->GetParts();
    if (parts.empty() || !parts.front()) return kNotAvailable;
    return parts.front()->CopyData(destination, capacity) ? kOk : kBufferTooSmall;
}

std::shared_ptr<GenDCChunk> GenDCScan::GetChunk(uint32_t chunkId, uint32_t& index) const {
    const auto chunkPart = GetChunkPart();
    if (!chunkPart) return {};
    // The index written is the position in this one part's chunk list, the same index
    // GetChunkByIndex takes.
    const auto chunks = chunkPart->GetChunks();
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i] && chunks[i]->GetId() == chunkId) {
            index = static_cast<uint32_t>(i);
            return chunks[i];
        }
    }
    return {};
}

std::shared_ptr<GenDCChunk> GenDCScan::GetChunk(uint32_t chunkId) const {
    uint32_t ignored = 0;
    return GetChunk(chunkId, ignored);
}

int32_t GenDCScan::GetChunkData(uint32_t chunkId, void* destination, uint32_t capacity) const {
    if (destination == nullptr) return kNullDestination;
    const auto chunk = GetChunk(chunkId);
    // A missing chunk part and an unknown id both give kNotAvailable, while the by-index variant
    // reports kIndexOutOfRange.
    if (!chunk) return kNotAvailable;
    return CopyChunk(*chunk, destination, capacity);
}

std::shared_ptr<GenDCChunk> GenDCScan::GetChunkByIndex(uint32_t index) const {
    const auto chunkPart = GetChunkPart();
    if (!chunkPart) return {};
    const auto chunks = chunkPart->GetChunks();
    if (index >= chunks.size()) return {};
    return chunks[index];
}

int32_t GenDCScan::GetChunkDataByIndex(uint32_t index, void* destination, uint32_t capacity) const {
    if (destination == nullptr) return kNullDestination;
    const auto chunk = GetChunkByIndex(index);
    if (!chunk) return kIndexOutOfRange;
    return CopyChunk(*chunk, destination, capacity);
}

// Each call searches for the chunk part again; 0 when there is none.
uint32_t GenDCScan::GetNumberOfChunks() const {
    const auto chunkPart = GetChunkPart();
    return chunkPart ? static_cast<uint32_t>(chunkPart->GetChunks().size()) : 0;
}
