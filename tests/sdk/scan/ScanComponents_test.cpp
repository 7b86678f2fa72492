/*
 * Tests MakeComponent, which turns a parsed container component into a typed 2D array component.
 * Each test builds container bytes with Build and parses them into a GenDCContainer through Parse.
 * It then hands the first component to MakeComponent together with a copy flag. The cases check
 * which formats give Intensity_Mono12 or PointCloud_XYZ32f, that a view aliases the container
 * bytes while a copy does not, that declared line padding does not change the row stride, and that
 * sizes which do not fit the part give null and exactly one error line. A last test wraps a float
 * buffer directly to check the size accessors and CopyData's capacity check.
 */
#include "sdk/scan/ScanComponents.h"

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "sdk/stream/GenDCContainer.h"
#include "tests/sdk/scan/support/ProcessingTestSupport.h"
#include "tests/sdk/stream/support/GenDCTestBytes.h"

using namespace gendc_test;
using proc_test::LogCapture;

namespace {

// Format codes used both as a component's format and as its part's format. A part whose format
// differs from its component's is not made (see the "part of another format" case).
constexpr uint32_t kABC32f = 0x026000C0;
constexpr uint32_t kMono12 = 0x01100005;

// The view test shows the container pointing straight into built.bytes, so the bytes are kept
// alongside the container in one heap object.
struct Parsed {
    TContainer built;
    GenDCContainer container;
    // at(0) throws std::out_of_range if the container holds no components.
    std::shared_ptr<GenDCComponent> First() const { return container.GetComponents().at(0); }
};

// Builds a container with id 7. A failed SetData is recorded as a test failure, but p is still
// returned.
std::unique_ptr<Parsed> Parse(const std::vector<TComponent>& components)
{
    auto p = std::make_unique<Parsed>();
    p->built = Build(7, components);
    EXPECT_TRUE(p->container.SetData(p->built.bytes.data(), p->built.bytes.size(), false));
    return p;
}

// A component with exactly one part.
TComponent One(uint32_t componentFormat, TPart part)
{
    TComponent c;
    c.format = componentFormat;
    c.parts.push_back(std::move(part));
    return c;
}

TEST(MakeComponent, MakesOnlyMono12AndPointCloudsFromTheirOwn2DPart)
{
    // A part with type 0x4100, 48 zero bytes and a matching format. It must still give nothing.
    TPart oneD;
    oneD.type = 0x4100;
    oneD.format = kABC32f;
    oneD.data.assign(48, 0);
    oneD.size = 48;
    // The chunk part carries the accepted format, so only its kind of part can be what makes it
    // rejected.
    TPart chunk = ChunkPart(ChunkArea({{1, {1, 2, 3, 4}}}));
    chunk.format = kABC32f;

    struct Case {
        const char* name;
        TComponent component;
        const char* kind; // nullptr: nothing made
    };
    // Only Mono12 and Coord3D_ABC32f components whose own part is a 2D image part of the same
    // format are made. Other formats, a mismatched part format, 1D parts and chunk parts all give
    // nullptr.
    const Case cases[] = {
        {"Mono12", One(kMono12, ImagePart(kMono12, 4, 3, 2)), "Intensity_Mono12"},
        {"Coord3D_ABC32f", One(kABC32f, ImagePart(kABC32f, 4, 3, 12)), "PointCloud_XYZ32f"},
        {"Mono8", One(0x01080001, ImagePart(0x01080001, 4, 3, 1)), nullptr},
        {"Coord3D_ABC16", One(0x023000B9, ImagePart(0x023000B9, 4, 3, 6)), nullptr},
        {"Data8", One(0x01080116, ImagePart(0x01080116, 4, 3, 1)), nullptr},
        {"part of another format", One(kABC32f, ImagePart(kMono12, 4, 3, 2)), nullptr},
        {"1D part", One(kABC32f, oneD), nullptr},
        {"chunk part", One(kABC32f, chunk), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = Parse({c.component});
        auto made = MakeComponent(parsed->First(), false);
        if (c.kind == nullptr) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        // Both made kinds derive from Array2DComponentBase, which supplies width, height and pixel
        // format.
        auto array = std::dynamic_pointer_cast<Array2DComponentBase>(made);
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->GetWidth(), 4);
        EXPECT_EQ(array->GetHeight(), 3);
        EXPECT_EQ(array->GetPixelFormat(), c.component.format);
        if (std::string(c.kind) == "Intensity_Mono12") {
            auto mono = std::dynamic_pointer_cast<Intensity_Mono12>(made);
            ASSERT_NE(mono, nullptr);
            EXPECT_EQ(mono->GetBitDepth(), 12);
            // Mono12 samples sit in a 16-bit single-channel matrix, while the cloud uses three
            // float channels per point.
            EXPECT_EQ(mono->GetMatrix().type(), CV_16UC1);
        } else {
            ASSERT_NE(std::dynamic_pointer_cast<PointCloud_XYZ32f>(made), nullptr);
            EXPECT_EQ(array->GetMatrix().type(), CV_32FC3);
        }
    }
    // A null component gives null instead of failing.
    EXPECT_EQ(MakeComponent(nullptr, false), nullptr);
}

TEST(MakeComponent, ViewWritesReachTheContainerCopyDoesNot)
{
    auto parsed = Parse({One(kABC32f, ImagePart(kABC32f, 2, 2, 12))});
    // dataAt holds the offset of the part's data inside built.bytes.
    const uint64_t at = parsed->built.dataAt[0][0];
    uint8_t* bytes = parsed->built.bytes.data();

    auto copy = std::dynamic_pointer_cast<PointCloud_XYZ32f>(MakeComponent(parsed->First(), true));
    ASSERT_NE(copy, nullptr);
    // Writes the z of point 1. That point starts 12 bytes in (one point of three floats), and z is
    // a further 8 bytes in, which gives the +12+8 read below.
    copy->PointAt(1)[2] = 1234.5f;
    float z = 0;
    std::memcpy(&z, bytes + at + 12 + 8, 4);
    EXPECT_NE(z, 1234.5f);

    auto view = std::dynamic_pointer_cast<PointCloud_XYZ32f>(MakeComponent(parsed->First(), false));
    ASSERT_NE(view, nullptr);
    // The view's data pointer is the container's own byte address.
    EXPECT_EQ(view->GetData(), bytes + at);
    // In a 2 x 2 cloud, row 0 column 1 is point index 1, so these are the same bytes the copy
    // wrote.
    view->GetMatrix().at<cv::Vec3f>(0, 1)[2] = 1234.5f;
    std::memcpy(&z, bytes + at + 12 + 8, 4);
    EXPECT_EQ(z, 1234.5f);
}

TEST(MakeComponent, PaddedRowsAreReadPacked)
{
    // 2 x 2 Mono12 with 4 bytes of line padding declared: the second row
    // still starts right after the first packed row.
    TPart part = ImagePart(kMono12, 2, 2, 2);
    // Room for the declared padding, 4 bytes for each of the 2 rows.
    part.data.resize(part.data.size() + 8, 0);
    auto parsed = Parse({One(kMono12, part)});
    // Writes 4 into the padding field, at the part header offset the comment above describes.
    Put16(parsed->built.bytes, parsed->built.partAt[0][0] + 48, 4);
    auto mono = std::dynamic_pointer_cast<Intensity_Mono12>(MakeComponent(parsed->First(), false));
    ASSERT_NE(mono, nullptr);
    // The second row starts 4 bytes in (2 pixels of 2 bytes), not 8, so the padding is ignored.
    EXPECT_EQ(mono->PixelAt(1, 0), parsed->built.bytes.data() + parsed->built.dataAt[0][0] + 4);
    EXPECT_EQ(mono->GetMatrix().step[0], 4u);
}

// Each case overwrites the sizes of a 4 x 3 ABC32f part that has 144 data bytes. For example, 4 x
// 4 needs 192 bytes and 5 x 3 needs 180. 0x10000 squared is 2^32. 0x7FFFFFFF squared is about
// 2^62, and times 12 that exceeds 2^64.
TEST(MakeComponent, SizesThatDoNotFitThePartGiveNothingAndOneErrorLine)
{
    struct Case {
        const char* name;
        uint32_t sizeX;
        uint32_t sizeY;
    };
    const Case cases[] = {
        {"one row more than the data", 4, 4},
        {"one column more than the data", 5, 3},
        {"SizeX above INT32_MAX", 0x80000000u, 1},
        {"SizeY above INT32_MAX", 1, 0xFFFFFFFFu},
        {"product above 2^31", 0x10000, 0x10000},
        {"product times 12 wraps 64 bits", 0x7FFFFFFF, 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = Parse({One(kABC32f, ImagePart(kABC32f, 4, 3, 12))});
        const uint64_t part = parsed->built.partAt[0][0];
        // Offsets 40 and 44 of the part header are the fields the case names treat as SizeX and
        // SizeY.
        Put32(parsed->built.bytes, part + 40, c.sizeX);
        Put32(parsed->built.bytes, part + 44, c.sizeY);
        // Created after Parse, so only MakeComponent's log lines are counted.
        LogCapture log;
        EXPECT_EQ(MakeComponent(parsed->First(), false), nullptr);
        EXPECT_EQ(log.Count("[ERROR]"), 1u) << log.Text();
    }
}

TEST(Array2DComponent, SizesAndCopyOfAFourByThreeCloud)
{
    std::vector<float> points(36);
    // Point i holds 3i, 3i+1 and 3i+2, so point 5's y is 16.
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = static_cast<float>(i);
    PointCloud_XYZ32f cloud(points.data(), 4, 3, false);
    EXPECT_EQ(cloud.GetElementCount(), 12u);
    EXPECT_EQ(cloud.GetBytesPerElement(), 12u);
    // 12 points times 12 bytes gives 144.
    EXPECT_EQ(cloud.GetByteSize(), 144u);
    EXPECT_EQ(cloud.PointAt(5)[1], 16.0f);

    std::vector<float> out(36, -1.0f);
    // One byte short of 144 is refused, and out is left untouched.
    EXPECT_FALSE(cloud.CopyData(out.data(), 143));
    EXPECT_EQ(out, std::vector<float>(36, -1.0f));
    EXPECT_TRUE(cloud.CopyData(out.data(), 144));
    EXPECT_EQ(out, points);
}

} // namespace
