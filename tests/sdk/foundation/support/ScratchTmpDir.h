#pragma once

#include <string>

// Points the process's temporary directory (TMPDIR) at a fresh scratch
// folder for the lifetime of the object, and removes it afterwards.
class ScratchTmpDir {
public:
    ScratchTmpDir();
    ~ScratchTmpDir();
    ScratchTmpDir(const ScratchTmpDir&) = delete;
    ScratchTmpDir& operator=(const ScratchTmpDir&) = delete;

    const std::string& Path() const { return path_; }
    // <tmp>/bruvik/quelmarsdk/
    std::string LogFolder() const { return path_ + "/bruvik/quelmarsdk/"; }

private:
    std::string path_;
    std::string oldTmp_;
    bool hadOldTmp_ = false;
};

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
