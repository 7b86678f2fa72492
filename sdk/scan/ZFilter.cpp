#include "sdk/scan/ZFilter.h"

#include <omp.h>

#include <cinttypes>

#include "sdk/foundation/ParallelRegion.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SteadyClock.h"

namespace {

// A float bound of the filter, written under the step mutex. Its limits are
// read at each write, so each bound stays between the sensor's limit and the
// other bound as they are at that moment.
class BoundSetting : public SettingsInterface::BaseSetting {
public:
    BoundSetting(std::atomic<float>& target, std::atomic<float>& lower, std::atomic<float>& upper,
                 std::shared_ptr<std::mutex> mutex)
        : BaseSetting(AccessMode::RW), target_(target), lower_(lower), upper_(upper), mutex_(std::move(mutex))
    {
    }

    SettingResult Get(SettingValue& out) override
    {
        SettingResult r = ReadCheck();
        if (r.Ok())
            out = target_.load();
        return r;
    }
    SettingResult GetMin(SettingValue& out) override
    {
        out = lower_.load();
        return {};
    }
    SettingResult GetMax(SettingValue& out) override
    {
        out = upper_.load();
        return {};
    }
    SettingResult Set(const SettingValue& value) override
    {
        SettingResult r = WriteCheck();
        if (!r.Ok())
            return r;
        std::lock_guard<std::mutex> lock(*mutex_);
        r = CheckLimits(SettingLimitRange{lower_.load(), upper_.load()}, value);
        if (!r.Ok())
            return r;
        if (const auto* i = std::get_if<int32_t>(&value))
            target_.store(static_cast<float>(*i));
        else if (const auto* f = std::get_if<float>(&value))
            target_.store(*f);
        else
            return {ResultInvalidArgument, SettingMessages::kTypeMismatch};
        return {};
    }

private:
    std::atomic<float>& target_;
    std::atomic<float>& lower_;
    std::atomic<float>& upper_;
    std::shared_ptr<std::mutex> mutex_;
};

} // namespace

ZFilter::ZFilter(std::shared_ptr<SettingsInterface> settings,
                 std::shared_ptr<DeviceInformationInterface> deviceInformation)
    : settings_(std::move(settings)), deviceInformation_(std::move(deviceInformation))
{
}

bool ZFilter::Init()
{
    if (!deviceInformation_)
        return false;
    const auto minimum = deviceInformation_->Scan3dAxisMinC();
    if (!minimum)
        return false;
    {
        std::lock_guard<std::mutex> lock(*mutex);
        CMin.store(static_cast<float>(*minimum));
    }
    const auto maximum = deviceInformation_->Scan3dAxisMaxC();
    if (!maximum)
        return false;
    {
        std::lock_guard<std::mutex> lock(*mutex);
        CMax.store(static_cast<float>(*maximum));
        sensorMin_.store(CMin.load());
        sensorMax_.store(CMax.load());
    }
    // A reconnection initialises again: registering the same names a second
    // time would throw and fail the connection.
    if (!registered_) {
        RegisterSettings();
        registered_ = true;
    }
    return true;
}

void ZFilter::RegisterSettings()
{
    settings_->AddSetting("WorkingAreaCMin", std::make_shared<BoundSetting>(CMin, sensorMin_, CMax, mutex));
    settings_->AddSetting("WorkingAreaCMax", std::make_shared<BoundSetting>(CMax, CMin, sensorMax_, mutex));
    settings_->AddSetting("WorkingAreaCFilter", MakeSwitchSetting(enabled, "Wrong argument type. Int expected. "));
}

bool ZFilter::Process(std::shared_ptr<PointCloud_XYZ32f> cloud)
{
    std::lock_guard<std::mutex> lock(*mutex);
    if (!enabled.load() || !cloud)
        return true;
    const float lower = CMin.load();
    const float upper = CMax.load();
    const uint64_t start = GetSteadyClockMs();
    SdkLogger::Instance().Log(SdkLogger::LevelInfo,
                              "Run Working Area C Filter - C Max: %fC Min : %f - Number Threads : %d",
                              static_cast<double>(upper), static_cast<double>(lower), omp_get_max_threads());

    float* points = static_cast<float*>(cloud->GetData());
    const int64_t count = static_cast<int64_t>(cloud->GetElementCount());
    RunParallelRegion([&](int thread, int threads) {
        const StaticBlock block = StaticBlockOf(count, thread, threads);
        // Branch-free so that the compiler can vectorise it: every point is
        // written back, unchanged unless removed.
        for (int64_t i = block.first; i < block.end; ++i) {
            float* p = points + 3 * i;
            const float x = p[0];
            const float y = p[1];
            const float z = p[2];
            // NaN compares false both ways and stays; an invalid point has
            // z == 0 and stays exactly as it is (sign of zero included).
            const bool invalid = (x == 0.0f) & (y == 0.0f) & (z == 0.0f);
            const bool remove = ((z < lower) | (z > upper)) & !invalid;
            p[0] = remove ? 0.0f : x;
            p[1] = remove ? 0.0f : y;
            p[2] = remove ? 0.0f : z;
        }
    });

    SdkLogger::Instance().Log(SdkLogger::LevelInfo, "Working Area C filter duration: %" PRId64,
                              GetSteadyClockMs() - start);
    return true;
}
