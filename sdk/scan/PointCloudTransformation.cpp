/*
 * Keeps a 4 x 4 single-precision matrix under the step mutex and lets command settings change it.
 * Process maps each cloud's points through it in place, with the point range split over OpenMP
 * threads. Rotations premultiply the matrix and enable the step, a reset returns to the identity
 * and disables it, and a load replaces the matrix only after the file has been read and parsed.
 * Transform takes four points at a time with SSE and the rest one by one, in the same order of
 * operations.
 */
#include "sdk/scan/PointCloudTransformation.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <opencv2/core/base.hpp>

#include "sdk/foundation/JsonNesting.h"
#include "sdk/foundation/OpenMpTeam.h"
#include "sdk/foundation/RegularFile.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SteadyClock.h"
#include "sdk/scan/PointBlocks.h"

namespace {

SettingsInterface::Getter NoGetter()
{
    return {};
}

// Every valid point through the first three rows of m, in single precision
// and in this order of operations (the vector loop keeps it lane by lane);
// an invalid point (0, 0, 0) stays as it is.
void Transform(float* points, int64_t first, int64_t end, const cv::Matx44f& m)
{
    // The vector loop leaves i at the first point it did not do, and the scalar loop carries on
    // from there: for first 0 and end 10, points 0 to 7 go in blocks and points 8 and 9 go one by
    // one.
    int64_t i = first;
#if QTL_POINT_BLOCKS
    namespace pb = point_blocks;
    __m128 e[3][4];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            e[r][c] = _mm_set1_ps(m(r, c));
    const __m128 zero = _mm_setzero_ps();
    // Same sum as the scalar lines below: zero plus the x, y and z products, then the translation.
    // The leading zero keeps a sum of -0 products from staying -0 in either path.
    auto row = [&](const __m128 (&k)[4], const pb::Planar& v) {
        return _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_add_ps(zero, _mm_mul_ps(k[0], v.x)), _mm_mul_ps(k[1], v.y)),
                       _mm_mul_ps(k[2], v.z)),
            k[3]);
    };
    for (; i + 4 <= end; i += 4) {
        float* p = points + 3 * i;
        pb::Prefetch(p);
        const pb::Planar v = pb::Deinterleave(pb::Load(p));
        // Taken from the untransformed values, and Select puts those original bits back, so an
        // invalid point is stored exactly as it was read.
        const __m128 invalid = pb::InvalidLanes(v);
        const pb::Planar t{row(e[0], v), row(e[1], v), row(e[2], v)};
        pb::Store(p, pb::Interleave({pb::Select(invalid, v.x, t.x), pb::Select(invalid, v.y, t.y),
                                     pb::Select(invalid, v.z, t.z)}));
    }
#endif
    for (; i < end; ++i) {
        float* p = points + 3 * i;
        const float x = p[0];
        const float y = p[1];
        const float z = p[2];
        // -0 compares equal to zero, so such points count as invalid here just as in InvalidLanes;
        // a NaN coordinate does not, and that point is transformed.
        if ((x == 0.0f) & (y == 0.0f) & (z == 0.0f))
            continue;
        p[0] = ((0.0f + m(0, 0) * x) + m(0, 1) * y) + m(0, 2) * z + m(0, 3);
        p[1] = ((0.0f + m(1, 0) * x) + m(1, 1) * y) + m(1, 2) * z + m(1, 3);
        p[2] = ((0.0f + m(2, 0) * x) + m(2, 1) * y) + m(2, 2) * z + m(2, 3);
    }
}

} // namespace

PointCloudTransformation::PointCloudTransformation(std::shared_ptr<SettingsInterface> registry)
    : settings(std::move(registry))
{
    RegisterSettings();
    ResetTransformation();
}

void PointCloudTransformation::RegisterSettings()
{
    auto command = [](SettingsInterface::Setter setter) {
        return std::make_shared<SettingsInterface::RemoteSetting>(AccessMode::WO, NoGetter(), std::move(setter));
    };
    settings->AddSetting("rotate45Z", command([this](const SettingValue&) {
                             Rotate45Z();
                             return SettingResult{};
                         }));
    settings->AddSetting("rotateZ", command([this](const SettingValue& value) {
                             // A text command "90" arrives as an int: only a
                             // float is an angle here.
                             const auto* degrees = std::get_if<float>(&value);
                             if (degrees == nullptr)
                                 return SettingResult{ResultInvalidArgument, "Wrong argument type. Float expected. "};
                             // The angle is truncated toward zero, so 45.9 turns by 45 degrees and
                             // -0.5 by none; even then the identity is premultiplied and the step
                             // is enabled.
                             RotateZ(std::trunc(*degrees));
                             return SettingResult{};
                         }));
    settings->AddSetting("invertTransformation", command([this](const SettingValue&) {
                             InvertTransformation();
                             return SettingResult{};
                         }));
    settings->AddSetting("ResetTransformation", command([this](const SettingValue&) {
                             ResetTransformation();
                             return SettingResult{};
                         }));
    settings->AddSetting("LoadTransformation", command([this](const SettingValue& value) {
                             return LoadTransformation(SettingValueToString(value));
                         }));
}

bool PointCloudTransformation::Process(std::shared_ptr<PointCloud_XYZ32f> cloud)
{
    std::lock_guard<std::mutex> lock(*mutex);
    if (!cloud)
        return true;
    const int64_t start = GetSteadyClockMs();
    const cv::Matx44f m = transformation;
    // The points lie as x y z floats in a row, point i at floats 3i to 3i+2, which is how
    // Transform indexes them.
    float* points = static_cast<float*>(cloud->GetData());
    const int64_t count = static_cast<int64_t>(cloud->GetElementCount());
    // Each share transforms its own range [first, end) of points; no point depends on another, so
    // the shares need no ordering.
    ForEachOpenMpShare(count, OpenMpTeamSize(count, kOpenMpPointsPerThread),
                       [&](int64_t first, int64_t end) { Transform(points, first, end, m); });
    SdkLogger::Instance().Log(SdkLogger::LevelInfo, "New transform duration: %" PRId64, GetSteadyClockMs() - start);
    return true;
}

// Callers hold the step mutex, so the signal is emitted under it as the base class requires. The
// new rotation is applied after the existing transformation.
void PointCloudTransformation::Premultiply(const cv::Matx44f& rotation)
{
    // Single precision, each element the sum of four products.
    transformation = rotation * transformation;
    enabled.store(true);
    enabledChanged(true);
}

void PointCloudTransformation::Rotate45Z()
{
    std::lock_guard<std::mutex> lock(*mutex);
    const float c = 0.70710677f;
    Premultiply(cv::Matx44f(c, -c, 0, 0, c, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
}

void PointCloudTransformation::RotateZ(float degrees)
{
    std::lock_guard<std::mutex> lock(*mutex);
    // Degrees become radians in double and are then rounded to float: 90 gives 1.5707964.
    const float theta = static_cast<float>(degrees / 180.0 * 3.141592653589793);
    cv::Matx44f rotation = cv::Matx44f::eye();
    // Only a zero angle keeps the exact identity; for the whole degrees the rotateZ command
    // passes, any other angle is far above this bound.
    if (std::fabs(theta) >= DBL_EPSILON) {
        // Evaluated in double on the float angle, so 90 degrees gives a cosine of about -4.4e-8
        // rather than 0.
        const float c = static_cast<float>(std::cos(static_cast<double>(theta)));
        const float s = static_cast<float>(std::sin(static_cast<double>(theta)));
        rotation = cv::Matx44f(c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    }
    Premultiply(rotation);
}

void PointCloudTransformation::ResetTransformation()
{
    std::lock_guard<std::mutex> lock(*mutex);
    enabled.store(false);
    transformation = cv::Matx44f::eye();
    enabledChanged(false);
}

void PointCloudTransformation::InvertTransformation()
{
    std::lock_guard<std::mutex> lock(*mutex);
    cv::Matx44f decomposed = transformation;
    // LU factorises a copy in place and answers 0 for a singular matrix, else the permutation's
    // sign; the determinant is that sign times the diagonal.
    const int sign = cv::LU(decomposed.val, 4 * sizeof(float), 4, nullptr, 0, 0);
    double determinant = 0.0;
    if (sign != 0) {
        determinant = sign;
        for (int i = 0; i < 4; ++i)
            determinant *= decomposed(i, i);
    }
    // Only a message: whether the matrix is replaced by its inverse is decided by the second LU
    // below.
    std::cout << (std::fabs(determinant) > 1e-6 ? "Matrix ist invertierbar." : "Matrix ist **nicht** invertierbar.")
              << std::endl;

    cv::Matx44f a = transformation;
    cv::Matx44f inverse = cv::Matx44f::eye();
    // Solving with the identity as right-hand side leaves the inverse in inverse. On failure the
    // zero matrix maps every valid point to (0, 0, 0), and the enabled state stays as it was.
    if (cv::LU(a.val, 4 * sizeof(float), 4, inverse.val, 4 * sizeof(float), 4) != 0)
        transformation = inverse;
    else
        transformation = cv::Matx44f::zeros();
}

bool PointCloudTransformation::ReadTransformationMatrix(const std::string& text, cv::Matx44f& matrix,
                                                        std::string& why)
{
    // Refused before a value is built: the library recurses once per level.
    if (JsonNestsTooDeep(text)) {
        why = kJsonTooDeepText;
        return false;
    }
    // Filled into a local, so matrix is written only when all sixteen members were read.
    cv::Matx44f loaded;
    try {
        nlohmann::json json;
        std::istringstream in(text);
        in >> json; // the first value; what follows it is not read
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                const std::string key = "m" + std::to_string(i) + std::to_string(j);
                // at throws when the key is missing or the value is not an object; like a parse
                // error, that is a json exception and is caught below.
                const nlohmann::json& member = json.at(key);
                if (!member.is_number()) {
                    why = "member " + key + " is " + member.type_name() + ", not a number";
                    return false;
                }
                // Integers pass is_number too; each value is read as double and narrowed to float.
                loaded(i, j) = static_cast<float>(member.get<double>());
            }
        }
    } catch (const nlohmann::json::exception& e) {
        why = e.what();
        return false;
    }
    matrix = loaded;
    return true;
}

SettingResult PointCloudTransformation::LoadTransformation(const std::string& path)
{
    if (path.empty())
        return {-401, "Empty filepath."};
    std::string text;
    switch (ReadRegularFile(path, text)) {
    case RegularFileRead::NotOpened:
        return {-404, "Couldn't open transformation file"};
    case RegularFileRead::ReadFailed:
        return {-404, "Couldn't read transformation file"};
    case RegularFileRead::Ok:
        break;
    }
    cv::Matx44f loaded;
    std::string why;
    if (!ReadTransformationMatrix(text, loaded, why)) {
        SdkLogger::Instance().LogDebug("Failed parsing Json to Mat: " + why);
        return {-405, "Couldn't parse loaded file. Wrong format."};
    }

    // The mutex is taken only after reading and parsing, so file access does not hold up a run,
    // and a failed load leaves the matrix untouched.
    std::lock_guard<std::mutex> lock(*mutex);
    transformation = loaded;
    enabled.store(true);
    enabledChanged(true);
    return {};
}

void PointCloudTransformation::SetTransformation(const cv::Matx44f& matrix)
{
    std::lock_guard<std::mutex> lock(*mutex);
    transformation = matrix;
}

cv::Matx44f PointCloudTransformation::GetTransformation() const
{
    std::lock_guard<std::mutex> lock(*mutex);
    return transformation;
}
