/*
 * Tests the CRC-32C routines and the checksum and clock helpers. The table function Crc32cUpdate
 * is the reference that Crc32cUpdateHardware and each route reachable through Crc32cUpdateRoute
 * must match, across lengths, source offsets, start values and split points. The hardware and
 * route functions take the start value first, while the table function takes it last. Further
 * cases fix the bytes that MaskedXor and MaskedByteSum select, what VerifyChecksum prints for each
 * outcome, and that the steady clock advances by about a sleep's length.
 */
#include "sdk/foundation/Checksums.h"
#include "sdk/foundation/Crc32c.h"
#include "sdk/foundation/SteadyClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

namespace {

// Bytes are fixed by the seed, so a failing length reproduces; each byte is the low eight bits of
// one mt19937 draw.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// Starting from 0xFFFFFFFF, both functions return the register with no final inversion, and its
// bitwise complement is the second constant.
TEST(Crc32c, CheckValueWithoutFinalInversion)
{
    const char* digits = "123456789";
    EXPECT_EQ(Crc32cUpdateHardware(0xFFFFFFFFu, digits, 9), 0x1CF96D7Cu);
    EXPECT_EQ(Crc32cUpdate(digits, 9, 0xFFFFFFFFu), 0x1CF96D7Cu);
    EXPECT_EQ(~Crc32cUpdate(digits, 9, 0xFFFFFFFFu), 0xE3069283u);
}

// A zero length returns any start value unchanged, and the hardware path also accepts a null
// pointer when the length is zero.
TEST(Crc32c, EmptyRangeGivesStartValue)
{
    uint8_t byte = 0x55;
    for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        EXPECT_EQ(Crc32cUpdateHardware(start, &byte, 0), start);
        EXPECT_EQ(Crc32cUpdate(&byte, 0, start), start);
        EXPECT_EQ(Crc32cUpdateHardware(start, nullptr, 0), start);
    }
}

// These are the routes that the route tests iterate; Crc32cUpdateRoute returns false for a route
// the processor lacks.
const Crc32cRoute kRoutes[] = {Crc32cRoute::Table, Crc32cRoute::Instruction, Crc32cRoute::Folding};

// Any route other than Table or Instruction prints as folding, which names the third entry of
// kRoutes.
const char* RouteName(Crc32cRoute route)
{
    return route == Crc32cRoute::Table ? "table" : route == Crc32cRoute::Instruction ? "instruction" : "folding";
}

// Every short length at every misalignment: covers the word loop, the byte
// tail and unaligned loads.
TEST(Crc32c, HardwareMatchesTableForShortLengths)
{
    // Eight spare bytes let every offset read a full 64: offset 7 with length 64 ends at index 70,
    // inside the 72-byte buffer.
    auto data = RandomBytes(64 + 8, 1);
    for (size_t offset = 0; offset < 8; ++offset)
        for (uint32_t len = 0; len <= 64; ++len)
            ASSERT_EQ(Crc32cUpdateHardware(0xFFFFFFFFu, data.data() + offset, len),
                      Crc32cUpdate(data.data() + offset, len, 0xFFFFFFFFu))
                << "offset " << offset << " length " << len;
}

// Each routine the processor has, on lengths around the steps of the
// interleaved and folding loops, from several start values and source
// offsets; and large buffers split anywhere, including inside their blocks,
// continued by any routine.
TEST(Crc32c, EveryRouteAgreesWithTheTableAcrossLengthsAndSplits)
{
    std::mt19937 rng(7);
    // The sizes sit on and just beside multiples of 256, 1024 and 3 x 8192, plus one buffer over 1
    // MiB.
    const size_t sizes[] = {255, 256, 257, 511, 1023, 1024, 1025, 1024 + 255, 3 * 256, 4096 + 13, 3 * 8192 - 1,
                            3 * 8192 + 777, (size_t(1) << 20) + 13};
    for (const Crc32cRoute route : kRoutes) {
        uint32_t probe = 0;
        // A zero-length probe only asks whether the route exists; a false result is logged and the
        // route is skipped rather than failed.
        if (!Crc32cUpdateRoute(route, 0, nullptr, 0, &probe)) {
            std::cout << "[ INFO     ] this processor has no " << RouteName(route) << " routine\n";
            continue;
        }
        SCOPED_TRACE(RouteName(route));
        // An empty range, with or without bytes behind it, leaves the value
        // as it was.
        const uint8_t byte = 0x5A;
        for (const uint8_t* bytes : {static_cast<const uint8_t*>(nullptr), &byte}) {
            uint32_t same = 0;
            ASSERT_TRUE(Crc32cUpdateRoute(route, 0x9E3779B9u, bytes, 0, &same));
            EXPECT_EQ(same, 0x9E3779B9u);
        }
        for (const size_t size : sizes) {
            // Three spare bytes keep offsets 1 and 3 within the buffer, and seeding with the size
            // gives each size its own data.
            auto data = RandomBytes(size + 3, static_cast<uint32_t>(size));
            for (const size_t offset : {0u, 1u, 3u}) {
                for (const uint32_t start : {0xFFFFFFFFu, 0u, 0x9E3779B9u}) {
                    uint32_t got = 0;
                    ASSERT_TRUE(Crc32cUpdateRoute(route, start, data.data() + offset, size, &got));
                    ASSERT_EQ(got, Crc32cUpdate(data.data() + offset, static_cast<uint32_t>(size), start))
                        << "size " << size << " offset " << offset << " start " << start;
                }
            }
            const uint32_t whole = Crc32cUpdate(data.data(), static_cast<uint32_t>(size), 0xFFFFFFFFu);
            ASSERT_EQ(Crc32cUpdateHardware(0xFFFFFFFFu, data.data(), size), whole) << size;
            for (int trial = 0; trial < 20; ++trial) {
                // cut runs from 0 to size inclusive, so both empty heads and empty tails occur;
                // for size 257, a cut of 257 leaves an empty tail.
                const size_t cut = rng() % (size + 1);
                uint32_t c = 0;
                // The route hashes the head and the hardware path continues on the tail, which
                // shows that a partial value carries straight into another routine.
                ASSERT_TRUE(Crc32cUpdateRoute(route, 0xFFFFFFFFu, data.data(), cut, &c));
                c = Crc32cUpdateHardware(c, data.data() + cut, size - cut);
                ASSERT_EQ(c, whole) << "size " << size << " cut " << cut;
                // The reverse split: the table function does the head and the route continues,
                // with mixed serving as both its start and its output.
                uint32_t mixed = Crc32cUpdate(data.data(), static_cast<uint32_t>(cut), 0xFFFFFFFFu);
                ASSERT_TRUE(Crc32cUpdateRoute(route, mixed, data.data() + cut, size - cut, &mixed));
                ASSERT_EQ(mixed, whole) << "size " << size << " cut " << cut;
            }
        }
    }
}

// The cases show that mask bit i picks byte i of each 32-byte group: bit 0 gives
// bytes[0]^bytes[32]. The byte sum keeps only 8 bits, so 0xFF+0x02 = 0x101 yields 1, and mask 2
// picks only 0x02. Null data or zero length gives 0.
TEST(Checksums, MaskedSelections)
{
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    EXPECT_EQ(MaskedXor(bytes.data(), 64, 0), 0u);
    EXPECT_EQ(MaskedXor(bytes.data(), 64, 1), static_cast<uint32_t>(bytes[0] ^ bytes[32]));
    EXPECT_EQ(MaskedXor(bytes.data(), 0, ~0u), 0u);
    const uint8_t pair[] = {0xFF, 0x02};
    EXPECT_EQ(MaskedByteSum(pair, 2, 3), 1);
    EXPECT_EQ(MaskedByteSum(pair, 2, 2), 2);
    // The mask's top bit selects the last byte of every 32.
    EXPECT_EQ(MaskedXor(bytes.data(), 64, 1u << 31), static_cast<uint32_t>(bytes[31] ^ bytes[63]));
    EXPECT_EQ(MaskedXor(nullptr, 64, ~0u), 0u);
    EXPECT_EQ(MaskedByteSum(nullptr, 64, ~0u), 0);
}

// Per the cases, the byte sum is tried before the XOR, and on a miss both values print in unpadded
// lowercase hex: 0xF0+0x1F = 0x10F prints as 0xf, and 0xF0^0x1F as 0xef.
TEST(Checksums, VerifyReportsFinding)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint8_t expected;
        int32_t result;
        const char* printed;
    };
    const Case cases[] = {
        {{}, 0, ChecksumFound, "Found Checksum: 0x0\n"},
        {{}, 5, ChecksumNotFound, "Should Be: 0x5\nChecksum: 0x0\nXOR: 0x0\n"},
        {{0x01, 0x02}, 0x03, ChecksumFound, "Found Checksum: 0x3\n"}, // sum and xor agree: sum wins
        {{0x03, 0x03}, 0x00, ChecksumFound, "Found XOR: 0x0\n"},
        {{0xF0, 0x1F}, 0x2A, ChecksumNotFound, "Should Be: 0x2a\nChecksum: 0xf\nXOR: 0xef\n"},
    };
    // An empty case still passes a real address with length 0, because a null pointer instead
    // returns ChecksumNoData and prints nothing.
    uint8_t dummy = 0;
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        int32_t r = VerifyChecksum(c.bytes.empty() ? &dummy : c.bytes.data(), static_cast<uint32_t>(c.bytes.size()),
                                   c.expected);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(r, c.result);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(VerifyChecksum(nullptr, 4, 0), ChecksumNoData);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SteadyClock, AdvancesMonotonically)
{
    const int64_t a = GetSteadyClockMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t b = GetSteadyClockMs();
    // sleep_for waits at least its duration, so 20 ms is a firm floor; the 5000 ms ceiling catches
    // only a grossly wrong clock.
    EXPECT_GE(b - a, 20);
    EXPECT_LT(b - a, 5000);
}

} // namespace
