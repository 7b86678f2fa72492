/*
 * Holds one network engine behind a mutex-guarded shared pointer, built as GenDC or the own
 * container kind at construction, and forwards connect, queue and statistics calls to it. Each
 * call takes a copy of the pointer through GetEngine and works on that copy outside the lock, so
 * an engine switch cannot free the engine in the middle of a call. SetEngine initialises the new
 * engine and gives it the listener before publishing it, and only then disconnects the old one.
 * The settings closures hold a weak pointer to alive_, which the destructor resets first.
 */
#include "sdk/stream/StreamModule.h"

#include <algorithm>
#include <limits>

#include "sdk/control/DataListener.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/stream/NetworkEngine.h"

namespace {
using Setting = SettingsInterface::RemoteSetting;

constexpr const char* kIntExpected = "Wrong argument type. Int expected.";
constexpr const char* kModuleGone = "Stream module closed.";

// Setting values are int32, so large counters saturate rather than wrap: 3000000000 becomes
// 2147483647.
int32_t CappedCount(uint64_t count)
{
    return static_cast<int32_t>(std::min<uint64_t>(count, std::numeric_limits<int32_t>::max()));
}
}  // namespace

StreamModule::StreamModule(std::shared_ptr<SettingsInterface> settings, bool useGenDC)
    : StreamModule(std::move(settings), useGenDC, Options{})
{
}

StreamModule::StreamModule(std::shared_ptr<SettingsInterface> settings, bool useGenDC, const Options& options)
    : logger_(&SdkLogger::Instance()), options_(options), settings_(std::move(settings))
{
    if (useGenDC)
        CreateGenDCEngine();
    else
        CreateQurEngine();
    // With no settings registry, RegisterSettings returns at once and the module works without
    // settings.
    RegisterSettings();
}

StreamModule::~StreamModule()
{
    // From here on, a settings callback that locks its weak pointer gets null and answers
    // kModuleGone instead of touching the module being destroyed.
    alive_.reset();
    std::lock_guard<std::mutex> lock(engineMutex_);
    engine_.reset();  // an engine that is still connected disconnects as it goes
}

void StreamModule::Connect(const std::string& host, uint16_t port)
{
    // The address is stored even when no engine exists, and connectRequested_ lets
    // ToggleStreamEngine connect the replacement engine to the same host and port.
    if (auto engine = GetEngine())
        engine->Connect(host, port);
    host_ = host;
    port_ = port;
    connectRequested_ = true;
}

int StreamModule::Disconnect()
{
    // The flag is cleared, so a later engine switch leaves the new engine disconnected.
    connectRequested_ = false;
    if (auto engine = GetEngine())
        engine->Disconnect();
    return 0;
}

bool StreamModule::IsConnected() const
{
    auto engine = GetEngine();
    return engine && engine->IsConnected();
}

void StreamModule::SetEngine(std::shared_ptr<NetworkEngine> engine)
{
    if (!engine)
        return;
    // Init and the listener are set up before the pointer is published, so GetEngine never hands
    // out an engine that is not ready.
    engine->Init();
    if (listener_)
        engine->SetDataListener(listener_);
    std::shared_ptr<NetworkEngine> old;
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        // Only the swap happens under the lock. The old engine is disconnected afterwards, so the
        // lock is not held during the disconnect and GetEngine callers are not kept waiting.
        old = std::exchange(engine_, std::move(engine));
    }
    if (old)
        old->Disconnect();
    // The old engine goes here (or with its last holder), after its threads.
}

void StreamModule::CreateGenDCEngine()
{
    SetEngine(std::make_shared<GenDCNetworkEngine>(options_.gendc));
}

void StreamModule::CreateQurEngine()
{
    SetEngine(std::make_shared<QurNetworkEngine>(options_.qur));
}

void StreamModule::ToggleStreamEngine()
{
    if (auto engine = GetEngine())
        engine->Disconnect();
    // The kind is read before the replacement. The log therefore names the opposite of wasGenDC,
    // which is the kind now in use.
    const bool wasGenDC = IsGenDCEngine();
    if (wasGenDC)
        CreateQurEngine();
    else
        CreateGenDCEngine();
    logger_->LogInfo(std::string("Stream engine switched to ") + (wasGenDC ? "own container stream" : "GenDC"));
    // Without an address there is nothing to connect to.
    if (connectRequested_)
        Connect(host_, port_);
}

void StreamModule::SetDataListener(std::shared_ptr<DataListener> listener)
{
    // The listener is kept so that SetEngine can attach it to every engine created later.
    listener_ = listener;
    if (auto engine = GetEngine())
        engine->SetDataListener(std::move(listener));
}

void StreamModule::ClearInputQueue()
{
    if (auto engine = GetEngine())
        engine->ClearInputQueue();
}

void StreamModule::ResetStatistics()
{
    // Only the module's own pipeline count is zeroed here; the engine resets its own counters.
    pipelineLosses_.store(0);
    if (auto engine = GetEngine())
        engine->ResetStatistics();
}

void StreamModule::CountPipelineLoss()
{
    pipelineLosses_.fetch_add(1);
}

bool StreamModule::GetStatistics(GenDCStreamStatistics& out) const
{
    auto engine = GetEngine();
    return engine && engine->GetStatistics(out);
}

GenDCStreamStatistics StreamModule::ReadStatistics() const
{
    GenDCStreamStatistics stats{};
    GetStatistics(stats);  // an engine without statistics leaves the zeros
    const uint64_t pipeline = pipelineLosses_.load();
    // This is a saturating add: when the sum wraps it comes out smaller than pipeline. For
    // example, lostFramesSdk = UINT64_MAX-1 and pipeline = 5 give 3, which is below 5, so the
    // result is UINT64_MAX.
    stats.lostFramesSdk = stats.lostFramesSdk + pipeline < pipeline ? UINT64_MAX : stats.lostFramesSdk + pipeline;
    // Any pipeline loss marks the statistics as lost, even when the engine reported none.
    if (pipeline != 0) stats.lost = true;
    return stats;
}

std::shared_ptr<NetworkEngine> StreamModule::GetEngine() const
{
    std::lock_guard<std::mutex> lock(engineMutex_);
    return engine_;
}

bool StreamModule::IsGenDCEngine() const
{
    // The kind is decided by dynamic type. An engine passed to SetEngine that is not a
    // GenDCNetworkEngine counts as the other kind, so a toggle then builds a GenDC engine.
    return std::dynamic_pointer_cast<GenDCNetworkEngine>(GetEngine()) != nullptr;
}

void StreamModule::RegisterSettings()
{
    if (!settings_)
        return;
    // Only a weak reference is captured. The closures never keep the module's alive_ token in
    // existence, so resetting alive_ in the destructor turns them off.
    const std::weak_ptr<int> alive = alive_;
    // Every function checks that the module still exists: the registry may
    // outlive it.
    auto getter = [this, alive](auto read) -> SettingsInterface::Getter {
        // Every getter built here runs the alive check first and then calls read with the module
        // by reference.
        return [this, alive, read](SettingValue& value) -> SettingResult {
            auto lock = alive.lock();
            if (!lock)
                return {ResultNotSupported, kModuleGone};
            return read(*this, value);
        };
    };
    auto setter = [this, alive](auto write) -> SettingsInterface::Setter {
        return [this, alive, write](const SettingValue& value) -> SettingResult {
            auto lock = alive.lock();
            if (!lock)
                return {ResultNotSupported, kModuleGone};
            return write(*this, value);
        };
    };
    // These placeholders fill the unused side of write-only and read-only settings; they succeed
    // and do nothing.
    const SettingsInterface::Getter noGet = [](SettingValue&) { return SettingResult{}; };
    const SettingsInterface::Setter noSet = [](const SettingValue&) { return SettingResult{}; };

    // Builds a getter for one float field, selected by pointer-to-member. Each read calls
    // ReadStatistics again, so the value is current, including pipeline losses.
    auto rate = [getter](float GenDCStreamStatistics::*field) {
        return getter([field](StreamModule& m, SettingValue& v) {
            v = m.ReadStatistics().*field;
            return SettingResult{};
        });
    };
    // Same as rate, but for uint64 counters, which are clamped to the int32 range by CappedCount.
    auto count = [getter](uint64_t GenDCStreamStatistics::*field) {
        return getter([field](StreamModule& m, SettingValue& v) {
            v = CappedCount(m.ReadStatistics().*field);
            return SettingResult{};
        });
    };

    // Captures by reference, which works only because the lambda is used inside this function. It
    // wraps each getter and setter pair into a RemoteSetting with the given access mode and
    // limits.
    auto add = [&](const char* name, AccessMode mode, SettingsInterface::Getter get, SettingsInterface::Setter set,
                   SettingLimits limits = {}) {
        settings_->AddSetting(name, std::make_shared<Setting>(mode, std::move(get), std::move(set), nullptr, limits),
                              false);
    };

    add("toggle_stream_engine", AccessMode::WO, noGet, setter([](StreamModule& m, const SettingValue&) {
            m.ToggleStreamEngine();
            return SettingResult{};
        }));
    add("StreamReceiveFrequency", AccessMode::RO, rate(&GenDCStreamStatistics::receiveFrequency), noSet);
    add("StreamReceiveBitrate", AccessMode::RO, rate(&GenDCStreamStatistics::receiveBitrate), noSet);
    add("StreamProcessFrequency", AccessMode::RO, rate(&GenDCStreamStatistics::processFrequency), noSet);
    add("LostFramesSDK", AccessMode::RO, count(&GenDCStreamStatistics::lostFramesSdk), noSet);
    add("LostFramesDevice", AccessMode::RO, count(&GenDCStreamStatistics::lostFramesDevice), noSet);
    add("ResetStreamStatistics", AccessMode::WO, noGet, setter([](StreamModule& m, const SettingValue&) {
            m.ResetStatistics();
            return SettingResult{};
        }));
    add(
        "InputQueueSize", AccessMode::RW,
        getter([](StreamModule& m, SettingValue& v) {
            auto engine = m.GetEngine();
            // Without an engine the setting reads 0 rather than failing.
            v = engine ? static_cast<int32_t>(engine->GetInputQueueSize()) : 0;
            return SettingResult{};
        }),
        setter([](StreamModule& m, const SettingValue& v) {
            // Only the int32 alternative of the variant is accepted; any other type gets
            // ResultInvalidArgument. The range from 1 to 20 is passed to the registry as limits,
            // and no range check is made here.
            const auto* size = std::get_if<int32_t>(&v);
            if (size == nullptr)
                return SettingResult{ResultInvalidArgument, kIntExpected};
            if (auto engine = m.GetEngine())
                engine->SetInputQueueSize(*size);
            return SettingResult{};
        }),
        SettingLimitRange{int32_t{1}, int32_t{20}});
    add("InputQueueCounter", AccessMode::RO, getter([](StreamModule& m, SettingValue& v) {
            auto engine = m.GetEngine();
            v = engine ? static_cast<int32_t>(engine->GetInputQueueCount()) : 0;
            return SettingResult{};
        }),
        noSet);
    add("LostFramesTotal", AccessMode::RO, getter([](StreamModule& m, SettingValue& v) {
            const GenDCStreamStatistics s = m.ReadStatistics();
            const uint64_t sum = s.lostFramesSdk + s.lostFramesDevice;
            // Saturate a sum that would wrap.
            v = CappedCount(sum < s.lostFramesSdk ? std::numeric_limits<uint64_t>::max() : sum);
            return SettingResult{};
        }),
        noSet);
}
