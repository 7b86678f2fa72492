#pragma once
#include <cstdint>
#include <optional>

#include "sdk/stream/GenDCPart.h"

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
