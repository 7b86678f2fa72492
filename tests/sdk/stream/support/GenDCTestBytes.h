/*
 * Writes GenDC container bytes little-endian, field by field. Build lays out the descriptor (the
 * container header with its component offset table, each component header with its part offset
 * table, and each part header) and then all part data. It returns the offset of every component,
 * part header and data block so tests can patch them. TPart and TComponent say what to write, and
 * ChunkPart and ImagePart fill a TPart for a chunk area or a patterned image.
 */
#pragma once
// Hand-made GenDC byte vectors for the container view tests, written field by
// field from the published offsets (not through the producer's layout header
// or writer), so that malformed cases can be made by patching known bytes.

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace gendc_test {

// Writes the low width bytes of v, least significant first; at() throws std::out_of_range rather
// than writing past the vector.
inline void Put(std::vector<uint8_t>& b, uint64_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
// Reads 8 bytes back least significant first, with the same bounds check.
inline uint64_t Get64(const std::vector<uint8_t>& b, uint64_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b.at(at + i)) << (8 * i);
  return v;
}
inline void Put16(std::vector<uint8_t>& b, uint64_t at, uint16_t v) { Put(b, at, v, 2); }
inline void Put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) { Put(b, at, v, 4); }
inline void Put64(std::vector<uint8_t>& b, uint64_t at, uint64_t v) { Put(b, at, v, 8); }

struct TPart {
  uint16_t type = 0x4200;
  uint32_t format = 0;
  std::vector<uint8_t> data;
  uint32_t sizeX = 0;   // 2D parts
  uint32_t sizeY = 0;   // 2D parts
  uint64_t size = 0;    // 1D, XML and chunk parts: the Size field
  uint32_t headerSize = 0;  // 0: the type's usual size (64, 56, 72 or 40)
};

struct TComponent {
  uint64_t typeId = 1;
  uint32_t format = 0;
  std::vector<TPart> parts;
};

struct TContainer {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> componentAt;
  std::vector<std::vector<uint64_t>> partAt;
  std::vector<std::vector<uint64_t>> dataAt;
};

// Used when TPart::headerSize is 0. Types 0x42F1 to 0x42FF fall through to 40, so Build writes no
// 2D sizes for them unless headerSize is set to 56 or more.
inline uint32_t UsualHeaderSize(uint16_t type) {
  if (type == 0x4000 || type == 0x4001 || type == 0x4100 || type == 0x41F0) return 64;
  if (type == 0x4203) return 72;
  if (type >= 0x4200 && type <= 0x42F0) return 56;
  return 40;
}

// Descriptor (container header, then each component followed by its parts)
// and then every part's data back to back.
inline TContainer Build(uint64_t id, const std::vector<TComponent>& components) {
  TContainer out;
  // The first component sits after the 56-byte header and one 8-byte offset per component. For two
  // components with one 0x4200 part each, components go at 72 and 184, parts at 128 and 240, and
  // the descriptor size is 296.
  uint64_t at = 56 + 8 * components.size();
  for (const auto& c : components) {
    out.componentAt.push_back(at);
    at += 48 + 8 * c.parts.size();
    out.partAt.emplace_back();
    for (const auto& p : c.parts) {
      out.partAt.back().push_back(at);
      at += p.headerSize ? p.headerSize : UsualHeaderSize(p.type);
    }
  }
  // Part data starts right after the descriptor, in the same component and part order.
  const uint64_t descriptorSize = at;
  for (const auto& c : components) {
    out.dataAt.emplace_back();
    for (const auto& p : c.parts) {
      out.dataAt.back().push_back(at);
      at += p.data.size();
    }
  }
  std::vector<uint8_t>& b = out.bytes;
  // Zero-filled, so every field not written below reads 0.
  b.assign(at, 0);
  std::memcpy(b.data(), "GNDC", 4);
  b[4] = 1;
  Put16(b, 8, 0x1000);
  Put32(b, 12, static_cast<uint32_t>(56 + 8 * components.size()));
  Put64(b, 16, id);
  // Offset 32 takes the total data size; 40 and 48 take the descriptor size as 64 and 32 bits.
  Put64(b, 32, at - descriptorSize);
  Put64(b, 40, descriptorSize);
  Put32(b, 48, static_cast<uint32_t>(descriptorSize));
  Put32(b, 52, static_cast<uint32_t>(components.size()));
  for (size_t i = 0; i < components.size(); ++i) {
    const TComponent& c = components[i];
    const uint64_t ca = out.componentAt[i];
    Put64(b, 56 + 8 * i, ca);
    Put16(b, ca, 0x2000);
    Put32(b, ca + 4, static_cast<uint32_t>(48 + 8 * c.parts.size()));
    Put64(b, ca + 32, c.typeId);
    Put32(b, ca + 40, c.format);
    Put16(b, ca + 46, static_cast<uint16_t>(c.parts.size()));
    for (size_t j = 0; j < c.parts.size(); ++j) {
      const TPart& p = c.parts[j];
      const uint64_t pa = out.partAt[i][j];
      const uint64_t da = out.dataAt[i][j];
      // Table entries and the data offset at pa + 32 are absolute from the container's first byte.
      Put64(b, ca + 48 + 8 * j, pa);
      Put16(b, pa, p.type);
      Put32(b, pa + 4, p.headerSize ? p.headerSize : UsualHeaderSize(p.type));
      Put32(b, pa + 8, p.format);
      Put64(b, pa + 24, p.data.size());
      Put64(b, pa + 32, da);
      const uint32_t hs = p.headerSize ? p.headerSize : UsualHeaderSize(p.type);
      // 2D types with room get sizeX and sizeY at 40 and 44, other headers of 64 bytes or more get
      // the Size field at 40, and smaller headers get neither.
      if (p.type >= 0x4200 && p.type <= 0x42FF && hs >= 56) {
        Put32(b, pa + 40, p.sizeX);
        Put32(b, pa + 44, p.sizeY);
      } else if (hs >= 64) {
        Put64(b, pa + 40, p.size);
      }
      // Empty data skips memcpy, since data() of an empty vector may be null.
      if (!p.data.empty()) std::memcpy(b.data() + da, p.data.data(), p.data.size());
    }
  }
  return out;
}

// A chunk area: spare bytes, then each chunk's payload followed by its
// trailer (id, payload length).
inline std::vector<uint8_t> ChunkArea(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks,
                                      size_t spare = 0) {
  // Spare bytes are 0xEE ahead of the first chunk. Example: spare 2 and one chunk with id 7 and 3
  // payload bytes give 2 + 3 + 8 = 13 bytes, with the trailer at 5.
  std::vector<uint8_t> a(spare, 0xEE);
  for (const auto& [id, payload] : chunks) {
    a.insert(a.end(), payload.begin(), payload.end());
    const size_t t = a.size();
    a.resize(t + 8);
    Put32(a, t, id);
    Put32(a, t + 4, static_cast<uint32_t>(payload.size()));
  }
  return a;
}

// Type 0x4000 has a 64-byte header, so Build writes size into the Size field at offset 40.
inline TPart ChunkPart(const std::vector<uint8_t>& area) {
  TPart p;
  p.type = 0x4000;
  p.format = 0x01080116;
  p.data = area;
  p.size = area.size();
  return p;
}

inline TPart ImagePart(uint32_t format, uint32_t sizeX, uint32_t sizeY, uint32_t bytesPerPixel) {
  TPart p;
  p.type = 0x4200;
  p.format = format;
  p.sizeX = sizeX;
  p.sizeY = sizeY;
  // The byte count is multiplied in size_t so it does not wrap at 32 bits; each byte is i * 13 + 1
  // truncated to 8 bits, so shifted or misplaced copies show.
  p.data.assign(static_cast<size_t>(sizeX) * sizeY * bytesPerPixel, 0);
  for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<uint8_t>(i * 13 + 1);
  return p;
}

}  // namespace gendc_test
