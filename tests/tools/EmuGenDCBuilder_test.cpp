/*
 * Tests the GenDC container builder. They check its CRC-32C against the standard check value and
 * check that a CRC can be continued from a saved register. They also check the byte layout that
 * Build gives a 3 x 2 scan, including its trailing CRC and what the corruptCrc flag does to it.
 */
#include "tools/sensor-emulator/EmuGenDCBuilder.h"

#include <gtest/gtest.h>

#include <cstring>

using Emu::EmuGenDCBuilder;
using Emu::EmuScan;

namespace {
// Reads eight little-endian bytes starting at `at`; `b.at` throws on a short vector, so a
// truncated container fails the test instead of reading past it.
uint64_t U64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b.at(at + i)) << (8 * i);
  return v;
}
}  // namespace

TEST(EmuGenDCBuilder, Crc32cMatchesTheStandardCheckValue) {
  const char* text = "123456789";
  // The standard CRC-32C of "123456789" is 0xE3069283; without the final
  // inversion the register holds its complement.
  EXPECT_EQ(EmuGenDCBuilder::Crc32c(reinterpret_cast<const uint8_t*>(text), 9, 0xFFFFFFFFu), ~0xE3069283u);
  // Continuing from a register equals one pass.
  const uint32_t part = EmuGenDCBuilder::Crc32c(reinterpret_cast<const uint8_t*>(text), 4, 0xFFFFFFFFu);
  EXPECT_EQ(EmuGenDCBuilder::Crc32c(reinterpret_cast<const uint8_t*>(text) + 4, 5, part), ~0xE3069283u);
}

TEST(EmuGenDCBuilder, ScanLayoutAndCrc) {
  EXPECT_EQ(EmuGenDCBuilder::DescriptorSize(false), 416u);
  EXPECT_EQ(EmuGenDCBuilder::DescriptorSize(true), 544u);
  EmuScan scan;
  scan.width = 3;
  scan.height = 2;
  scan.points.assign(18, 1.5f);
  scan.intensity = {1, 2, 3, 4, 5, 4095};
  auto good = EmuGenDCBuilder::Build(scan);
  // After the 544-byte descriptor come 96 data bytes for the 6 pixels and a 48-byte tail:
  // intensities take 2 bytes each from 544, and points take three floats each from 544 + 24, so
  // the first z sits at 544 + 24 + 8.
  ASSERT_EQ(good.size(), 544u + 6 * 16 + 48);
  EXPECT_EQ(0, std::memcmp(good.data(), "GNDC", 4));
  EXPECT_EQ(U64(good, 40), 544u);               // DataOffset
  EXPECT_EQ(U64(good, 32), good.size() - 544);  // DataSize
  EXPECT_EQ(good[544 + 10], 0xFF);              // last intensity value, little-endian
  EXPECT_EQ(good[544 + 11], 0x0F);
  float z;
  std::memcpy(&z, good.data() + 544 + 24 + 8, 4);
  EXPECT_EQ(z, 1.5f);

  const size_t crcAt = good.size() - 16;
  EXPECT_EQ(U64(good, crcAt), EmuGenDCBuilder::Crc32c(good.data(), crcAt, 0xFFFFFFFFu));
  scan.corruptCrc = true;
  auto bad = EmuGenDCBuilder::Build(scan);
  // A corrupted container carries the bitwise complement of the good CRC in the low 32 bits of its
  // 8-byte field, with the upper bits zero.
  EXPECT_EQ(U64(bad, crcAt), static_cast<uint32_t>(~U64(good, crcAt)));
}
