/*
 * Builds the identifier strings for the system, interface, device, stream, buffer, remote-port and
 * event modules from the branding's ID prefix, and lets the branding supply its own device and
 * stream IDs when they are non-empty. It also finds the shared object that holds this code, builds
 * local URLs and parses direct-probe IDs. The direct-probe marker is read from the branding once;
 * every other branding value is asked for on each call.
 */
#include "core/Identifiers.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "api/GenTL.h"
#include "core/BrandingControl.h"

namespace GenTLCore {

namespace {

// An address inside this shared object (internal linkage: never interposed).
void AnchorInThisObject() {}

// Lower-case hex with no "0x" prefix, as the local URL uses it; 32 bytes hold the 16 digits of any
// 64-bit value.
std::string Hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

// The marker is read from the branding on the first call only and kept for the life of the
// process, so a later change in the branding is not seen here.
char DirectProbeMarkerForTest() {
  static const char marker = GetBranding()->GetDirectProbeMarker();
  return marker;
}

char DirectProbeMarkerForSplit() {
  static const char marker = GetBranding()->GetDirectProbeMarker();
  return marker;
}

}  // namespace

std::string GetProducerPath() {
  Dl_info info{};
  // dladdr names the object that contains the given address; anchoring on a function of this
  // object gives the library's file rather than the executable's.
  if (dladdr(reinterpret_cast<void*>(&AnchorInThisObject), &info) == 0 || !info.dli_fname)
    return {};
  char resolved[PATH_MAX + 1];
  // realpath resolves symbolic links and relative parts; when it fails, the name as the loader
  // recorded it is returned.
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

std::string GetFileNameFromPath(const std::string& path) {
  const size_t pos = path.find_last_of("/\\");
  if (pos == std::string::npos) return path;
  return path.substr(pos + 1);
}

bool IsLittleEndianHost() { return true; }

std::string MakeSystemId() { return GetBranding()->GetIdPrefix() + "_SYSTEM"; }

std::string MakeInterfaceId(const std::string& interfaceId) {
  return GetBranding()->GetIdPrefix() + "_ITF_" + interfaceId;
}

std::string MakeDeviceId(const std::string& deviceId, const std::string& vendor,
                         const std::string& model) {
  GenTLBranding* b = GetBranding();
  std::string id = b->GetDevicePortId(deviceId, vendor, model);
  // A non-empty ID from the branding wins; otherwise deviceId "7" gives "<prefix>_DEV_7".
  if (!id.empty()) return id;
  return b->GetIdPrefix() + "_DEV_" + deviceId;
}

std::string MakeStreamId(const std::string& streamName, const std::string& streamIndex) {
  GenTLBranding* b = GetBranding();
  std::string id = b->GetStreamPortId(streamName, streamIndex);
  if (!id.empty()) return id;
  // Index and name follow "_STM" with no separator before the index: index "0" and name "cam" give
  // "<prefix>_STM0_cam".
  return b->GetIdPrefix() + "_STM" + streamIndex + "_" + streamName;
}

std::string MakeBufferId(const std::string& streamName, const std::string& streamIndex,
                         uint64_t bufferNumber) {
  // Buffer 5 gets its stream's ID plus "_BUF5", so buffer IDs follow any branding override of the
  // stream ID.
  return MakeStreamId(streamName, streamIndex) + "_BUF" + std::to_string(bufferNumber);
}

std::string MakeRemoteDevicePortId(const std::string& deviceId) {
  return GetBranding()->GetIdPrefix() + "_RMT_" + deviceId;
}

std::string MakeEventId(int32_t eventType) {
  const char* word;
  switch (eventType) {
    case EVENT_ERROR: word = "err"; break;
    case EVENT_NEW_BUFFER: word = "newbuf"; break;
    case EVENT_FEATURE_INVALIDATE: word = "ftrinv"; break;
    case EVENT_FEATURE_CHANGE: word = "ftrchn"; break;
    case EVENT_REMOTE_DEVICE: word = "rmtdev"; break;
    case EVENT_MODULE: word = "mod"; break;
    default: word = "unknown"; break;
  }
  // No separator comes before the word: EVENT_NEW_BUFFER gives "<prefix>_EVTnewbuf", and an
  // unlisted type gives "<prefix>_EVTunknown".
  return GetBranding()->GetIdPrefix() + "_EVT" + word;
}

std::string MakeLocalUrl(const std::string& fileName, const std::string& xml, uint64_t address) {
  // Only the byte length of the XML is used: file "a.xml" at 0x1000 with 300 bytes gives
  // "local:a.xml;1000;12c".
  return "local:" + fileName + ";" + Hex(address) + ";" + Hex(xml.size());
}

bool IsDirectProbeId(const std::string& id) {
  return !id.empty() && id[0] == DirectProbeMarkerForTest();
}

void SplitDirectProbeId(const std::string& id, std::string& key, std::string& value) {
  key.clear();
  value.clear();
  const char marker = DirectProbeMarkerForSplit();
  if (id.empty() || id[0] != marker) return;
  const size_t pos = id.find(marker, 1);
  if (pos == std::string::npos) return;
  key = id.substr(1, pos - 1);
  value = id.substr(pos + 1);
}

std::string ToLower(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void SleepMs(int32_t milliseconds) {
  if (milliseconds <= 0) return;
  constexpr int32_t kMax = 4294967;  // the largest that fits a 32-bit microsecond count
  const uint32_t ms = static_cast<uint32_t>(milliseconds > kMax ? kMax : milliseconds);
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep stores the time still left in `left`, so after a signal the wait resumes only for
  // that remainder; any other error ends the sleep.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace GenTLCore
