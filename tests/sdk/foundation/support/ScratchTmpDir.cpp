/*
 * Creates a unique scratch directory under the system temp path with mkdtemp and points TMPDIR at
 * it for the object's lifetime. The destructor restores or unsets the previous TMPDIR, then
 * deletes the tree. Two helpers read and write whole files in binary mode.
 */
#include "ScratchTmpDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

ScratchTmpDir::ScratchTmpDir()
{
    if (const char* old = std::getenv("TMPDIR")) {
        hadOldTmp_ = true;
        oldTmp_ = old;
    }
    std::string base = std::filesystem::temp_directory_path().string() + "/qtl-scratch-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // path.
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
    setenv("TMPDIR", path_.c_str(), 1);
}

ScratchTmpDir::~ScratchTmpDir()
{
    if (hadOldTmp_)
        setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
        unsetenv("TMPDIR");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}
