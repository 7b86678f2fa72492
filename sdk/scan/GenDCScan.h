#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/control/DataListener.h"
#include "sdk/stream/GenDCChunk.h"
#include "sdk/stream/GenDCComponent.h"
#include "sdk/stream/GenDCPart.h"
#include "sdk/stream/GenDCPartKinds.h"

// One received GenDC container on its way through the scan pipeline and out
// through the SDK's frame functions. It shares the byte vector the stream
// engine filled (never copied) and the component views the parser made over
// it. Complete at construction: the fields never change, so the accessors may
// run on any thread at once. Processing steps may change point values inside
// the bytes before the scan is dispatched.
//
// Copy results are SDK codes: 0, -101 null destination, -102 index out of
// range, -104 destination too small (nothing copied), -202 not present.
class GenDCScan {
public:
    using ComponentList = std::vector<std::shared_ptr<GenDCComponent>>;

    static constexpr int32_t kOk = 0;
    static constexpr int32_t kNullDestination = -101;
    static constexpr int32_t kIndexOutOfRange = -102;
    static constexpr int32_t kInvalidArgument = -103;
    static constexpr int32_t kBufferTooSmall = -104;
    static constexpr int32_t kNotAvailable = -202;

    GenDCScan(DataFramePtr containerData, ComponentList components, uint64_t acquisitionEpoch);
    GenDCScan(const GenDCScan&) = delete;
    GenDCScan& operator=(const GenDCScan&) = delete;

    int32_t GetRawData(void* destination, uint32_t capacity) const;
    // Bytes [offset, offset + size) of the container; kInvalidArgument beyond it.
    int32_t GetRawDataRange(uint64_t offset, void* destination, uint64_t size) const;

    std::shared_ptr<GenDCComponent> GetComponent(uint32_t index) const;
    // The first component of that Format; index is written only when found.
    std::shared_ptr<GenDCComponent> GetComponentByFormat(uint32_t pixelFormat, uint32_t& index) const;
    std::shared_ptr<GenDCComponent> GetComponentByFormat(uint32_t pixelFormat) const;

    // The container header's Id.
    uint64_t GetFrameId() const;
    uint64_t GetEpoch() const { return acquisitionEpoch_; }

    // The first chunk part of a metadata component, or empty. Every chunk
    // operation sees only this part.
    std::shared_ptr<GenDCPartChunk> GetChunkPart() const;

    // The first part of the first component of that Format that has a part of
    // that Format (components without one are passed over).
    int32_t GetComponentData(uint32_t pixelFormat, void* destination, uint32_t capacity) const;
    // The first part of the component at index, whatever its format.
    int32_t GetComponentDataByIndex(uint32_t index, void* destination, uint32_t capacity) const;

    // index is written only when found.
    std::shared_ptr<GenDCChunk> GetChunk(uint32_t chunkId, uint32_t& index) const;
    std::shared_ptr<GenDCChunk> GetChunk(uint32_t chunkId) const;
    int32_t GetChunkData(uint32_t chunkId, void* destination, uint32_t capacity) const;
    std::shared_ptr<GenDCChunk> GetChunkByIndex(uint32_t index) const;
    int32_t GetChunkDataByIndex(uint32_t index, void* destination, uint32_t capacity) const;
    uint32_t GetNumberOfChunks() const;

    // Read by the later stages directly.
    const ComponentList& Components() const { return components_; }
    size_t GetComponentCount() const { return components_.size(); }
    const DataFramePtr& GetContainerData() const { return containerData_; }
    uint64_t GetDataSize() const { return containerData_ ? containerData_->size() : 0; }
    const uint8_t* GetContainerHeader() const { return containerHeader_; }

private:
    DataFramePtr containerData_;
    ComponentList components_;
    const uint8_t* containerHeader_;
    uint64_t acquisitionEpoch_;
};

using GenDCScanPtr = std::shared_ptr<GenDCScan>;
