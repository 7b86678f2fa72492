/*
 * Tests the scene generator and the stream built on it. FillScene fills a scan from a config and
 * returns truth lists of where it placed invalid, outside, spike, clustered and NaN pixels, plus a
 * flat patch. The tests check those lists against the scan's values and check that output repeats
 * for equal inputs. EmuSceneStream turns a plan into ordered container units, skipping ids,
 * putting garbage bytes between containers and applying a fault per id.
 */
#include "tools/sensor-emulator/EmuScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

using namespace Emu;

namespace {

// Pixel i occupies the three consecutive floats starting at 3 * i.
bool IsZero(const EmuScan& s, uint64_t i) {
  return s.points[3 * i] == 0.0f && s.points[3 * i + 1] == 0.0f && s.points[3 * i + 2] == 0.0f;
}

}  // namespace

TEST(EmuScene, PlacesEveryFlawWhereItSays) {
  // One small and one VGA size, so placement is checked at both scales; SCOPED_TRACE names the
  // width in any failure.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{64, 48}, {640, 480}}) {
    SCOPED_TRACE(w);
    EmuSceneConfig c;
    c.width = w;
    c.height = h;
    c.nanShare = 0.001f;
    EmuScan scan;
    const EmuSceneTruth t = FillScene(c, 3, scan);
    const uint64_t pixels = uint64_t{w} * h;
    ASSERT_EQ(scan.points.size(), 3 * pixels);
    // Counts are the share times the pixel count, rounded to nearest: a share of 0.01 over 64 x 48
    // = 3072 pixels gives llround(30.72) = 31.
    EXPECT_EQ(t.invalid.size(), static_cast<size_t>(std::llround(pixels * c.invalidShare)));
    EXPECT_EQ(t.outside.size(), static_cast<size_t>(std::llround(pixels * c.outsideShare)));
    EXPECT_FALSE(t.spikes.empty());
    EXPECT_FALSE(t.nan.empty());
    EXPECT_EQ(t.clustered.size(), size_t{c.clusters} * c.clusterSide * c.clusterSide);

    // A pixel listed twice, in one list or across lists, makes insert return false and fails the
    // test.
    std::set<uint64_t> special;
    for (const auto* list : {&t.invalid, &t.outside, &t.spikes, &t.clustered, &t.nan})
      for (uint64_t i : *list) EXPECT_TRUE(special.insert(i).second) << "pixel " << i << " used twice";
    for (uint64_t i : t.invalid) EXPECT_TRUE(IsZero(scan, i));
    for (uint64_t i : t.outside) EXPECT_GT(scan.points[3 * i + 2], c.zMax);
    for (uint64_t i : t.nan)
      EXPECT_TRUE(std::isnan(scan.points[3 * i]) || std::isnan(scan.points[3 * i + 1]) ||
                  std::isnan(scan.points[3 * i + 2]));
    // Everything else is a valid point inside the working range.
    for (uint64_t i = 0; i < pixels; ++i) {
      if (special.count(i)) continue;
      const float z = scan.points[3 * i + 2];
      ASSERT_FALSE(IsZero(scan, i)) << i;
      ASSERT_GE(z, c.zMin) << i;
      ASSERT_LE(z, c.zMax) << i;
    }
    // The flat patch holds one quantised depth.
    const uint64_t corner = t.patchY * w + t.patchX;
    const float flat = scan.points[3 * corner + 2];
    // The flat depth must be an exact multiple of quantum, so rounding flat / quantum and
    // multiplying back gives the same float.
    EXPECT_EQ(flat, std::round(flat / c.quantum) * c.quantum);
    for (uint64_t y = t.patchY; y < t.patchY + t.patchH; ++y)
      for (uint64_t x = t.patchX; x < t.patchX + t.patchW; ++x) ASSERT_EQ(scan.points[3 * (y * w + x) + 2], flat);
  }
}

// Equal config and second argument must give byte-identical points, and a different second
// argument must change them; memcmp compares 4 bytes per float.
TEST(EmuScene, DeterministicPerSeedAndFrame) {
  EmuSceneConfig c;
  EmuScan a, b, other;
  FillScene(c, 1, a);
  FillScene(c, 1, b);
  FillScene(c, 2, other);
  EXPECT_EQ(std::memcmp(a.points.data(), b.points.data(), a.points.size() * 4), 0);
  EXPECT_NE(std::memcmp(a.points.data(), other.points.data(), a.points.size() * 4), 0);
  // No NaN unless asked for.
  for (float v : a.points) ASSERT_FALSE(std::isnan(v));
}

TEST(EmuScene, StreamSkipsIdsAndPutsGarbageBetweenContainers) {
  EmuStreamPlan plan;
  plan.count = 4;
  plan.skipIds = {2};
  plan.garbage = {'x', 'G', 'N', 'D'};
  plan.faultOf = [](uint64_t id) { return id == 3 ? EmuFault::StandardCrc : EmuFault::None; };
  EmuSceneStream stream(plan);
  // With count 4 and id 2 skipped, counting continues past the skip until four ids are produced.
  EXPECT_EQ(stream.Ids(), (std::vector<uint64_t>{1, 3, 4, 5}));
  std::vector<uint8_t> unit;
  // Next takes a position in Ids(): position 0 yields container 1 alone, and position 1 yields the
  // garbage bytes followed by container 3.
  ASSERT_TRUE(stream.Next(0, unit));
  EXPECT_EQ(unit, stream.Container(1));
  ASSERT_TRUE(stream.Next(1, unit));
  ASSERT_EQ(unit.size(), 4 + stream.Container(3).size());
  EXPECT_EQ(std::vector<uint8_t>(unit.begin(), unit.begin() + 4), plan.garbage);
  // The StandardCrc fault for id 3 must change its bytes compared with the same plan without
  // faults.
  EXPECT_NE(stream.Container(3), [] {
    EmuStreamPlan clean;
    clean.count = 4;
    clean.skipIds = {2};
    return EmuSceneStream(clean).Container(3);
  }());
  // Position 4 is past the four ids, so Next reports false.
  EXPECT_FALSE(stream.Next(4, unit));
}
