/*
 * Runs an in-process SensorEmulator over loopback TCP. Each test sets up the stream or control
 * side, starts it on ports the system picks, then connects as a client and checks what arrives or
 * what was recorded. Connect and ReadAll form the client side; ReadAll ends on the peer's close,
 * on a silence of timeoutMs, or once stopAt bytes are gathered. The stream tests cover repetition,
 * pacing and a restart per connection, and the control tests cover replies, the received record
 * and its counter. The last test covers a bad address and a port already taken.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tools/sensor-emulator/SensorEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a test waits for something that must happen: far beyond what it
// takes on a loaded machine under a sanitizer, so that only a fault fails it.
constexpr int kPatienceMs = 30000;

int Connect(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything until the peer closes or nothing arrives for timeoutMs.
std::vector<uint8_t> ReadAll(int fd, int timeoutMs, size_t stopAt = SIZE_MAX)
{
    std::vector<uint8_t> out;
    uint8_t buffer[65536];
    // stopAt is checked only between reads, so the result may pass it by part of a 64 KiB chunk. A
    // poll timeout, or a recv of 0 or less, ends the loop.
    while (out.size() < stopAt) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

// Port 0 lets the system pick free ports; tests read them back with GetStreamPort and
// GetControlPort after Start.
SensorEmulator::Config AnyPorts()
{
    SensorEmulator::Config config;
    config.streamPort = 0;
    config.controlPort = 0;
    return config;
}

TEST(SensorEmulator, RepeatsTheByteSequenceThenCloses)
{
    SensorEmulator emulator(AnyPorts());
    // Three repeats of "abc" give 9 bytes. SetCloseAtEnd then closes the stream, which ends
    // ReadAll.
    emulator.Stream().SetBytes({'a', 'b', 'c'}, 3);
    emulator.Stream().SetCloseAtEnd(true);
    ASSERT_TRUE(emulator.Start()) << emulator.GetError();
    const int fd = Connect(emulator.GetStreamPort());
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> got = ReadAll(fd, kPatienceMs);
    EXPECT_EQ(std::string("abcabcabc"), std::string(got.begin(), got.end()));
    close(fd);
    EXPECT_EQ(3u, emulator.Stream().GetUnitsSent());
}

TEST(SensorEmulator, PacesGeneratedUnitsAndRestartsPerConnection)
{
    SensorEmulator emulator(AnyPorts());
    // Each unit is 100 bytes, all equal to its index, so byte 0 marks the first unit and byte 999
    // the tenth (index 9).
    emulator.Stream().SetGenerator(
        [](uint64_t index, std::vector<uint8_t>& out) {
            out.assign(100, static_cast<uint8_t>(index));
            return true;
        },
        10);
    // 20 units per second spaces units 50 ms apart, so the tenth comes about 0.45 s after the
    // first.
    emulator.Stream().SetUnitRate(20);
    emulator.Stream().SetCloseAtEnd(true);
    ASSERT_TRUE(emulator.Start()) << emulator.GetError();
    // Runs two connections; each must start again at index 0 and deliver all ten units.
    for (int connection = 0; connection < 2; ++connection) {
        const int fd = Connect(emulator.GetStreamPort());
        ASSERT_GE(fd, 0);
        const auto start = Clock::now();
        const std::vector<uint8_t> got = ReadAll(fd, kPatienceMs);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        close(fd);
        ASSERT_EQ(1000u, got.size());
        EXPECT_EQ(0, got[0]);
        EXPECT_EQ(9, got[999]);
        EXPECT_GE(took, 0.4);  // 10 units at 20 per second: the last one at 0.45 s
        EXPECT_EQ(got.size(), 1000u);  // all of them, paced (the read itself is bounded by the patience)
    }
}

TEST(SensorEmulator, RecordsAndAnswersWhatTheClientSends)
{
    SensorEmulator emulator(AnyPorts());
    // Replies OK\r to any received chunk that holds a carriage return; a chunk without one gets no
    // reply.
    emulator.Control().SetReceiveHandler([](const uint8_t* data, size_t size, std::vector<uint8_t>& reply) {
        if (std::string(reinterpret_cast<const char*>(data), size).find('\r') != std::string::npos)
            reply.insert(reply.end(), {'O', 'K', '\r'});
    });
    ASSERT_TRUE(emulator.Start()) << emulator.GetError();
    const int fd = Connect(emulator.GetControlPort());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, send(fd, "Ping\r", 5, MSG_NOSIGNAL));
    // Stops after 3 bytes, the length of OK\r, rather than waiting for a close or a silence.
    const std::vector<uint8_t> got = ReadAll(fd, kPatienceMs, 3);
    EXPECT_EQ(std::string("OK\r"), std::string(got.begin(), got.end()));
    // The reply alone does not show the record is complete, so this waits until 5 bytes are
    // recorded before comparing.
    ASSERT_TRUE(emulator.Control().WaitForReceived(5, kPatienceMs));
    const std::vector<uint8_t> received = emulator.Control().GetReceived();
    EXPECT_EQ(std::string("Ping\r"), std::string(received.begin(), received.end()));
    close(fd);
}

// The byte count and the recorded bytes rise in one step: whoever reads a
// count finds at least that many bytes recorded (a waiter woken by the count
// never reads data that are not there yet).
TEST(SensorEmulator, ReceivedCountNeverRunsAheadOfTheRecordedBytes)
{
    SensorEmulator emulator(AnyPorts());
    ASSERT_TRUE(emulator.Start()) << emulator.GetError();
    const int fd = Connect(emulator.GetControlPort());
    ASSERT_GE(fd, 0);
    constexpr int kSends = 2000;
    // Sends 2000 times 3 bytes, 6000 in all, from a separate thread while the main thread samples
    // the control side.
    std::thread sender([fd] {
        const uint8_t bytes[3] = {1, 2, 3};
        for (int i = 0; i < kSends; ++i)
            if (send(fd, bytes, sizeof bytes, MSG_NOSIGNAL) != sizeof bytes)
                break;
    });
    uint64_t count = 0;
    size_t behind = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);  // far, against a hang only
    while (count < 3u * kSends && Clock::now() < deadline) {
        // The count is read before the record, so a record shorter than the count can only mean
        // the count rose first.
        count = emulator.Control().GetBytesReceived();
        if (emulator.Control().GetReceived().size() < count)
            ++behind;
    }
    sender.join();
    close(fd);
    EXPECT_EQ(count, 3u * kSends);
    EXPECT_EQ(behind, 0u) << "the count was raised before its bytes were recorded";
}

TEST(SensorEmulator, RefusesUnusableAddresses)
{
    // 256 is out of range for an octet, so the address cannot be used, and the error text must
    // name it.
    SensorEmulator bad(SensorEmulator::Config{"127.0.0.256", 0, 0});
    EXPECT_FALSE(bad.Start());
    EXPECT_NE(std::string::npos, bad.GetError().find("127.0.0.256"));

    SensorEmulator first(AnyPorts());
    ASSERT_TRUE(first.Start()) << first.GetError();
    // Binding the stream port that first still holds must fail while first runs.
    SensorEmulator second(SensorEmulator::Config{"127.0.0.1", first.GetStreamPort(), 0});
    EXPECT_FALSE(second.Start()) << "the stream port is taken";
}

}  // namespace
