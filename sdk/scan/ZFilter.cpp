/*
 * Implements the working-area filter step. Process zeroes each valid point whose z lies outside
 * the current bounds: it splits the point array into OpenMP shares, and each share runs a
 * four-point SSE loop when QTL_POINT_BLOCKS is set, then a scalar tail. Init reads the sensor's
 * C-axis range into the bounds and the sensor limits, and registers three settings once. The two
 * BoundSetting objects share the step's mutex with Process, so a bound does not change while a
 * cloud is filtered. Each BoundSetting's limits are the atomics of a sensor limit and the other
 * bound.
 */
#include "sdk/scan/ZFilter.h"

#include <omp.h>

#include <cinttypes>

#include "sdk/foundation/OpenMpTeam.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SteadyClock.h"
#include "sdk/scan/PointBlocks.h"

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
        // For WorkingAreaCMin the range is sensorMin_ up to the current CMax, so with CMax at 800
        // a value of 900 lies outside it.
        r = CheckLimits(SettingLimitRange{lower_.load(), upper_.load()}, value);
        if (!r.Ok())
            return r;
        // An int32 value is converted to float, so integer and float writes both work; any other
        // type is a type mismatch.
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

// The one-point rule: a valid point whose z lies outside [lower, upper]
// becomes (0, 0, 0). A NaN z compares false both ways and stays; an invalid
// point stays exactly as it is, sign of zero included.
inline void RemoveIfOutside(float* p, float lower, float upper)
{
    // Bitwise & and | evaluate every comparison without branching.
    const bool invalid = (p[0] == 0.0f) & (p[1] == 0.0f) & (p[2] == 0.0f);
    // With bounds [100, 800], (5, 7, 900) becomes (0, 0, 0) and (5, 7, 500) stays. (-0, 0, 0) also
    // stays untouched, since it counts as invalid.
    if (((p[2] < lower) | (p[2] > upper)) & !invalid)
        p[0] = p[1] = p[2] = 0.0f;
}

// Filters points first up to end of an interleaved x, y, z float array; first and end need not be
// multiples of four.
void RemoveOutside(float* points, int64_t first, int64_t end, float lower, float upper)
{
    int64_t i = first;
#if QTL_POINT_BLOCKS
    namespace pb = point_blocks;
    const __m128 lo = _mm_set1_ps(lower);
    const __m128 hi = _mm_set1_ps(upper);
    // Four points (12 floats) per pass; the up to three points left over fall to the scalar loop
    // below.
    for (; i + 4 <= end; i += 4) {
        float* p = points + 3 * i;
        pb::Prefetch(p);
        const pb::Raw raw = pb::Load(p);
        const pb::Planar v = pb::Deinterleave(raw);
        const __m128 outside = _mm_or_ps(_mm_cmplt_ps(v.z, lo), _mm_cmpgt_ps(v.z, hi));
        // Outside lanes with the invalid ones masked off. Comparisons with a NaN z are false, so
        // such lanes are never removed.
        const __m128 remove = _mm_andnot_ps(pb::InvalidLanes(v), outside);
        // Points inside are left alone, unwritten.
        if (_mm_movemask_ps(remove) == 0)
            continue;
        const pb::Raw gone = pb::Spread(remove);
        // andnot with the spread mask clears x, y and z of removed points and keeps the other
        // points' bits.
        pb::Store(p, {_mm_andnot_ps(gone.a, raw.a), _mm_andnot_ps(gone.b, raw.b), _mm_andnot_ps(gone.c, raw.c)});
    }
#endif
    // The tail, or the whole range when the SIMD path is compiled out.
    for (; i < end; ++i)
        RemoveIfOutside(points + 3 * i, lower, upper);
}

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
    // A missing minimum returns before anything changes. A missing maximum returns after CMin was
    // already overwritten.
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
        // CMin and CMax are overwritten with the sensor range, so after a reconnection any
        // narrowed bound is reset to the full new range.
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
    // Each bound's limits are the sensor limit on its own side and the other bound, so CMin cannot
    // pass CMax through these settings.
    settings_->AddSetting("WorkingAreaCMin", std::make_shared<BoundSetting>(CMin, sensorMin_, CMax, mutex));
    settings_->AddSetting("WorkingAreaCMax", std::make_shared<BoundSetting>(CMax, CMin, sensorMax_, mutex));
    settings_->AddSetting("WorkingAreaCFilter", MakeSwitchSetting(enabled, "Wrong argument type. Int expected. "));
}

bool ZFilter::Process(std::shared_ptr<PointCloud_XYZ32f> cloud)
{
    // The lock is held for the whole pass, so bound writes through the settings wait until the
    // cloud is done.
    std::lock_guard<std::mutex> lock(*mutex);
    // A disabled filter or a null cloud still reports success and leaves the cloud as it was.
    if (!enabled.load() || !cloud)
        return true;
    const float lower = CMin.load();
    const float upper = CMax.load();
    const uint64_t start = GetSteadyClockMs();
    SdkLogger::Instance().Log(SdkLogger::LevelInfo,
                              "Run Working Area C Filter - C Max: %fC Min : %f - Number Threads : %d",
                              static_cast<double>(upper), static_cast<double>(lower), omp_get_max_threads());

    float* points = static_cast<float*>(cloud->GetData());
    // The count is in points of three floats each, matching the 3 * i indexing in RemoveOutside.
    const int64_t count = static_cast<int64_t>(cloud->GetElementCount());
    // The team size follows from the point count and kOpenMpPointsPerThread; each call writes only
    // the points from first to end.
    ForEachOpenMpShare(count, OpenMpTeamSize(count, kOpenMpPointsPerThread), [&](int64_t first, int64_t end) {
        RemoveOutside(points, first, end, lower, upper);
    });

    SdkLogger::Instance().Log(SdkLogger::LevelInfo, "Working Area C filter duration: %" PRId64,
                              GetSteadyClockMs() - start);
    return true;
}
