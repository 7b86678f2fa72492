#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/NetnsGate.h"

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
