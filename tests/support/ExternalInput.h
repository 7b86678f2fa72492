#pragma once
// Tests that read something from outside the repository (the GenApi schema
// in the team's shared folder, the system's locale sources) use this rule:
// when the input is missing the test is skipped with one line that says what
// is missing and where to put it, except under CI=true, where a missing input
// fails the test, so that such a check can never go silent in CI.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace QtlTestExternal {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

inline bool IsReadableFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace QtlTestExternal

// Skips the running test (fails it under CI=true) unless `present` holds;
// `message` is streamed into the one line printed.
#define QTL_REQUIRE_EXTERNAL_INPUT(present, message)                                   \
  do {                                                                                 \
    if (!(present)) {                                                                  \
      if (::QtlTestExternal::InCi()) {                                                 \
        GTEST_FAIL() << "missing under CI=true: " << message;                          \
      } else {                                                                         \
        GTEST_SKIP() << message;                                                       \
      }                                                                                \
    }                                                                                  \
  } while (false)
