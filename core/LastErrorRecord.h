// A GenTL error code and its text: the last error of one thread.
#pragma once

#include <cstdint>
#include <string>

namespace GenTLCore {

struct LastErrorRecord {
  int32_t code = 0;
  std::string text = "No Error";
};

}  // namespace GenTLCore
