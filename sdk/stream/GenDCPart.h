#pragma once
#include <cstdint>
#include <memory>

#include "sdk/stream/GenDCByteView.h"

// Read-only view of one part header of a received GenDC container and of the
// part's data. The view points into the container bytes; it copies nothing.
// Header fields are read from the bytes at each call; the data position and
// DataSize are taken (and checked against the received bytes) when the view
// is made.
//
// Create makes the view class of the part's HeaderType: GenDCPartChunk
// (0x4000), GenDCPartXml (0x4001), GenDCPart1D (0x4100, 0x41F0), GenDCPart2D
// (0x4200 to 0x4202, 0x42F0), GenDCPart2D_H264 (0x4203); no type makes a plain
// GenDCPart. Test the kind with std::dynamic_pointer_cast.
class GenDCPart {
 protected:
  // Restricts construction to Create while keeping make_shared usable.
  struct Key {
    explicit Key() = default;
  };

 public:
  GenDCPart(Key, const uint8_t* header, uint8_t* data, uint64_t dataOffset, uint64_t dataSize);
  virtual ~GenDCPart() = default;
  GenDCPart(const GenDCPart&) = delete;
  GenDCPart& operator=(const GenDCPart&) = delete;

  // An empty result when the header or its data does not lie within the
  // bytes, or its type is unknown or too short (the two stream errors are
  // written to standard error).
  static std::shared_ptr<GenDCPart> Create(const GenDCByteView& bytes, uint64_t offset);

  // DataSize for the base; the Size field for 1D, XML and chunk parts;
  // SizeX x SizeY for 2D parts.
  virtual uint64_t GetSize() const { return dataSize_; }

  uint16_t GetHeaderType() const;
  uint32_t GetHeaderSize() const;
  uint32_t GetFormat() const;
  uint16_t GetFlowId() const;
  uint64_t GetFlowOffset() const;
  uint64_t GetDataSize() const { return dataSize_; }
  // Container offset of the first data byte.
  uint64_t GetDataOffset() const { return dataOffset_; }
  // The first data byte. Writable only when the bytes given to the container
  // are (the scan pipeline filters received frames in place).
  uint8_t* GetData() const { return data_; }
  // False, copying nothing, when capacity is below DataSize.
  bool CopyData(void* destination, uint64_t capacity) const;

 protected:
  const uint8_t* header_;
  uint8_t* data_;
  uint64_t dataOffset_;
  uint64_t dataSize_;
};
