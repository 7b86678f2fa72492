// A small shared library that reports the producer path helper's answer from
// inside a loaded object.
#include <cstring>
#include <string>

#include "core/Identifiers.h"

extern "C" __attribute__((visibility("default"))) void qtl_probe_path(char* out, size_t n) {
  const std::string p = GenTLCore::GetProducerPath();
  std::strncpy(out, p.c_str(), n - 1);
  out[n - 1] = '\0';
}
