#pragma once
// Shared helpers of the scan pipeline tests: hand-made containers, a log
// capture and a scratch working directory.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/scan/GenDCScan.h"
#include "tests/sdk/stream/support/GenDCTestBytes.h"

namespace scan_test {

constexpr uint32_t kMono12 = 0x01100005;
constexpr uint32_t kConfidence16 = 0x011000C7;
constexpr uint32_t kCoord3D_ABC32f = 0x026000C0;
constexpr uint32_t kData8 = 0x01080116;
constexpr uint32_t kCrcChunkId = 0x43523332;

std::vector<uint8_t> Bytes(size_t count, uint8_t first);

// Parses the bytes in place and makes a scan of them; empty when they do not
// parse.
GenDCScanPtr MakeScan(std::vector<uint8_t> bytes, uint64_t epoch = 1);

// Routes the SDK log into a file for the object's life.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string Text() const;
    // Number of lines containing the text.
    size_t Count(const std::string& text) const;

private:
    std::string path_;
};

// Makes a fresh folder the working directory for the object's life.
class ScratchWorkDir {
public:
    ScratchWorkDir();
    ~ScratchWorkDir();
    const std::string& Path() const { return path_; }
    // Names of the files in it, sorted.
    std::vector<std::string> Files() const;

private:
    std::string path_;
    std::string old_;
};

}  // namespace scan_test
