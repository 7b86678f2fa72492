/*
 * Implements the scan test helpers: byte patterns, scans parsed from hand-made container bytes, a
 * capture of the SDK log into a temporary file, and a temporary working directory. MakeTemp
 * creates both temporaries. LogCapture and ScratchWorkDir set them up in their constructors and
 * remove them in their destructors, so each test's files go away with the helper object.
 */
#include "ScanTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "sdk/foundation/SdkLogger.h"
#include "sdk/stream/GenDCContainer.h"

namespace fs = std::filesystem;

namespace scan_test {

std::vector<uint8_t> Bytes(size_t count, uint8_t first) {
    std::vector<uint8_t> b(count);
    // The value wraps modulo 256, so Bytes(3, 254) gives 254, 255, 0.
    for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

GenDCScanPtr MakeScan(std::vector<uint8_t> bytes, uint64_t epoch) {
    // The bytes move into a shared vector first so the scan can keep them alive, and parsing with
    // copy false leaves the components pointing into that same storage.
    auto shared = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    GenDCContainer parser;
    if (!parser.SetData(shared->data(), shared->size(), false)) return {};
    return std::make_shared<GenDCScan>(shared, parser.GetComponents(), epoch);
}

static std::string MakeTemp(const char* stem, bool directory) {
    // mkstemp and mkdtemp overwrite the trailing six X characters in place, so the pattern is
    // copied into a writable, null-terminated buffer.
    std::string pattern = (fs::temp_directory_path() / stem).string() + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (directory) {
        if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    } else {
        const int fd = mkstemp(buf.data());
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        // Only the unique name is needed; the logger opens the file by path afterwards.
        close(fd);
    }
    return buf.data();
}

LogCapture::LogCapture() : path_(MakeTemp("qtl_scan_log_", false)) {
    SdkLogger::Instance().SetLevel(SdkLogger::LevelDebug);
    if (!SdkLogger::Instance().OpenLogFile(path_)) throw std::runtime_error("cannot open the log file");
}

LogCapture::~LogCapture() {
    SdkLogger::Instance().CloseLogFile();
    std::remove(path_.c_str());
}

std::string LogCapture::Text() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t LogCapture::Count(const std::string& text) const {
    std::istringstream in(Text());
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

ScratchWorkDir::ScratchWorkDir() : path_(MakeTemp("qtl_scan_wd_", true)), old_(fs::current_path().string()) {
    fs::current_path(path_);
}

ScratchWorkDir::~ScratchWorkDir() {
    std::error_code ec;
    // The error_code overloads keep the destructor from throwing when the old directory or the
    // scratch one can no longer be reached.
    fs::current_path(old_, ec);
    fs::remove_all(path_, ec);
}

std::vector<std::string> ScratchWorkDir::Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace scan_test
