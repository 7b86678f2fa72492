/*
 * Checks the decoder's stateless helpers: the scan for the "GNDC" signature in a byte range, the
 * header check, and the name built for an output ring from a prefix and a pointer. The header
 * check must accept a container only when its fields agree with each other and its total size
 * stays within a given maximum. Each header case starts from a fresh well-formed container from
 * MakeTestContainer and spoils one field, so a failure points at the one check that let it
 * through.
 */
#include "sdk/stream/GenDCDataDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/TestContainers.h"

namespace {

// FindSyncWord returns the byte offset of the first full signature, or -1 when there is none.
// "GGNDC" gives 1 because the match begins after the leading G, and a partial signature in the
// last three bytes is never reported as a start.
TEST(GenDCDataDecoder, FindSyncWordFindsTheFirstSignature) {
    struct Case {
        std::string bytes;
        int64_t expected;
    };
    const Case cases[] = {
        {"GNDC", 0},
        {"xxGNDCGNDC", 2},
        {"GGNDC", 1},
        {"CDNG", -1},  // the value read the other way round is no container
        {"GND", -1},
        {"xxxxGND", -1},  // the start of a signature in the last three bytes
        {"", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GenDCDataDecoder::FindSyncWord(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
                  c.expected)
            << c.bytes;
    }
}

TEST(GenDCDataDecoder, HeaderCheckAcceptsOnlyConsistentHeaders) {
    // 1 << 20 is the largest total size CheckHeader may accept; the "above the maximum" case sets
    // the 64-bit field at 32 alone to it, so the descriptor plus that field already exceeds it.
    const uint64_t max = 1 << 20;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> corrupt;
        bool valid;
    };
    // For the 32-bit case, the value is chosen so that adding 176 gives 2^32 + 100, which wraps in
    // 32 bits to 100; only a sum kept in 64 bits exposes it.
    const Case cases[] = {
        {"well formed", [](auto&) {}, true},
        {"header type", [](auto& c) { PutU16(c, 8, 0x2000); }, false},
        {"descriptor below header", [](auto& c) { PutU32(c, 48, 56); PutU64(c, 40, 56); }, false},
        {"component count lies", [](auto& c) { PutU32(c, 52, 1000); }, false},
        {"data offset differs", [](auto& c) { PutU64(c, 40, GetU64(c, 40) + 8); }, false},
        {"above the maximum", [](auto& c) { PutU64(c, 32, max); }, false},
        // DescriptorSize + DataSize would wrap to a small value in 32 bits.
        {"32-bit wrap", [](auto& c) { PutU64(c, 32, 0x100000000ull - 176 + 100); }, false},
        {"64-bit wrap", [](auto& c) { PutU64(c, 32, ~0ull - 50); }, false},
    };
    for (const auto& c : cases) {
        // A new container per case keeps one corruption from leaking into the next.
        auto container = MakeTestContainer(7, 100);
        c.corrupt(container);
        const auto check = GenDCDataDecoder::CheckHeader(container.data(), max);
        EXPECT_EQ(check.valid, c.valid) << c.what;
        // The size is compared only when the header is valid; a rejected header's size is not
        // asserted.
        if (c.valid) {
            EXPECT_EQ(check.size, container.size()) << c.what;
        }
    }
}

TEST(GenDCDataDecoder, HeaderCheckTakesTheEmptyContainer) {
    // 56 bytes, no components: DataOffset 56 as on the stream, or 0 as a
    // writer lays out a container without parts.
    for (uint64_t dataOffset : {56ull, 0ull}) {
        // A header with no components: the 32-bit fields at 12 and 48 are both 56, and both values
        // of the field at 40 must pass with a reported size of 56.
        std::vector<uint8_t> c(56, 0);
        std::memcpy(c.data(), "GNDC", 4);
        PutU16(c, 8, 0x1000);
        PutU32(c, 12, 56);
        PutU64(c, 40, dataOffset);
        PutU32(c, 48, 56);
        const auto check = GenDCDataDecoder::CheckHeader(c.data(), 1 << 20);
        EXPECT_TRUE(check.valid) << dataOffset;
        EXPECT_EQ(check.size, 56u);
    }
}

TEST(GenDCDataDecoder, OutputRingNameHasAtLeastEightHexDigits) {
    // The pointer is printed in lowercase hex padded to eight digits, while a wider pointer such
    // as 0x123456789a keeps all ten of its digits.
    EXPECT_EQ(BaseDataDecoder::MakeOutputRingName("GenDCDec", reinterpret_cast<void*>(0xab12)),
              "GenDCDec_0000ab12");
    EXPECT_EQ(BaseDataDecoder::MakeOutputRingName("D", reinterpret_cast<void*>(0x123456789aULL)), "D_123456789a");
}

}  // namespace
