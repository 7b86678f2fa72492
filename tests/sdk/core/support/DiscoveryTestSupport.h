#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/sensor-emulator/NetNamespace.h"

// Namespace tests need root: skipped with the reason elsewhere, failed in CI.
#define QTL_REQUIRE_NETNS()                                        \
    do {                                                           \
        const std::string why_ = NetNamespace::Unavailable();      \
        if (!why_.empty()) {                                       \
            if (IsContinuousIntegration())                         \
                FAIL() << why_;                                    \
            GTEST_SKIP() << why_;                                  \
        }                                                          \
    } while (0)

inline bool IsContinuousIntegration()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// Sends the SDK logger's lines to a scratch file for the object's lifetime.
class SdkLogCapture {
public:
    SdkLogCapture();
    ~SdkLogCapture();
    SdkLogCapture(const SdkLogCapture&) = delete;
    SdkLogCapture& operator=(const SdkLogCapture&) = delete;

    std::vector<std::string> Lines() const;
    // Lines that contain text.
    std::vector<std::string> Matching(const std::string& text) const;

private:
    std::string path_;
};

// Sets or clears an environment variable for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};
