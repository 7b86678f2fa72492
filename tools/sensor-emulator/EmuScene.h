#pragma once
// A synthetic 3D scene for the emulated sensor's scans: a sloped, noisy
// surface inside a working range, with the flaws the SDK's point-cloud
// filters exist for (invalid points, points outside the range, isolated
// spikes and small outlier clusters, a flat quantised patch, NaN coordinates
// on request). Deterministic for a seed and frame number. Made for sizes from
// 64 x 48 to 2048 x 1536 (any size of at least 1 x 1 works).
//
// And a stream of such scans for EmuTcpServer: Ids counting up from 1, with
// Id gaps, faulty containers and garbage between containers on request.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "tools/sensor-emulator/EmuFaults.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"
#include "tools/sensor-emulator/EmuTcpServer.h"

namespace Emu {

struct EmuSceneConfig {
  uint32_t width = 64;
  uint32_t height = 48;
  float zMin = 300.0f;         // working range in mm
  float zMax = 1200.0f;
  float slopeX = 0.25f;        // mm of z per pixel across the surface
  float slopeY = 0.1f;
  float pitch = 0.5f;          // mm between neighbouring points in x and y
  float noise = 0.4f;          // half-width of the uniform z noise in mm
  float invalidShare = 0.02f;  // points (0, 0, 0)
  float outsideShare = 0.01f;  // points beyond zMax
  float spikeShare = 0.002f;   // isolated points far off the surface
  uint32_t clusters = 2;       // small outlier clusters of clusterSide x clusterSide points
  uint32_t clusterSide = 3;
  bool flatPatch = true;       // a patch with z quantised to quantum
  float quantum = 1.0f;
  float nanShare = 0.0f;       // points with a NaN coordinate
  uint64_t seed = 1;
};

// What FillScene put where, for tests of the filters.
struct EmuSceneTruth {
  std::vector<uint64_t> invalid;   // pixel indices
  std::vector<uint64_t> outside;
  std::vector<uint64_t> spikes;
  std::vector<uint64_t> clustered;
  std::vector<uint64_t> nan;
  uint64_t patchX = 0, patchY = 0, patchW = 0, patchH = 0;
};

// Fills scan.width/height, points, intensity and confidence for one frame.
EmuSceneTruth FillScene(const EmuSceneConfig& config, uint64_t frame, EmuScan& scan);

struct EmuStreamPlan {
  EmuSceneConfig scene;
  uint64_t count = 10;              // containers sent (skipped Ids not counted); 0: endless
  std::set<uint64_t> skipIds;       // Ids never sent (an Id gap)
  std::function<EmuFault(uint64_t id)> faultOf;  // none: every container right
  std::vector<uint8_t> garbage;     // sent before every container but the first
  // Every frame shows the scene of frame 0 (only Id and timestamp change),
  // so long streams of large scans cost one scene.
  bool stillScene = false;
};

// The containers of the plan, in order, exactly as sent (without garbage).
class EmuSceneStream {
 public:
  explicit EmuSceneStream(EmuStreamPlan plan);
  // The unit the server sends as unit index (garbage included); false at the end.
  bool Next(uint64_t index, std::vector<uint8_t>& out) const;
  // The container with that Id as sent (built on demand, same bytes).
  std::vector<uint8_t> Container(uint64_t id) const;
  // The Id sent as unit index.
  uint64_t IdAt(uint64_t index) const;
  // The Ids in sending order (empty for an endless stream).
  std::vector<uint64_t> Ids() const;
  const EmuStreamPlan& Plan() const { return plan_; }
  // The stream for EmuTcpServer::SetGenerator; independent of this object.
  EmuTcpServer::Generator Generator() const;

 private:
  EmuStreamPlan plan_;
  std::shared_ptr<const EmuScan> still_;
};

}  // namespace Emu
