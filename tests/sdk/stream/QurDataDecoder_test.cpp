/*
 * Tests the decoder's framing decisions in isolation, without running threads. It covers the
 * CRC-32C helper, the search for registered sync patterns, and Examine. Examine looks at a span of
 * bytes and returns a Step that tells the caller to consume bytes, wait for more, skip a bad
 * header, deliver a container or report a wrong trailer. A fixed reference vector ties the
 * decoder's CRC, the emulator's CRC and the emulator's container builder together. MakeDecoder
 * registers the base container id as a 4-byte sync pattern and optionally checks trailers.
 */
#include "sdk/stream/QurDataDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sdk/stream/RingRegistry.h"
#include "tools/sensor-emulator/EmuOwnFraming.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Action = QurDataDecoder::Step::Action;
// The largest container length passed to Examine. Larger lengths are skipped, and a length equal
// to it is waited for.
constexpr uint64_t kMax = 1u << 20;

std::unique_ptr<QurDataDecoder> MakeDecoder(bool checkCrc)
{
    auto decoder = std::make_unique<QurDataDecoder>("DECD_Test", std::make_shared<RingRegistry>(), 4096, checkCrc);
    decoder->AddSyncPattern(QurDataDecoder::kBaseContainerId, 4);
    return decoder;
}

void PutU32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Outside reference: "abc" as nested 0x043A1101 in a base container with trailer.
const Bytes kCrossCheck = {0xff, 0xff, 0x10, 0x04, 0x17, 0x00, 0x00, 0x00, 0x01, 0x11, 0x3a, 0x04,
                           0x0b, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x60, 0x17, 0x79, 0xf0};

TEST(QurFraming, CrossCheckVectorMatchesBothCrcsAndTheEmulator)
{
    // The CRC covers the 19 bytes before the 4-byte trailer and is compared with no final
    // inversion applied.
    EXPECT_EQ(QurDataDecoder::ComputeCrc32c(0xFFFFFFFFu, kCrossCheck.data(), 19), 0xF0791760u);
    EXPECT_EQ(EmuOwnFraming::Crc32c(kCrossCheck.data(), 19), 0xF0791760u);
    EXPECT_EQ(EmuOwnFraming::BaseContainer({EmuOwnFraming::Nested(0x043A1101, std::string("abc"))}, true),
              kCrossCheck);

    auto decoder = MakeDecoder(true);
    // With checking on, the vector is one container whose length field, 23, is also the number of
    // bytes consumed, trailer included.
    const auto step = decoder->Examine(kCrossCheck.data(), kCrossCheck.size(), kMax);
    EXPECT_EQ(step.action, Action::Container);
    EXPECT_EQ(step.id, 0x0410FFFFu);
    EXPECT_EQ(step.length, 23u);
    EXPECT_EQ(step.consume, 23u);
}

TEST(QurFraming, ComputeCrcIsContinuableAndEmptyKeepsTheStart)
{
    const char* digits = "123456789";
    const auto* d = reinterpret_cast<const uint8_t*>(digits);
    // 0xE3069283 is the standard CRC-32C check value for the nine digits. It needs the complement
    // because ComputeCrc32c returns the register without the final inversion, which also lets a
    // CRC continue across a split input, as two lines below.
    EXPECT_EQ(~QurDataDecoder::ComputeCrc32c(0xFFFFFFFFu, d, 9), 0xE3069283u);
    EXPECT_EQ(QurDataDecoder::ComputeCrc32c(0xFFFFFFFFu, d + 4, 5),
              EmuOwnFraming::Crc32c(d + 4, 5));
    EXPECT_EQ(QurDataDecoder::ComputeCrc32c(QurDataDecoder::ComputeCrc32c(0xFFFFFFFFu, d, 4), d + 4, 5),
              QurDataDecoder::ComputeCrc32c(0xFFFFFFFFu, d, 9));
    // Zero bytes leave the starting value untouched.
    EXPECT_EQ(QurDataDecoder::ComputeCrc32c(0x1234u, d, 0), 0x1234u);
}

TEST(QurFraming, FindSyncPatternOrderAndShortInput)
{
    QurDataDecoder decoder("DECD_Test", std::make_shared<RingRegistry>(), 4096, false);
    EXPECT_TRUE(decoder.AddSyncPattern(0x0410FFFF, 4));
    EXPECT_TRUE(decoder.AddSyncPattern(0x0410FFFF, 2));  // first length stays
    EXPECT_TRUE(decoder.AddSyncPattern(0x000000AA, 1));
    // Pattern lengths must be 1 to 4 bytes, so 0 and 5 are refused.
    EXPECT_FALSE(decoder.AddSyncPattern(0x12, 0));
    EXPECT_FALSE(decoder.AddSyncPattern(0x12, 5));

    uint32_t value = 1;
    uint64_t length = 1;
    const Bytes data = {0x00, 0xff, 0xff, 0x10, 0x04, 0xaa, 0x00, 0x00};
    // The match is at index 1, after the leading zero byte, and reports the registered value and
    // length.
    EXPECT_EQ(decoder.FindSyncPattern(data.data(), data.size(), value, length), 1);
    EXPECT_EQ(value, 0x0410FFFFu);
    EXPECT_EQ(length, 4u);  // a 2-byte registration would have matched too

    // Positions run only to count - 4, even for a 1-byte pattern.
    const Bytes tail = {0x00, 0x00, 0x00, 0x00, 0xaa, 0x00, 0x00};
    EXPECT_EQ(decoder.FindSyncPattern(tail.data(), tail.size(), value, length), -1);
    // A miss returns -1 and resets both outputs, overwriting the previous search's results.
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(length, 0u);
    // Three bytes leave no position to test at all.
    EXPECT_EQ(decoder.FindSyncPattern(data.data(), 3, value, length), -1);

    // At one position the lower value wins.
    const Bytes both = {0xaa, 0xaa, 0x00, 0x00};
    QurDataDecoder two("DECD_Test2", std::make_shared<RingRegistry>(), 4096, false);
    two.AddSyncPattern(0x0000AAAA, 2);
    two.AddSyncPattern(0x000000AA, 1);
    // Both patterns match at index 0. 0xAA wins although it was registered second, so the choice
    // follows the value, not the registration order.
    EXPECT_EQ(two.FindSyncPattern(both.data(), both.size(), value, length), 0);
    EXPECT_EQ(value, 0xAAu);
    EXPECT_EQ(length, 1u);
}

// One row of the Examine table: input bytes, trailer checking, and the expected action, bytes to
// consume and bytes needed.
struct ExamineCase {
    const char* name;
    Bytes bytes;
    bool checkCrc;
    Action action;
    uint32_t consume;
    uint64_t needed;
};

// A base container around 0x5a payload bytes, with length 8 + payload, plus 4 with a trailer.
Bytes Framed(size_t payload, bool trailer)
{
    return EmuOwnFraming::Container(QurDataDecoder::kBaseContainerId, Bytes(payload, 0x5a), trailer);
}

// Rewrites the length field at offset 4, so the header can claim a size the buffer does not match.
Bytes WithLength(Bytes b, uint32_t length)
{
    PutU32(b, 4, length);
    return b;
}

// An 18-byte container (6 payload plus trailer) whose last trailer byte has one bit flipped.
Bytes BadTrailer()
{
    Bytes b = Framed(6, true);
    b.back() ^= 0x01;
    return b;
}

TEST(QurFraming, ExamineDecidesEveryCase)
{
    // Garbage consumes 20 - 3 = 17 bytes, keeping three in case a 4-byte pattern starts there. A
    // wrong trailer or an impossible length advances one byte, and a header-only container has no
    // room for a 4-byte trailer. needed is the announced length when a body is awaited (108,
    // kMax), otherwise 8.
    const ExamineCase cases[] = {
        {"garbage keeps last three", Bytes(20, 0x11), false, Action::Consume, 17, 8},
        {"bytes before the pattern", [] { Bytes b(5, 1); EmuOwnFraming::Append(b, Framed(4, false)); return b; }(),
         false, Action::Consume, 5, 8},
        {"whole container", Framed(4, false), false, Action::Container, 12, 8},
        {"container with good trailer", Framed(4, true), true, Action::Container, 16, 8},
        {"trailer unchecked when off", BadTrailer(), false, Action::Container, 18, 8},
        {"wrong trailer", BadTrailer(), true, Action::BadCrc, 1, 8},
        {"body still arriving", [] { Bytes b = Framed(100, false); b.resize(50); return b; }(), false,
         Action::Wait, 0, 108},
        {"length 0", WithLength(Framed(8, false), 0), false, Action::Skip, 1, 8},
        {"length below the header", WithLength(Framed(8, false), 7), false, Action::Skip, 1, 8},
        {"header only is a container", WithLength(Framed(0, false), 8), false, Action::Container, 8, 8},
        {"header only has no room for a trailer", WithLength(Framed(0, false), 8), true, Action::Skip, 1, 8},
        {"length above the maximum", WithLength(Framed(8, false), kMax + 1), false, Action::Skip, 1, 8},
        {"length at the maximum waits", WithLength(Framed(8, false), kMax), false, Action::Wait, 0, kMax},
        {"length field not yet there", Bytes{0xff, 0xff, 0x10, 0x04, 0x20, 0x00}, false, Action::Wait, 0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh decoder per case, so no case sees state left behind by an earlier Examine.
        auto decoder = MakeDecoder(c.checkCrc);
        const auto step = decoder->Examine(c.bytes.data(), c.bytes.size(), kMax);
        EXPECT_EQ(step.action, c.action);
        EXPECT_EQ(step.consume, c.consume);
        EXPECT_EQ(step.needed, c.needed);
    }
}

TEST(QurFraming, BadCrcReportsReceivedAndComputed)
{
    auto decoder = MakeDecoder(true);
    Bytes b = kCrossCheck;
    // Only the trailer changes, so the computed CRC stays that of the reference bytes, while the
    // received one is the value just written.
    PutU32(b, 19, 0xDEADBEEF);
    const auto step = decoder->Examine(b.data(), b.size(), kMax);
    ASSERT_EQ(step.action, Action::BadCrc);
    EXPECT_EQ(step.receivedCrc, 0xDEADBEEFu);
    EXPECT_EQ(step.computedCrc, 0xF0791760u);
}

}  // namespace
