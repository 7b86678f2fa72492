// A GenTL consumer for the unload tests: loads the producer with dlopen,
// opens the sensor at ADDRESS by direct probe, streams a few scans and then
// abandons it in one of two ways (the demo consumer shows the orderly end):
//   unload    dlclose while streaming (nothing closed, no GCCloseLib), returns
//   exit      exit() while streaming (nothing closed, no GCCloseLib, no dlclose)
// or ends it in order and looks at what the producer still holds:
//   closelib  closes everything and calls GCCloseLib, twice over (GCInitLib
//             again in between); after each GCCloseLib the open file
//             descriptors must be those from before GCInitLib (none of the
//             producer's, memory files of its rings included); then dlclose
// Exit status 0 when every step it took succeeded. What the producer leaves
// behind shows in the leak report at exit of a sanitizer build.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tools/consumer/GenTLSession.h"
#include "tools/consumer/ProcessDescriptors.h"

namespace {

using QtlConsumer::Api;
using QtlConsumer::Delivered;
using QtlConsumer::OpenDescriptors;
using QtlConsumer::Session;

constexpr int kScans = 3;
constexpr uint64_t kWaitMs = 30000;

// What a consumer abandons stays reachable: its own objects are not the
// producer's leaks.
Api g_api;
Session* g_session = nullptr;

bool OpenAndStream(TL_HANDLE tl, const std::string& address) {
  uint32_t count = 0;
  char id[512] = {};
  size_t size = sizeof id;
  if (!g_api.Check(g_api.TLUpdateInterfaceList(tl, nullptr, 1000), "TLUpdateInterfaceList") ||
      !g_api.Check(g_api.TLGetNumInterfaces(tl, &count), "TLGetNumInterfaces") || count == 0 ||
      !g_api.Check(g_api.TLGetInterfaceID(tl, 0, id, &size), "TLGetInterfaceID"))
    return false;
  g_session = new Session(g_api);
  uint32_t payload = 0;
  if (!g_session->Open(tl, id, address) || !g_session->ReadPayloadSize(payload) ||
      !g_session->OpenStream(3, payload) || !g_session->Start())
    return false;
  for (int n = 0; n < kScans; ++n) {
    Delivered d;
    if (!g_session->Next(kWaitMs, d) || d.incomplete || !g_session->Requeue(d.buffer)) return false;
  }
  return true;
}

// Prints the descriptors that differ; true when there are none.
bool SameDescriptors(const std::map<int, std::string>& before, const std::map<int, std::string>& after, int round) {
  bool same = true;
  for (const auto& [fd, target] : after) {
    const auto was = before.find(fd);
    if (was != before.end() && was->second == target) continue;
    std::fprintf(stderr, "after GCCloseLib %d: descriptor %d (%s) is open\n", round, fd, target.c_str());
    same = false;
  }
  for (const auto& [fd, target] : before) {
    if (after.count(fd) != 0) continue;
    std::fprintf(stderr, "after GCCloseLib %d: descriptor %d (%s) is gone\n", round, fd, target.c_str());
    same = false;
  }
  return same;
}

// Opens, streams and closes everything, then GCCloseLib, twice; the exit
// status.
int CloseLibTwice(const std::string& address) {
  const std::map<int, std::string> before = OpenDescriptors();
  for (int round = 1; round <= 2; ++round) {
    TL_HANDLE tl = nullptr;
    if (!g_api.Check(g_api.GCInitLib(), "GCInitLib") || !g_api.Check(g_api.TLOpen(&tl), "TLOpen")) return 3;
    if (!OpenAndStream(tl, address)) return 4;
    const bool closed = g_session->Close();
    delete g_session;
    g_session = nullptr;
    if (!closed || !g_api.Check(g_api.TLClose(tl), "TLClose") || !g_api.Check(g_api.GCCloseLib(), "GCCloseLib"))
      return 5;
    if (!SameDescriptors(before, OpenDescriptors(), round)) return 7;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PRODUCER.cti ADDRESS unload|exit|closelib\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[3];
  if (mode != "unload" && mode != "exit" && mode != "closelib") return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 3;
  }
  if (!g_api.Load(library)) return 3;
  if (mode == "closelib") {
    const int status = CloseLibTwice(argv[2]);
    if (status != 0) return status;
    if (dlclose(library) != 0) {
      std::fprintf(stderr, "dlclose: %s\n", dlerror());
      return 6;
    }
    return 0;
  }
  if (!g_api.Check(g_api.GCInitLib(), "GCInitLib")) return 3;
  TL_HANDLE tl = nullptr;
  if (!g_api.Check(g_api.TLOpen(&tl), "TLOpen")) return 3;
  if (!OpenAndStream(tl, argv[2])) return 4;

  if (mode == "exit") {
    std::fflush(stdout);
    std::exit(0);
  }
  if (dlclose(library) != 0) {
    std::fprintf(stderr, "dlclose: %s\n", dlerror());
    return 6;
  }
  return 0;
}
