/*
 * Tests PointCloudTransformation, which keeps a 4x4 matrix, changes it through command settings
 * and applies it to the valid points of a cloud. Fixture holds one settings object and one step
 * and records every enabledChanged value; Map sends a single point through Process. ScratchFiles
 * gives a temporary folder for the JSON matrix files built by MatrixJson, and also for a folder
 * and a FIFO placed where a file is expected. The tests cover the identity start, rotations that
 * build on the matrix, whole-degree angles, inversion with its printed report and reset. They also
 * cover loading with its error codes and debug line, command settings that cannot be read, and the
 * mapping of valid, invalid and NaN points.
 */
#include "sdk/scan/PointCloudTransformation.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sdk/scan/support/ProcessingTestSupport.h"

using namespace proc_test;

namespace {

struct Fixture {
    std::shared_ptr<SettingsInterface> settings = std::make_shared<SettingsInterface>();
    std::shared_ptr<PointCloudTransformation> step = std::make_shared<PointCloudTransformation>(settings);
    std::vector<bool> signals;

    // Connected in the constructor, so signals holds every emit from the fixture's start.
    Fixture() { step->enabledChanged.connect([this](bool on) { signals.push_back(on); }); }
    SettingResult Set(const char* name, SettingValue v) { return settings->SetSettingValue(name, v); }
    // Builds a one-point cloud, expects Process to succeed and returns the point as written back.
    P3 Map(P3 point)
    {
        auto cloud = Cloud({point});
        EXPECT_TRUE(step->Process(cloud));
        return PointOf(*cloud, 0);
    }
};

void ExpectMatrixNear(const cv::Matx44f& got, const cv::Matx44f& want, float tolerance = 1e-6f)
{
    // Elements are row-major, so i / 4 and i % 4 give row and column. The message prints them side
    // by side, e.g. 23 for row 2, column 3. A tolerance of 0 asks for exact equality.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(got.val[i], want.val[i], tolerance) << "element " << i / 4 << i % 4;
}

// A scratch folder removed with its files.
class ScratchFiles {
public:
    ScratchFiles()
    {
        // mkdtemp replaces the XXXXXX inside pattern itself and returns null on failure, in which
        // case dir_ stays empty.
        char pattern[] = "/tmp/proc_transform_XXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "";
    }
    ~ScratchFiles()
    {
        // Listed paths go first, folders included, since POSIX remove also deletes an empty
        // folder; rmdir then finds the scratch folder empty.
        for (const auto& f : files_)
            std::remove(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is returned.
        std::ofstream(path) << text;
        files_.push_back(path);
        return path;
    }
    // A folder or a FIFO (without a writer) under that name.
    std::string Special(const std::string& name, bool fifo)
    {
        const std::string path = dir_ + "/" + name;
        // The test fails here unless the call returns 0; modes 0600 and 0700 limit the entry to
        // the current user.
        EXPECT_EQ(fifo ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700), 0) << path;
        files_.push_back(path);
        return path;
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// Builds an object with a comment member and m00 to m33, where row i, column j holds i * 4 + j +
// 1, so the full text loads as kLoaded. skip drops one key, e.g. m23 with its 12. replaceM00 puts
// raw text in place of m00's value, so a quoted 1 makes it a string and true makes it a boolean.
std::string MatrixJson(const std::string& skip = "", const std::string& replaceM00 = "")
{
    std::string text = "{\"comment\": \"x\"";
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const std::string key = "m" + std::to_string(i) + std::to_string(j);
            if (key == skip)
                continue;
            std::string value = std::to_string(i * 4 + j + 1);
            if (key == "m00" && !replaceM00.empty())
                value = replaceM00;
            text += ", \"" + key + "\": " + value;
        }
    return text + "}";
}

const cv::Matx44f kLoaded(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);

TEST(PointCloudTransformation, StartsAsADisabledIdentity)
{
    Fixture f;
    EXPECT_FALSE(f.step->IsEnabled());
    ExpectMatrixNear(f.step->GetTransformation(), cv::Matx44f::eye(), 0);
}

TEST(PointCloudTransformation, RotationsAccumulateAndEnable)
{
    Fixture f;
    // The value written to rotate45Z is not looked at: a monostate and a string each add 45
    // degrees. The two writes give 90 degrees, which sends (1, 0, 7) to (0, 1, 7).
    EXPECT_TRUE(f.Set("rotate45Z", std::monostate{}).Ok());
    EXPECT_TRUE(f.Set("rotate45Z", std::string("any")).Ok());
    EXPECT_TRUE(f.step->IsEnabled());
    // Each write emits true, even though the step was already enabled by the first.
    EXPECT_EQ(f.signals, (std::vector<bool>{true, true}));
    const P3 p = f.Map({1, 0, 7});
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.y, 1.0f, 1e-6f);
    EXPECT_EQ(p.z, 7.0f);
}

TEST(PointCloudTransformation, RotateZTakesWholeDegreesOfAFloat)
{
    struct Case {
        float degrees;
        float applied;
    };
    // The angle is cut toward zero to whole degrees: 0.4 gives 0, -10.5 gives -10 and 45.9 gives
    // 45. Even a rotation of 0 degrees enables the step and emits true.
    for (const Case c : {Case{90.0f, 90.0f}, Case{0.4f, 0.0f}, Case{-10.5f, -10.0f}, Case{45.9f, 45.0f}}) {
        SCOPED_TRACE(c.degrees);
        Fixture f;
        EXPECT_TRUE(f.Set("rotateZ", c.degrees).Ok());
        EXPECT_TRUE(f.step->IsEnabled());
        EXPECT_EQ(f.signals, std::vector<bool>{true});
        const double t = c.applied / 180.0 * M_PI;
        const float co = static_cast<float>(std::cos(t));
        const float si = static_cast<float>(std::sin(t));
        // A rotation about z by t: x' = cos t x - sin t y, y' = sin t x + cos t y, z unchanged.
        ExpectMatrixNear(f.step->GetTransformation(), cv::Matx44f(co, -si, 0, 0, si, co, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
    }
    // A fixture made after the cases still holds the identity, so each rotation stayed with its
    // own fixture.
    Fixture f;
    ExpectMatrixNear(f.step->GetTransformation(), cv::Matx44f::eye(), 0);
}

TEST(PointCloudTransformation, RotateZRefusesAnythingButAFloat)
{
    Fixture f;
    ASSERT_TRUE(f.Set("rotateZ", 90.0f).Ok());
    const cv::Matx44f before = f.step->GetTransformation();
    // An integer, a string and an empty value are each refused with -103 and a message. The matrix
    // and the single signal from the float write stay as they were.
    for (const SettingValue& v : {SettingValue{int32_t{90}}, SettingValue{std::string("90")}, SettingValue{}}) {
        const SettingResult r = f.Set("rotateZ", v);
        EXPECT_EQ(r.code, -103);
        EXPECT_FALSE(r.message.empty());
    }
    ExpectMatrixNear(f.step->GetTransformation(), before, 0);
    EXPECT_EQ(f.signals.size(), 1u);
}

TEST(PointCloudTransformation, InvertReportsOnStandardOutput)
{
    Fixture f;
    testing::internal::CaptureStdout();
    // Inverting the identity prints the success report and leaves the identity.
    EXPECT_TRUE(f.Set("invertTransformation", std::monostate{}).Ok());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Matrix ist invertierbar.\n");
    ExpectMatrixNear(f.step->GetTransformation(), cv::Matx44f::eye(), 0);

    // Scales of 1, 2 and 4 with a shift of 10, 20 and 30; the inverse times this matrix must give
    // the identity within 1e-5.
    const cv::Matx44f shift(1, 0, 0, 10, 0, 2, 0, 20, 0, 0, 4, 30, 0, 0, 0, 1);
    f.step->SetTransformation(shift);
    testing::internal::CaptureStdout();
    f.step->InvertTransformation();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Matrix ist invertierbar.\n");
    ExpectMatrixNear(f.step->GetTransformation() * shift, cv::Matx44f::eye(), 1e-5f);

    // A zero matrix has no inverse: the other report is printed and the matrix stays zero. Neither
    // SetTransformation nor the invert command emits or enables the step, as the last two checks
    // show.
    f.step->SetTransformation(cv::Matx44f::zeros());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(f.Set("invertTransformation", std::monostate{}).Ok());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Matrix ist **nicht** invertierbar.\n");
    ExpectMatrixNear(f.step->GetTransformation(), cv::Matx44f::zeros(), 0);
    EXPECT_TRUE(f.signals.empty());
    EXPECT_FALSE(f.step->IsEnabled());
}

TEST(PointCloudTransformation, ResetRestoresTheIdentityAndDisables)
{
    Fixture f;
    ASSERT_TRUE(f.Set("rotate45Z", std::monostate{}).Ok());
    EXPECT_TRUE(f.Set("ResetTransformation", std::monostate{}).Ok());
    EXPECT_FALSE(f.step->IsEnabled());
    ExpectMatrixNear(f.step->GetTransformation(), cv::Matx44f::eye(), 0);
    // The rotation emitted true and the reset emits false.
    EXPECT_EQ(f.signals, (std::vector<bool>{true, false}));
}

TEST(PointCloudTransformation, LoadsSixteenMembersOrRefusesTheFile)
{
    ScratchFiles files;
    // Text follows the closing brace, yet the load below succeeds, so reading stops after the
    // object.
    const std::string good = files.Write("good.json", MatrixJson() + " trailing text");
    struct Case {
        const char* name;
        std::string path;
        int32_t code;
        const char* message;
        const char* debug; // expected in the DEBUG line; nullptr: no line
    };
    // Each failure has its own code: -401 for an empty path, -404 when no regular file can be
    // opened, and -405 when the text is not an object holding all sixteen numbers. Only the -405
    // cases log one DEBUG line, which names the missing or mistyped member or gives the parser's
    // complaint. 300000 opening brackets exceed the 512-level limit.
    const Case cases[] = {
        {"empty path", "", -401, "Empty filepath.", nullptr},
        {"missing file", files.Write("x", "") + ".absent", -404, "Couldn't open transformation file", nullptr},
        {"missing m23", files.Write("m23.json", MatrixJson("m23")), -405, "Couldn't parse loaded file. Wrong format.",
         "m23"},
        {"string m00", files.Write("m00.json", MatrixJson("", "\"1\"")), -405,
         "Couldn't parse loaded file. Wrong format.", "m00"},
        {"boolean m00", files.Write("b.json", MatrixJson("", "true")), -405, "Couldn't parse loaded file. Wrong format.",
         "m00"},
        {"not JSON", files.Write("bad.json", "m00 = 1"), -405, "Couldn't parse loaded file. Wrong format.",
         "Failed parsing Json to Mat: "},
        {"array", files.Write("array.json", "[1, 2]"), -405, "Couldn't parse loaded file. Wrong format.",
         "Failed parsing Json to Mat: "},
        // Only regular files are read: a folder used to throw out of the
        // write, and a FIFO would block it.
        {"folder", files.Special("folder.json", false), -404, "Couldn't open transformation file", nullptr},
        {"fifo", files.Special("fifo.json", true), -404, "Couldn't open transformation file", nullptr},
        {"nested too deep", files.Write("deep.json", "{\"m\":" + std::string(300000, '[') + std::string(300000, ']') + "}"), -405,
         "Couldn't parse loaded file. Wrong format.", "JSON nested deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        LogCapture log;
        const SettingResult r = f.Set("LoadTransformation", c.path);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, c.message);
        // With a fresh Fixture per case, a refused load leaves the step disabled, silent and at
        // the identity.
        EXPECT_FALSE(f.step->IsEnabled());
        EXPECT_TRUE(f.signals.empty());
        ExpectMatrixNear(f.step->GetTransformation(), cv::Matx44f::eye(), 0);
        if (c.debug != nullptr) {
            EXPECT_EQ(log.Count("[DEBUG]: Failed parsing Json to Mat: "), 1u) << log.Text();
            EXPECT_NE(log.Text().find(c.debug), std::string::npos) << log.Text();
        }
    }

    Fixture f;
    // The load replaces the rotated matrix rather than building on it, so the result is exactly
    // kLoaded; the rotation and the load each emit true.
    ASSERT_TRUE(f.Set("rotate45Z", std::monostate{}).Ok());
    const SettingResult r = f.Set("LoadTransformation", good);
    EXPECT_TRUE(r.Ok()) << r.message;
    EXPECT_TRUE(r.message.empty());
    EXPECT_TRUE(f.step->IsEnabled());
    EXPECT_EQ(f.signals, (std::vector<bool>{true, true}));
    ExpectMatrixNear(f.step->GetTransformation(), kLoaded, 0);
}

TEST(PointCloudTransformation, CommandSettingsAreNotReadable)
{
    Fixture f;
    // These names are commands, and reading any of them answers -107.
    for (const char* name : {"rotate45Z", "rotateZ", "invertTransformation", "ResetTransformation", "LoadTransformation"}) {
        SettingValue v;
        const SettingResult r = f.settings->GetSettingValue(name, v);
        EXPECT_EQ(r.code, -107) << name;
        EXPECT_EQ(r.message, "Feature not readable.") << name;
    }
}

TEST(PointCloudTransformation, MapsValidPointsAndLeavesInvalidOnes)
{
    Fixture f;
    // The rows are 0 -1 0 10, 1 0 0 20, 0 0 2 30 and 9 9 9 9. (1, 2, 3) maps to (-2 + 10, 1 + 20,
    // 6 + 30) = (8, 21, 36), with no division by the bottom row, which would give w = 63.
    f.step->SetTransformation(cv::Matx44f(0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 2, 30, 9, 9, 9, 9));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Point 1 is all zero and point 2 is negative zero, so both are invalid. (0, 0, 1) is valid
    // and maps to (10, 20, 32). (NaN, 1, 1) is mapped too: y was 1, and the NaN x reaches y
    // through the second row.
    auto cloud = Cloud({{1, 2, 3}, {0, 0, 0}, {-0.0f, 0, 0}, {0, 0, 1}, {nan, 1, 1}}, 5);
    LogCapture log;
    EXPECT_TRUE(f.step->Process(cloud));
    const P3 a = PointOf(*cloud, 0);
    EXPECT_EQ(a.x, 8.0f);
    EXPECT_EQ(a.y, 21.0f);
    EXPECT_EQ(a.z, 36.0f);
    for (size_t i : {1, 2}) {
        const P3 p = PointOf(*cloud, i);
        EXPECT_TRUE(p.x == 0 && p.y == 0 && p.z == 0) << i;
    }
    EXPECT_EQ(PointOf(*cloud, 2).x, -0.0f); // untouched, sign kept
    EXPECT_TRUE(std::signbit(PointOf(*cloud, 2).x));
    const P3 d = PointOf(*cloud, 3);
    EXPECT_EQ(d.x, 10.0f);
    EXPECT_EQ(d.z, 32.0f);
    EXPECT_TRUE(std::isnan(PointOf(*cloud, 4).y));
    // One INFO timing line per Process call.
    EXPECT_EQ(log.Count("[INFO]: New transform duration: "), 1u) << log.Text();

    // A zero matrix makes every valid point invalid.
    f.step->SetTransformation(cv::Matx44f::zeros());
    auto second = Cloud({{1, 2, 3}});
    f.step->Process(second);
    const P3 z = PointOf(*second, 0);
    EXPECT_TRUE(z.x == 0 && z.y == 0 && z.z == 0);
}

} // namespace
