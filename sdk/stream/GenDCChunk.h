#pragma once
#include <cstdint>

// One chunk of a chunk part: its id, payload length and payload position.
// The payload lies inside the container bytes the chunk was parsed from.
class GenDCChunk {
 public:
  GenDCChunk(uint32_t id, uint32_t length, const uint8_t* data, uint64_t offset)
      : id_(id), length_(length), data_(data), offset_(offset) {}

  uint32_t GetId() const { return id_; }
  uint32_t GetLength() const { return length_; }
  const uint8_t* GetData() const { return data_; }
  // Container offset of the first payload byte (the CRC chunk covers the
  // container bytes before it).
  uint64_t GetOffset() const { return offset_; }
  // False, copying nothing, when capacity is below the length.
  bool CopyData(void* destination, uint64_t capacity) const;

 private:
  uint32_t id_;
  uint32_t length_;
  const uint8_t* data_;
  uint64_t offset_;
};
