// A tiny GenTL consumer: loads QuelmarTL.cti with dlopen and prints what the
// library answers. It grows into the streaming demo.
#include <dlfcn.h>
#include <cstdint>
#include <cstdio>
#include <string>

#include "api/GenTL.h"

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "./QuelmarTL.cti";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  std::printf("loaded %s\n", path.c_str());
  auto init = reinterpret_cast<PGCInitLib>(dlsym(lib, "GCInitLib"));
  auto close = reinterpret_cast<PGCCloseLib>(dlsym(lib, "GCCloseLib"));
  if (!init || !close) {
    std::printf("GCInitLib/GCCloseLib not exported yet\n");
  } else {
    std::printf("GCInitLib -> %d\n", init());
    std::printf("GCCloseLib -> %d\n", close());
  }
  dlclose(lib);
  return 0;
}
