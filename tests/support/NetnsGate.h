#pragma once

// Gate for tests that run in network namespaces (tools/sensor-emulator/
// NetNamespace.h): without root or the "ip" tool they are skipped with the
// reason, and in CI (CI=true), where both must be there, they fail instead.
// Header-only, for any test folder.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tools/sensor-emulator/NetNamespace.h"

inline bool IsContinuousIntegration()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// Use at the start of a test body or SetUp.
#define QTL_REQUIRE_NETNS()                                   \
    do {                                                      \
        const std::string why_ = NetNamespace::Unavailable(); \
        if (!why_.empty()) {                                  \
            if (IsContinuousIntegration())                    \
                FAIL() << why_;                               \
            GTEST_SKIP() << why_;                             \
        }                                                     \
    } while (0)
