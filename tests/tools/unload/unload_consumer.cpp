// A GenTL consumer for the unload tests: loads the producer with dlopen,
// opens the sensor at ADDRESS by direct probe, streams a few scans and then
// abandons it in one of two ways (the demo consumer shows the orderly end):
//   unload  dlclose while streaming (nothing closed, no GCCloseLib), returns
//   exit    exit() while streaming (nothing closed, no GCCloseLib, no dlclose)
// Exit status 0 when every step it took succeeded. What the producer leaves
// behind shows in the leak report at exit of a sanitizer build.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/consumer/GenTLSession.h"

namespace {

using QtlConsumer::Api;
using QtlConsumer::Delivered;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PRODUCER.cti ADDRESS unload|exit\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[3];
  if (mode != "unload" && mode != "exit") return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 3;
  }
  if (!g_api.Load(library) || !g_api.Check(g_api.GCInitLib(), "GCInitLib")) return 3;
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
