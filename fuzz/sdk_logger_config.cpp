// The SDK logger's debug configuration file (<tmp>/bruvik/quelmarsdk/
// QuelmarDebug.txt) is read from a shared temporary folder: any content, and
// any sensor address, must configure without fault, and a log file the text
// asks for may only be made inside the logger's own folder.
//
// Input: the configuration text; bytes after the first zero byte (if any)
// are the sensor address given to Configure. The run works in a private
// temporary folder (TMPDIR); the logger's standard output goes to /dev/null
// unless QTL_FUZZ_SHOW_LOG is set.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/foundation/SdkLogger.h"

namespace {

std::string g_root;    // TMPDIR of the run
std::string g_folder;  // the logger's folder in it

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

// The scratch folder goes at exit (a crash leaves it for inspection).
void RemoveScratch() {
  if (!g_root.empty()) nftw(g_root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char scratch[] = "/tmp/qtl_fuzz_logger_XXXXXX";
  if (mkdtemp(scratch) == nullptr) std::abort();
  g_root = scratch;
  std::atexit(RemoveScratch);
  setenv("TMPDIR", scratch, 1);
  g_folder = g_root + "/bruvik/quelmarsdk";
  if (std::getenv("QTL_FUZZ_SHOW_LOG") == nullptr) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
  }
  // The first run creates the folders and a default configuration.
  SdkLogger::Instance().Configure("first");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* zero = std::memchr(data, 0, size);
  const size_t textSize = zero != nullptr ? static_cast<const uint8_t*>(zero) - data : size;
  const std::string address = zero != nullptr ? std::string(text + textSize + 1, size - textSize - 1) : std::string();
  {
    const std::string config = g_folder + "/QuelmarDebug.txt";
    const int fd = open(config.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) std::abort();
    if (textSize > 0 && write(fd, text, textSize) != static_cast<ssize_t>(textSize)) std::abort();
    close(fd);
  }
  SdkLogger& logger = SdkLogger::Instance();
  logger.Configure(address.c_str());
  logger.LogInfo("fuzz line");
  logger.CloseLogFile();
  logger.SetTerminalOutput(false);

  // Nothing beside the logger's folder; only plain files inside it.
  const std::vector<std::string> top = Entries(g_root);
  if (top.size() != 1 || top[0] != "bruvik") std::abort();
  const std::vector<std::string> middle = Entries(g_root + "/bruvik");
  if (middle.size() != 1 || middle[0] != "quelmarsdk") std::abort();
  for (const std::string& name : Entries(g_folder)) {
    const std::string path = g_folder + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) std::abort();
    if (name != "QuelmarDebug.txt") unlink(path.c_str());
  }
  return 0;
}
