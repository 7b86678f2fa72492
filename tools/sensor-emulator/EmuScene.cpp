/*
 * FillScene builds one frame's surface pixel by pixel, then places its flaws through one taken map
 * so that no pixel gets two flaws. The flat patch is marked first, then clusters, invalid,
 * outside, spike and NaN points follow in that order, and every placement is recorded in the
 * returned truth. All random draws come from one generator seeded by the config seed and the
 * frame, in a fixed order, so a seed and frame always give the same scan. EmuSceneStream turns a
 * plan into numbered containers built by EmuGenDCBuilder, with faults, Id gaps and garbage added.
 * It hands the server a generator that holds its own copy of the stream.
 */
#include "tools/sensor-emulator/EmuScene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace Emu {

namespace {

// Pixel indices without repeats, drawn from those not yet taken.
std::vector<uint64_t> Pick(std::mt19937_64& rng, uint64_t pixels, float share, std::vector<bool>& taken) {
  std::vector<uint64_t> out;
  // Wants the rounded share of all pixels; for example, 3072 pixels at 0.02 want 61. Tries stop at
  // 20 per wanted pixel, so fewer come back when few pixels are free.
  const uint64_t want = static_cast<uint64_t>(std::llround(static_cast<double>(pixels) * share));
  // pixels is at least 1 here, because FillScene forces both sides to at least 1.
  std::uniform_int_distribution<uint64_t> any(0, pixels - 1);
  for (uint64_t tries = 0; out.size() < want && tries < want * 20; ++tries) {
    const uint64_t i = any(rng);
    if (taken[i]) continue;
    taken[i] = true;
    out.push_back(i);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

EmuSceneTruth FillScene(const EmuSceneConfig& c, uint64_t frame, EmuScan& scan) {
  const uint32_t w = std::max<uint32_t>(c.width, 1);
  const uint32_t h = std::max<uint32_t>(c.height, 1);
  const uint64_t pixels = static_cast<uint64_t>(w) * h;
  scan.width = w;
  scan.height = h;
  scan.points.resize(3 * pixels);
  scan.intensity.resize(pixels);
  scan.confidence.resize(pixels);
  // Seed and frame are combined into one generator seed, so frames differ from each other yet each
  // one can be repeated.
  std::mt19937_64 rng(c.seed * 0x9E3779B97F4A7C15ULL + frame);
  std::uniform_real_distribution<float> noise(-c.noise, c.noise);
  EmuSceneTruth truth;

  // The surface stays inside the working range, away from its ends.
  const float span = c.zMax - c.zMin;
  const float z0 = c.zMin + 0.3f * span;
  const float zTop = c.zMin + 0.8f * span;
  // For 64 x 48 the patch is 8 x 6 pixels with its corner at (32, 24).
  truth.patchW = std::max<uint64_t>(w / 8, 1);
  truth.patchH = std::max<uint64_t>(h / 8, 1);
  truth.patchX = w / 2;
  truth.patchY = h / 2;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint64_t i = static_cast<uint64_t>(y) * w + x;
      // Example with the default range: z0 is 570 and zTop is 1020, so a slope reaching 1100 maps
      // to 570 + fmod(530, 450) = 650. Noise is added after the wrap and can push z slightly past
      // zTop.
      float z = z0 + c.slopeX * static_cast<float>(x) + c.slopeY * static_cast<float>(y);
      // Wrap a long slope back into the range.
      if (z > zTop) z = z0 + std::fmod(z - z0, zTop - z0);
      const bool inPatch = c.flatPatch && x >= truth.patchX && x < truth.patchX + truth.patchW &&
                           y >= truth.patchY && y < truth.patchY + truth.patchH;
      // The whole patch takes one value, z0 rounded to a multiple of quantum. No noise is drawn
      // for patch pixels, which changes the draw sequence for the pixels after them.
      if (inPatch)
        z = std::round(z0 / c.quantum) * c.quantum;
      else
        z += noise(rng);
      scan.points[3 * i + 0] = (static_cast<float>(x) - static_cast<float>(w) / 2) * c.pitch;
      scan.points[3 * i + 1] = (static_cast<float>(y) - static_cast<float>(h) / 2) * c.pitch;
      scan.points[3 * i + 2] = z;
      // Intensity changes with the frame and stays within 12 bits; every confidence starts full.
      scan.intensity[i] = static_cast<uint16_t>((x * 13 + y * 7 + frame) & 0x0FFF);
      scan.confidence[i] = 0xFFFF;
    }
  }

  std::vector<bool> taken(pixels, false);
  // Keep the flat patch clean.
  if (c.flatPatch)
    for (uint64_t y = truth.patchY; y < truth.patchY + truth.patchH; ++y)
      for (uint64_t x = truth.patchX; x < truth.patchX + truth.patchW; ++x) taken[y * w + x] = true;

  // Clusters first: they need room around them.
  std::uniform_int_distribution<uint32_t> cx(0, w > c.clusterSide ? w - c.clusterSide : 0);
  // When the cluster is as wide or as tall as the image, the start is 0 and the cluster is clipped
  // at the edge.
  std::uniform_int_distribution<uint32_t> cy(0, h > c.clusterSide ? h - c.clusterSide : 0);
  // Each cluster gets up to 50 random positions. A position is rejected if its square plus a
  // one-pixel margin touches a taken pixel; after 50 rejections that cluster is left out.
  for (uint32_t k = 0; k < c.clusters && c.clusterSide > 0; ++k) {
    for (int tries = 0; tries < 50; ++tries) {
      const uint32_t x0 = cx(rng), y0 = cy(rng);
      bool free = true;
      // One free pixel of margin, so a cluster stays apart from the rest.
      for (int64_t y = int64_t{y0} - 1; free && y <= int64_t{y0} + c.clusterSide; ++y)
        for (int64_t x = int64_t{x0} - 1; free && x <= int64_t{x0} + c.clusterSide; ++x)
          if (x >= 0 && y >= 0 && x < w && y < h && taken[static_cast<uint64_t>(y) * w + x]) free = false;
      if (!free) continue;
      const float lift = 0.1f * span;
      for (uint32_t y = y0; y < y0 + c.clusterSide && y < h; ++y)
        for (uint32_t x = x0; x < x0 + c.clusterSide && x < w; ++x) {
          const uint64_t i = static_cast<uint64_t>(y) * w + x;
          taken[i] = true;
          // A cluster is lowered by a tenth of the span, which sets it apart from the surface
          // around it.
          scan.points[3 * i + 2] -= lift;
          truth.clustered.push_back(i);
        }
      break;
    }
  }
  // Clusters are recorded in placement order, so they are sorted to match the ascending lists Pick
  // returns.
  std::sort(truth.clustered.begin(), truth.clustered.end());

  // Each Pick marks its pixels taken, so later categories avoid earlier ones. Invalid points also
  // get confidence 0.
  truth.invalid = Pick(rng, pixels, c.invalidShare, taken);
  for (uint64_t i : truth.invalid) {
    scan.points[3 * i] = scan.points[3 * i + 1] = scan.points[3 * i + 2] = 0.0f;
    scan.confidence[i] = 0;
  }
  truth.outside = Pick(rng, pixels, c.outsideShare, taken);
  // Outside points sit 5% of the span past zMax, plus noise.
  for (uint64_t i : truth.outside) scan.points[3 * i + 2] = c.zMax + 0.05f * span + noise(rng);
  truth.spikes = Pick(rng, pixels, c.spikeShare, taken);
  // Spikes at even indices move down by 15% of the span; spikes at odd indices move up.
  for (uint64_t i : truth.spikes) scan.points[3 * i + 2] += (i % 2 ? 0.15f : -0.15f) * span;
  truth.nan = Pick(rng, pixels, c.nanShare, taken);
  // i % 3 picks which of the three coordinates becomes NaN.
  for (uint64_t i : truth.nan) scan.points[3 * i + (i % 3)] = std::numeric_limits<float>::quiet_NaN();
  return truth;
}

EmuSceneStream::EmuSceneStream(EmuStreamPlan plan) : plan_(std::move(plan)) {
  // A still scene is filled once here; copies of this stream share it read-only.
  if (plan_.stillScene) {
    auto scan = std::make_shared<EmuScan>();
    FillScene(plan_.scene, 0, *scan);
    still_ = std::move(scan);
  }
}

uint64_t EmuSceneStream::IdAt(uint64_t index) const {
  // skipIds is a std::set, so it is walked in ascending order, and each skipped Id at or below the
  // running candidate raises it by one. Example: skips {2, 3} give indices 0, 1, 2 the Ids 1, 4,
  // 5.
  uint64_t id = index + 1;
  for (uint64_t skipped : plan_.skipIds)  // ascending
    if (skipped <= id) ++id;
  return id;
}

std::vector<uint64_t> EmuSceneStream::Ids() const {
  std::vector<uint64_t> ids;
  for (uint64_t i = 0; i < plan_.count; ++i) ids.push_back(IdAt(i));
  return ids;
}

std::vector<uint8_t> EmuSceneStream::Container(uint64_t id) const {
  EmuScan scan;
  if (still_) {
    scan = *still_;
  } else {
    // The frame number is the Id, not the unit index, so a container's scene depends only on its
    // Id.
    FillScene(plan_.scene, id, scan);
  }
  scan.id = id;
  scan.timestampNs = id * 1000000ULL;
  scan.overtriggerCount = 0;
  std::vector<uint8_t> bytes = EmuGenDCBuilder::Build(scan);
  // Any fault is applied to the finished, already sealed bytes.
  if (plan_.faultOf) ApplyFault(bytes, plan_.faultOf(id));
  return bytes;
}

bool EmuSceneStream::Next(uint64_t index, std::vector<uint8_t>& out) const {
  // A count of 0 never ends; otherwise any index at or past count ends the stream.
  if (plan_.count != 0 && index >= plan_.count) return false;
  out.clear();
  // Garbage goes only before the second and later units.
  if (index > 0) out = plan_.garbage;
  const auto container = Container(IdAt(index));
  out.insert(out.end(), container.begin(), container.end());
  return true;
}

EmuTcpServer::Generator EmuSceneStream::Generator() const {
  // A copy of its own (the scene is shared): the server may call it after
  // this object is gone.
  auto copy = std::make_shared<EmuSceneStream>(*this);
  // The lambda owns the shared copy, so every copy of the returned function drives the same stream
  // object.
  return [copy](uint64_t index, std::vector<uint8_t>& out) { return copy->Next(index, out); };
}

}  // namespace Emu
