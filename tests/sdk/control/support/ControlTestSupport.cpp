/*
 * Implements three control-test helpers: a polling wait on a condition, a log capture that points
 * the SDK logger at a temporary file, and a rig that wires an emulated sensor to a network engine
 * and command handler. LogCapture reads the whole file on each query, so Contains, Count and
 * WaitFor see everything logged since construction. CommandChannelRig::Start must run before its
 * accessors are used. It creates the emulator, engine, listener and handler in that order, routes
 * the handler's writes through the engine and the listener's command answers back to the handler,
 * and succeeds only once both ends see the connection.
 */
#include "ControlTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "sdk/foundation/SdkLogger.h"

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is checked before the deadline, so a condition that already holds returns true
    // even with a zero timeout; after the deadline passes, the next failed check returns false.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

LogCapture::LogCapture()
{
    char pattern[] = "/tmp/qtl_control_log_XXXXXX";
    // mkstemp creates the file under a unique name written into pattern; only that name is kept,
    // and the descriptor is closed at once.
    const int fd = mkstemp(pattern);
    if (fd >= 0)
        close(fd);
    path_ = pattern;
    SdkLogger::Instance().OpenLogFile(path_);
    // DEBUG level, so that debug lines reach the file for tests that count them.
    SdkLogger::Instance().SetLevel(SdkLogger::LevelDebug);
}

LogCapture::~LogCapture()
{
    // The logger is closed before the file is removed, so it stops writing to that path first.
    SdkLogger::Instance().CloseLogFile();
    std::remove(path_.c_str());
}

std::string LogCapture::Text() const
{
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t LogCapture::Count(const std::string& text) const
{
    const std::string all = Text();
    size_t n = 0;
    // Each search resumes past the end of the previous match, so matches do not overlap: "aa" in
    // "aaaa" counts 2.
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        ++n;
    return n;
}

bool LogCapture::WaitFor(const std::string& text, int timeoutMs) const
{
    return WaitUntil([&] { return Contains(text); }, timeoutMs);
}

CommandChannelRig::CommandChannelRig() = default;

CommandChannelRig::~CommandChannelRig()
{
    if (engine_)
        engine_->Disconnect();
    if (emulator_)
        emulator_->Stop();
}

bool CommandChannelRig::Start(const std::function<void(DataListenerTarn_Ravo&)>& configure)
{
    // The lease is taken at construction; without a free loopback address nothing is started.
    if (!lease_.Ok()) {
        error_ = "no free loopback address";
        return false;
    }
    SensorEmulator::Config config;
    config.address = lease_.Address();
    emulator_ = std::make_unique<SensorEmulator>(config);
    if (!emulator_->Start()) {
        error_ = emulator_->GetError();
        return false;
    }
    QurNetworkEngine::Options options;
    // 4 << 20 gives a raw ring of 4 MiB.
    options.rawRingSize = 4 << 20;
    engine_ = std::make_shared<QurNetworkEngine>(options);
    engine_->Init();
    listener_ = std::make_shared<DataListenerTarn_Ravo>();
    handler_ = std::make_shared<KelvoCommandHandler>();
    // The writer holds only a weak pointer, so the handler does not keep the engine alive. A write
    // returns -2 once the engine is gone or disconnected, and -201 when fewer bytes are sent than
    // asked.
    std::weak_ptr<QurNetworkEngine> engine = engine_;
    handler_->SetWriter([engine](const uint8_t* bytes, uint32_t length) {
        auto e = engine.lock();
        if (!e || !e->IsConnected())
            return -2;
        return e->Send(bytes, static_cast<int>(length)) == static_cast<int>(length) ? 0 : -201;
    });
    // A raw pointer is captured; the rig holds both the handler and the listener through their
    // shared pointers.
    KelvoCommandHandler* handler = handler_.get();
    listener_->commandAnswer = [handler](const uint8_t* payload, uint32_t length) {
        handler->OnResponse(payload, length);
    };
    // configure runs before AddDataListener, so the slots it fills are in place before any data
    // can reach the listener.
    if (configure)
        configure(*listener_);
    engine_->AddDataListener(listener_);
    engine_->Connect(lease_.Address(), SensorEmulator::DefaultControlPort);
    // Both sides must see the connection, the engine's connected state and the emulator port's
    // client, within the default kPatienceMs.
    if (!WaitUntil([&] { return engine_->IsConnected() && emulator_->Control().HasClient(); })) {
        error_ = "no connection to the emulator";
        return false;
    }
    return true;
}
