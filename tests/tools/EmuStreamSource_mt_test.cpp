// The emulator's streaming knobs, read back by a plain client of its two
// ports: Id programmes, oversized containers, send stamps, patched CRCs and
// a command answer held back while scans go on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/sensor-emulator/EmuGenDCBuilder.h"
#include "tools/sensor-emulator/EmuStreamSource.h"
#include "tools/sensor-emulator/SensorEmulator.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Emu::EmuStreamSource;

constexpr int kPatienceMs = 30000;  // against a hang only

uint64_t Get64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

uint64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

class Client {
public:
    explicit Client(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Client()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    void Send(const std::string& line) { (void)send(fd_, line.data(), line.size(), MSG_NOSIGNAL); }
    // Reads what is there (waiting up to timeoutMs for the first byte).
    bool Read(int timeoutMs)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        uint8_t buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        in_.insert(in_.end(), buffer, buffer + n);
        return true;
    }
    // The next whole GenDC container (empty on a hang or a closed port).
    Bytes NextContainer()
    {
        for (;;) {
            if (in_.size() >= 56) {
                const uint64_t total = Get64(&in_[32]) + (Get64(&in_[48]) & 0xFFFFFFFFu);
                if (in_.size() >= total) {
                    Bytes c(in_.begin(), in_.begin() + static_cast<long>(total));
                    in_.erase(in_.begin(), in_.begin() + static_cast<long>(total));
                    return c;
                }
            }
            if (!Read(kPatienceMs)) return {};
        }
    }
    // Waits until text appears in what was read; false on a hang.
    bool WaitForText(const std::string& text)
    {
        while (Text().find(text) == std::string::npos)
            if (!Read(kPatienceMs)) return false;
        return true;
    }
    std::string Text() const { return std::string(in_.begin(), in_.end()); }

private:
    int fd_ = -1;
    Bytes in_;
};

struct Rig {
    SensorEmulator emulator;
    EmuStreamSource scans;

    // With a delay the stream port takes each connection that long after
    // the client made it.
    explicit Rig(int streamAcceptDelayMs = 0) : emulator(Config()), scans(emulator)
    {
        if (streamAcceptDelayMs > 0)
            emulator.Stream().SetAcceptDelay(streamAcceptDelayMs, EmuTcpServer::DelayKind::Backlog);
        started = emulator.Start();
    }
    ~Rig() { emulator.Stop(); }
    static SensorEmulator::Config Config()
    {
        SensorEmulator::Config c;
        c.streamPort = 0;
        c.controlPort = 0;
        c.acquisition = true;
        return c;
    }
    bool started = false;
};

struct Stamped {
    uint64_t id;
    uint64_t stamp;
    uint64_t size;
};

// Checks what a container must hold whatever the knobs: signature, a CRC
// chunk that matches its bytes, and one stamp in every place.
Stamped Check(const Bytes& c)
{
    EXPECT_GE(c.size(), EmuStreamSource::ContainerSize(1, 1));
    if (c.size() < 64) return {};
    EXPECT_EQ(0, std::memcmp(c.data(), "GNDC", 4));
    const size_t crcAt = c.size() - 16;
    EXPECT_EQ(Get64(&c[crcAt]), Emu::EmuGenDCBuilder::Crc32c(c.data(), crcAt, 0xFFFFFFFFu));
    const uint64_t stamp = Get64(&c[c.size() - Emu::EmuGenDCBuilder::kChunkAreaSize]);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(stamp, Get64(&c[Get64(&c[56 + 8 * i]) + 24])) << "component " << i;
    return {Get64(&c[16]), stamp, c.size()};
}

TEST(EmuStreamSource, ZeroShiftMatchesACrcOverZeroBytes)
{
    const Bytes data = {1, 2, 3, 0xFF, 0x80, 7};
    const uint32_t head = Emu::EmuGenDCBuilder::Crc32c(data.data(), data.size(), 0xFFFFFFFFu);
    for (uint64_t zeros : {0ull, 1ull, 3ull, 8ull, 1000ull, 65537ull}) {
        const Bytes padded(zeros, 0);
        EXPECT_EQ(Emu::EmuGenDCBuilder::Crc32c(padded.data(), padded.size(), head), Emu::Crc32cShift(head, zeros))
            << zeros << " zero bytes";
    }
}

TEST(EmuStreamSource, ProgrammedIdsOversizeAndStampsReachTheClient)
{
    Rig rig;
    ASSERT_TRUE(rig.started) << rig.emulator.GetError();
    rig.scans.SetSize(16, 8);
    rig.scans.SetRate(0);
    rig.scans.KeepSent(16);
    std::string payload;
    ASSERT_TRUE(rig.emulator.ControlPort().GetFeatureValue("PayloadSize", payload));
    EXPECT_EQ(std::to_string(EmuStreamSource::MaxContainerSize(16, 8)), payload);
    EXPECT_LT(EmuStreamSource::ContainerSize(16, 8), EmuStreamSource::MaxContainerSize(16, 8));

    // Repeat, next, gap, decrease; then counting goes on; the first is oversized.
    rig.scans.InjectIds({7, 8, 8, 10, 3});
    rig.scans.OversizeNext(1, 2);
    Client control(rig.emulator.GetControlPort());
    Client stream(rig.emulator.GetStreamPort());
    ASSERT_TRUE(control.Ok() && stream.Ok());
    ASSERT_TRUE(rig.emulator.Stream().WaitForClient(kPatienceMs));
    const uint64_t before = NowNs();
    control.Send("SetGenDCDataStream=1\r");
    control.Send("SetAcquisitionStart\r");
    std::vector<Stamped> got;
    for (int i = 0; i < 8; ++i) {
        const Bytes c = stream.NextContainer();
        ASSERT_FALSE(c.empty()) << "container " << i;
        got.push_back(Check(c));
    }
    control.Send("SetAcquisitionStop\r");
    const uint64_t after = NowNs();

    const std::vector<uint64_t> want = {7, 8, 8, 10, 3, 4, 5, 6};
    ASSERT_EQ(want.size(), got.size());
    const uint64_t normal = EmuStreamSource::ContainerSize(16, 8);
    uint64_t previous = before;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(want[i], got[i].id) << i;
        EXPECT_GE(got[i].stamp, previous) << i;  // monotonic, taken at sending
        previous = got[i].stamp;
        EXPECT_LE(got[i].stamp, after) << i;
    }
    // Two rows more than advertised, once.
    EXPECT_EQ(EmuStreamSource::ContainerSize(16, 10), got[0].size);
    EXPECT_GT(got[0].size, EmuStreamSource::MaxContainerSize(16, 8));
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(normal, got[i].size) << i;

    // The log and the kept copies agree with what arrived.
    const auto log = rig.scans.Log();
    ASSERT_GE(log.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, log[i].id);
        EXPECT_EQ(got[i].stamp, log[i].stampNs);
        EXPECT_EQ(got[i].size, log[i].size);
        EXPECT_EQ(got[i].size != normal, log[i].oversize);
    }
    rig.emulator.Stop();  // nothing more is sent
    const auto kept = rig.scans.TakeSent();
    const auto all = rig.scans.Log();
    ASSERT_EQ(std::min<size_t>(16, all.size()), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(all[all.size() - kept.size() + i].id, Check(kept[i]).id);
}

TEST(EmuStreamSource, FixedStampsWhenSendStampIsOff)
{
    Rig rig;
    ASSERT_TRUE(rig.started) << rig.emulator.GetError();
    rig.scans.SetSendStamp(false);
    rig.scans.SetNextId(41);
    Client control(rig.emulator.GetControlPort());
    Client stream(rig.emulator.GetStreamPort());
    ASSERT_TRUE(rig.emulator.Stream().WaitForClient(kPatienceMs));
    control.Send("SetGenDCDataStream=1\r");
    control.Send("SetAcquisitionStart\r");
    for (uint64_t id = 41; id < 43; ++id) {
        const Bytes c = stream.NextContainer();
        ASSERT_FALSE(c.empty());
        const Stamped s = Check(c);
        EXPECT_EQ(id, s.id);
        EXPECT_EQ(id * 1000000ull, s.stamp);
    }
}

// A start that comes after the client made its stream connection stands for
// it, even when the emulator takes the connection later (as a busy machine
// may); only a connection made after the start begins idle.
TEST(EmuStreamSource, StartStandsForAStreamConnectionTakenAfterIt)
{
    Rig rig(kPatienceMs);  // the delay is lifted below, once the start is in
    ASSERT_TRUE(rig.started) << rig.emulator.GetError();
    rig.scans.SetRate(0);
    auto stream = std::make_unique<Client>(rig.emulator.GetStreamPort());
    Client control(rig.emulator.GetControlPort());
    ASSERT_TRUE(control.Ok() && stream->Ok());
    control.Send("SetGenDCDataStream=1\rSetAcquisitionStart\r");
    ASSERT_TRUE(control.WaitForText("<command>SetAcquisitionStart</command>"));
    EXPECT_EQ(0u, rig.emulator.Stream().GetAcceptCount());  // the start came first
    rig.emulator.Stream().SetAcceptDelay(0, EmuTcpServer::DelayKind::Backlog);
    ASSERT_FALSE(stream->NextContainer().empty());

    stream.reset();
    Client again(rig.emulator.GetStreamPort());
    ASSERT_TRUE(again.Ok());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (rig.emulator.Acquisition().IsAcquiring() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(rig.emulator.Acquisition().IsAcquiring());
    EXPECT_EQ(2u, rig.emulator.Stream().GetAcceptCount());
}

// A slow answer holds back only that answer: later commands are answered and
// scans keep coming meanwhile.
TEST(EmuStreamSource, DelayedAnswerLetsScansAndOtherAnswersThrough)
{
    Rig rig;
    ASSERT_TRUE(rig.started) << rig.emulator.GetError();
    rig.scans.SetRate(0);
    rig.scans.DelayAnswer("GetWidth", 60000);  // beyond the test: it must not be waited for
    Client control(rig.emulator.GetControlPort());
    Client stream(rig.emulator.GetStreamPort());
    ASSERT_TRUE(rig.emulator.Stream().WaitForClient(kPatienceMs));
    control.Send("SetGenDCDataStream=1\r");
    control.Send("SetAcquisitionStart\r");
    ASSERT_FALSE(stream.NextContainer().empty());
    control.Send("GetWidth\r");
    ASSERT_TRUE(rig.emulator.ControlPort().WaitForLine("GetWidth", kPatienceMs));
    const uint64_t sentAtRequest = rig.scans.Sent();
    // Scans sent after the request, read so that the port never backs up.
    while (rig.scans.Sent() < sentAtRequest + 5) ASSERT_FALSE(stream.NextContainer().empty());
    control.Send("GetHeight\r");
    ASSERT_TRUE(control.WaitForText("<command>GetHeight</command>"));
    EXPECT_EQ(std::string::npos, control.Text().find("<command>GetWidth</command>"));
}

TEST(EmuStreamSource, PayloadSizeNeverFallsBelowTheScansSent)
{
    Rig rig;
    ASSERT_TRUE(rig.started) << rig.emulator.GetError();
    rig.scans.SetSize(64, 48);
    Client control(rig.emulator.GetControlPort());
    ASSERT_TRUE(control.Ok());
    // A region of 2 x 2 after decimation: its own container is smaller than
    // the 64 x 48 scans the stream goes on sending.
    control.Send("SetROI1WidthX=16\r");
    control.Send("SetROI1HeightY=16\r");
    control.Send("SetDecimation=8\r");
    control.Send("GetPayloadSize\r");
    ASSERT_TRUE(control.WaitForText("<command>GetPayloadSize</command>"));
    std::string width, payload;
    ASSERT_TRUE(rig.emulator.ControlPort().GetFeatureValue("Width", width));
    ASSERT_TRUE(rig.emulator.ControlPort().GetFeatureValue("PayloadSize", payload));
    EXPECT_EQ(width, "2");
    EXPECT_EQ(payload, std::to_string(EmuStreamSource::MaxContainerSize(64, 48)));

    // A region whose container is larger than the scans: its own size.
    control.Send("SetROI1WidthX=1280\r");
    control.Send("SetROI1HeightY=1024\r");
    control.Send("GetDecimation\r");
    ASSERT_TRUE(control.WaitForText("<command>GetDecimation</command>"));
    ASSERT_TRUE(rig.emulator.ControlPort().GetFeatureValue("Width", width));
    ASSERT_TRUE(rig.emulator.ControlPort().GetFeatureValue("PayloadSize", payload));
    EXPECT_EQ(width, "160");
    EXPECT_EQ(payload, std::to_string(Emu::EmuGenDCBuilder::ContainerSize(160, 128, true)));
}

}  // namespace
