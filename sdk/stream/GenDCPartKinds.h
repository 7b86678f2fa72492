#pragma once
// The part view kinds a GenDC container can hold, one class per HeaderType
// family (see GenDCPart::Create).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sdk/stream/GenDCChunk.h"
#include "sdk/stream/GenDCPart.h"

// 1D part (0x4100, 0x41F0); base of the XML and chunk parts. Its Size field
// never exceeds DataSize (a part claiming more is refused when parsed).
class GenDCPart1D : public GenDCPart {
 public:
  using GenDCPart::GenDCPart;
  uint64_t GetSize() const override;
  uint16_t GetPadding() const;
};

// GenICam XML part (0x4001).
class GenDCPartXml : public GenDCPart1D {
 public:
  using GenDCPart1D::GenDCPart1D;
};

// Image size of a 2D part that has been checked against its data: width and
// height fit a signed 32-bit int and width x height x bytes per pixel bytes
// lie within the part's data.
struct GenDCImageGeometry {
  int32_t width = 0;
  int32_t height = 0;
  uint64_t bytesPerPixel = 0;
  uint64_t byteSize = 0;  // width x height x bytesPerPixel, at most DataSize
};

// 2D part (0x4200 to 0x4202, 0x42F0); base of the H.264 part.
class GenDCPart2D : public GenDCPart {
 public:
  using GenDCPart::GenDCPart;
  // SizeX x SizeY as sent; nothing checks it against the data. Code that
  // touches pixels uses GetCheckedGeometry.
  uint64_t GetSize() const override;
  uint32_t GetSizeX() const;
  uint32_t GetSizeY() const;
  uint16_t GetPaddingX() const;
  uint16_t GetPaddingY() const;

  // The image size when SizeX and SizeY are at most INT32_MAX and
  // SizeX x SizeY x bytesPerPixel (overflow-checked) is at most DataSize;
  // empty otherwise and for bytesPerPixel 0. Rows are taken as packed.
  std::optional<GenDCImageGeometry> GetCheckedGeometry(uint64_t bytesPerPixel) const;
  // The same with the bytes per pixel that the part's PFNC Format states;
  // empty for formats whose pixels are not whole bytes.
  std::optional<GenDCImageGeometry> GetCheckedGeometry() const;
};

// H.264 2D part (0x4203, header of at least 72 bytes).
class GenDCPart2D_H264 : public GenDCPart2D {
 public:
  using GenDCPart2D::GenDCPart2D;
};

// Chunk part (0x4000): its chunk area is the first Size bytes of its data,
// chunks laid out payload first and then an 8-byte trailer (id, length). The
// list is built once, walking from the end of the area, so the chunk nearest
// the end comes first.
class GenDCPartChunk : public GenDCPart1D {
 public:
  GenDCPartChunk(Key key, const uint8_t* header, uint8_t* data, uint64_t dataOffset, uint64_t dataSize)
      : GenDCPart1D(key, header, data, dataOffset, dataSize) {}

  std::vector<std::shared_ptr<GenDCChunk>> GetChunks() const { return chunks_; }
  // The first chunk with that id in list order, or empty.
  std::shared_ptr<GenDCChunk> FindChunk(uint32_t chunkId) const;
  // CopyData of the first chunk with that id; false when there is none.
  bool CopyChunkData(uint32_t chunkId, void* destination, uint64_t capacity) const;

 private:
  friend class GenDCPart;
  // Walks the chunk area; false leaves the part unusable.
  bool BuildChunkList(GenDCParseBudget* budget);

  std::vector<std::shared_ptr<GenDCChunk>> chunks_;
};
