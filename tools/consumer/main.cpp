// A small GenTL consumer: loads a producer with dlopen, initialises it and
// prints the producer's identity and its interface list as any consumer
// sees them. It grows into the streaming demo.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include "api/GenTL.h"

namespace {

struct Api {
  PGCGetInfo GCGetInfo = nullptr;
  PGCGetLastError GCGetLastError = nullptr;
  PGCInitLib GCInitLib = nullptr;
  PGCCloseLib GCCloseLib = nullptr;
  PTLOpen TLOpen = nullptr;
  PTLClose TLClose = nullptr;
  PTLUpdateInterfaceList TLUpdateInterfaceList = nullptr;
  PTLGetNumInterfaces TLGetNumInterfaces = nullptr;
  PTLGetInterfaceID TLGetInterfaceID = nullptr;
  PTLGetInterfaceInfo TLGetInterfaceInfo = nullptr;

  bool Load(void* library) {
    bool complete = true;
    const auto resolve = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      if (function == nullptr) {
        std::fprintf(stderr, "the producer does not export %s\n", name);
        complete = false;
      }
    };
    resolve(GCGetInfo, "GCGetInfo");
    resolve(GCGetLastError, "GCGetLastError");
    resolve(GCInitLib, "GCInitLib");
    resolve(GCCloseLib, "GCCloseLib");
    resolve(TLOpen, "TLOpen");
    resolve(TLClose, "TLClose");
    resolve(TLUpdateInterfaceList, "TLUpdateInterfaceList");
    resolve(TLGetNumInterfaces, "TLGetNumInterfaces");
    resolve(TLGetInterfaceID, "TLGetInterfaceID");
    resolve(TLGetInterfaceInfo, "TLGetInterfaceInfo");
    return complete;
  }

  // Prints a failed call with the producer's own explanation.
  bool Check(GC_ERROR rc, const char* call) const {
    if (rc == GC_ERR_SUCCESS) return true;
    GC_ERROR code = rc;
    char text[1024] = {};
    size_t size = sizeof text;
    if (GCGetLastError(&code, text, &size) != GC_ERR_SUCCESS) text[0] = '\0';
    std::fprintf(stderr, "%s failed: %d %s\n", call, rc, text);
    return false;
  }

  std::string LibInfo(TL_INFO_CMD command) const {
    INFO_DATATYPE type = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    return Check(GCGetInfo(command, &type, text, &size), "GCGetInfo") ? text : "?";
  }

  std::string InterfaceInfo(TL_HANDLE tl, const char* id, INTERFACE_INFO_CMD command) const {
    INFO_DATATYPE type = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    return Check(TLGetInterfaceInfo(tl, id, command, &type, text, &size), "TLGetInterfaceInfo") ? text : "?";
  }
};

int Run(const Api& api) {
  if (!api.Check(api.GCInitLib(), "GCInitLib")) return 1;
  std::printf("Producer\n");
  std::printf("  vendor        %s\n", api.LibInfo(TL_INFO_VENDOR).c_str());
  std::printf("  model         %s\n", api.LibInfo(TL_INFO_MODEL).c_str());
  std::printf("  version       %s\n", api.LibInfo(TL_INFO_VERSION).c_str());
  std::printf("  TL type       %s\n", api.LibInfo(TL_INFO_TLTYPE).c_str());
  std::printf("  display name  %s\n", api.LibInfo(TL_INFO_DISPLAYNAME).c_str());
  std::printf("  file          %s\n", api.LibInfo(TL_INFO_PATHNAME).c_str());

  int result = 0;
  TL_HANDLE tl = nullptr;
  if (api.Check(api.TLOpen(&tl), "TLOpen")) {
    uint32_t count = 0;
    if (api.Check(api.TLUpdateInterfaceList(tl, nullptr, 1000), "TLUpdateInterfaceList") &&
        api.Check(api.TLGetNumInterfaces(tl, &count), "TLGetNumInterfaces")) {
      std::printf("Interfaces: %u\n", count);
      for (uint32_t i = 0; i < count; ++i) {
        char id[512] = {};
        size_t size = sizeof id;
        if (!api.Check(api.TLGetInterfaceID(tl, i, id, &size), "TLGetInterfaceID")) continue;
        std::printf("  [%u] %s  \"%s\"\n", i, id, api.InterfaceInfo(tl, id, INTERFACE_INFO_DISPLAYNAME).c_str());
      }
    } else {
      result = 1;
    }
    api.Check(api.TLClose(tl), "TLClose");
  } else {
    result = 1;
  }
  if (!api.Check(api.GCCloseLib(), "GCCloseLib")) result = 1;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "./QuelmarTL.cti";
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  Api api;
  const int result = api.Load(library) ? Run(api) : 1;
  dlclose(library);
  return result;
}
