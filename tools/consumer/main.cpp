// A small GenTL consumer: loads a producer with dlopen (the one named, or
// the first that the folders of GENICAM_GENTL64_PATH hold, as GenTL
// consumers find producers), initialises it and prints the producer's
// identity and its interface list as any consumer sees them; asked to, it
// lists the devices each interface discovers. Given a sensor's listed ID or
// its address it streams: it opens the sensor (by that ID, or by direct
// probe), reads the remote device's PayloadSize, announces buffers of that
// size, starts the stream and the device's acquisition by register, saves
// each scan as a .gendc file and prints frames per second. It uses the
// standard GenTL C functions only.

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "tools/consumer/GenTLSession.h"

namespace {

using QtlConsumer::Api;
using QtlConsumer::Delivered;
using QtlConsumer::ListedDevice;
using QtlConsumer::Session;

bool Save(const std::string& path, const void* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file != nullptr && std::fwrite(data, 1, size, file) == size;
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return ok;
}

struct Options {
  std::string producer;  // empty: found through GENICAM_GENTL64_PATH
  std::string address;   // stream from the sensor at this address (direct probe)
  std::string device;    // stream from the device listed with this ID
  bool list = false;     // list the devices each interface discovers
  uint32_t scans = 10;
  uint32_t buffers = 4;
  std::string out = "scans";
  uint64_t waitMs = 10000;  // for each scan
};

void Usage() {
  std::fprintf(stderr,
               "usage: qtl-consumer [options] [PRODUCER.cti]\n"
               "Without PRODUCER.cti: the first .cti file in the folders that GENICAM_GENTL64_PATH\n"
               "names (separated by ':').\n"
               "  --list         list the devices that each interface discovers\n"
               "  --device ID    stream from the device listed with ID (as --list shows it)\n"
               "  --ip ADDRESS   stream from the sensor at ADDRESS (opened by direct probe)\n"
               "  --scans N      scans to stream (10)\n"
               "  --buffers N    buffers to announce (4)\n"
               "  --out DIR      where the scans are saved as .gendc files (scans)\n"
               "  --wait-ms MS   longest wait for one scan (10000)\n");
}

bool ParseCount(const char* text, uint64_t& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return *end == '\0';
}

bool Parse(int argc, char** argv, Options& options) {
  bool producerGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    uint64_t number = 0;
    if (arg == "--list") {
      options.list = true;
      continue;
    } else if (arg == "--device" && value) {
      options.device = value;
    } else if (arg == "--ip" && value) {
      options.address = value;
    } else if (arg == "--scans" && ParseCount(value, number) && number >= 1 && number <= 1000000) {
      options.scans = static_cast<uint32_t>(number);
    } else if (arg == "--buffers" && ParseCount(value, number) && number >= 1 && number <= 64) {
      options.buffers = static_cast<uint32_t>(number);
    } else if (arg == "--out" && value) {
      options.out = value;
    } else if (arg == "--wait-ms" && ParseCount(value, number) && number >= 1) {
      options.waitMs = number;
    } else if (arg.rfind("--", 0) != 0 && !producerGiven) {
      options.producer = arg;
      producerGiven = true;
      continue;
    } else {
      return false;
    }
    ++i;
  }
  return options.address.empty() || options.device.empty();
}

// The .cti files of the folders GENICAM_GENTL64_PATH names, in its order
// and by name within a folder.
std::vector<std::string> ProducersOnGenTLPath() {
  std::vector<std::string> found;
  const char* path = std::getenv("GENICAM_GENTL64_PATH");
  if (path == nullptr) return found;
  std::istringstream folders(path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    std::error_code error;
    std::vector<std::string> here;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() == ".cti" && entry.is_regular_file(error)) here.push_back(entry.path().string());
    }
    std::sort(here.begin(), here.end());
    found.insert(found.end(), here.begin(), here.end());
  }
  return found;
}

// The producer named on the command line, else the first on the GenTL
// path; empty (with the reason printed) when there is none.
std::string FindProducer(const Options& options) {
  if (!options.producer.empty()) return options.producer;
  const std::vector<std::string> found = ProducersOnGenTLPath();
  if (found.empty()) {
    const char* path = std::getenv("GENICAM_GENTL64_PATH");
    std::fprintf(stderr, "no producer named, and %s\n",
                 path == nullptr ? "GENICAM_GENTL64_PATH is not set"
                                 : ("no .cti file in the folders of GENICAM_GENTL64_PATH=" + std::string(path)).c_str());
    return {};
  }
  std::printf("Producer found through GENICAM_GENTL64_PATH: %s\n", found.front().c_str());
  for (size_t i = 1; i < found.size(); ++i) std::printf("  also there (name it to use it): %s\n", found[i].c_str());
  return found.front();
}

// Streams the scans from the session's open device and saves each; false
// when anything failed.
bool Stream(const Api& api, const Options& options, Session& session) {
  std::printf("Device %s\n", api.DeviceInfo(session.Device(), DEVICE_INFO_ID).c_str());
  std::printf("  model         %s\n", api.DeviceInfo(session.Device(), DEVICE_INFO_MODEL).c_str());
  std::printf("  serial number %s\n", api.DeviceInfo(session.Device(), DEVICE_INFO_SERIAL_NUMBER).c_str());
  uint32_t payload = 0;
  if (!session.ReadPayloadSize(payload)) return false;
  std::printf("  PayloadSize   %u bytes\n", payload);
  if (payload == 0) {
    std::fprintf(stderr, "the sensor reports a PayloadSize of 0\n");
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(options.out, error);
  if (error) {
    std::fprintf(stderr, "cannot create %s: %s\n", options.out.c_str(), error.message().c_str());
    return false;
  }
  if (!session.OpenStream(options.buffers, payload) || !session.Start()) return false;

  using Clock = std::chrono::steady_clock;
  Clock::time_point first, last;
  uint64_t bytes = 0;
  uint32_t incomplete = 0;
  for (uint32_t n = 0; n < options.scans; ++n) {
    Delivered d;
    if (!session.Next(options.waitMs, d)) return false;
    last = Clock::now();
    if (n == 0) first = last;
    if (d.incomplete || d.base == nullptr || d.filled < 4 || std::memcmp(d.base, "GNDC", 4) != 0) {
      ++incomplete;
      std::printf("  scan %u: Id %" PRIu64 " incomplete (%zu bytes), not saved\n", n + 1, d.frameId, d.filled);
    } else {
      char name[64];
      std::snprintf(name, sizeof name, "scan-%04u.gendc", n + 1);
      const std::string path = (std::filesystem::path(options.out) / name).string();
      if (!Save(path, d.base, d.filled)) return false;
      bytes += d.filled;
      std::printf("  scan %u: Id %" PRIu64 ", %zu bytes -> %s\n", n + 1, d.frameId, d.filled, path.c_str());
    }
    if (!session.Requeue(d.buffer)) return false;
  }
  const double seconds = std::chrono::duration<double>(last - first).count();
  std::printf("Streamed %u scans (%u incomplete), %.1f MB\n", options.scans, incomplete, bytes / 1e6);
  if (options.scans > 1 && seconds > 0)
    std::printf("Frames per second: %.2f (%.1f MB/s)\n", (options.scans - 1) / seconds,
                bytes / 1e6 * (options.scans - 1) / options.scans / seconds);
  const bool closed = session.Close();
  return closed && incomplete == 0;
}

// Lists the devices of each interface (with --list) and streams from the
// one listed as options.device, on the first interface that lists it.
int ListAndStream(const Api& api, const Options& options, TL_HANDLE tl, uint32_t interfaces) {
  for (uint32_t i = 0; i < interfaces; ++i) {
    char id[512] = {};
    size_t size = sizeof id;
    if (!api.Check(api.TLGetInterfaceID(tl, i, id, &size), "TLGetInterfaceID")) return 1;
    Session session(api);
    std::vector<ListedDevice> devices;
    if (!session.OpenInterface(tl, id) || !session.UpdateDeviceList(devices)) return 1;
    bool listed = false;
    if (options.list) std::printf("Devices on %s: %zu\n", id, devices.size());
    for (const ListedDevice& d : devices) {
      if (options.list)
        std::printf("  %s  model %s, serial number %s, name \"%s\", %s\n", d.id.c_str(), d.model.c_str(),
                    d.serialNumber.c_str(), d.userDefinedName.c_str(), d.access.c_str());
      listed = listed || d.id == options.device;
    }
    if (listed) return session.OpenDevice(options.device) && Stream(api, options, session) ? 0 : 1;
  }
  if (options.device.empty()) return 0;
  std::fprintf(stderr, "no interface lists the device %s\n", options.device.c_str());
  return 1;
}

int Run(const Api& api, const Options& options) {
  if (!api.Check(api.GCInitLib(), "GCInitLib")) return 1;
  std::printf("Producer\n");
  std::printf("  vendor        %s\n", api.LibInfo(TL_INFO_VENDOR).c_str());
  std::printf("  model         %s\n", api.LibInfo(TL_INFO_MODEL).c_str());
  std::printf("  version       %s\n", api.LibInfo(TL_INFO_VERSION).c_str());
  std::printf("  TL type       %s\n", api.LibInfo(TL_INFO_TLTYPE).c_str());
  std::printf("  display name  %s\n", api.LibInfo(TL_INFO_DISPLAYNAME).c_str());
  std::printf("  file          %s\n", api.LibInfo(TL_INFO_PATHNAME).c_str());

  int result = 0;
  TL_HANDLE tl = nullptr;
  if (api.Check(api.TLOpen(&tl), "TLOpen")) {
    uint32_t count = 0;
    std::string firstInterface;
    if (api.Check(api.TLUpdateInterfaceList(tl, nullptr, 1000), "TLUpdateInterfaceList") &&
        api.Check(api.TLGetNumInterfaces(tl, &count), "TLGetNumInterfaces")) {
      std::printf("Interfaces: %u\n", count);
      for (uint32_t i = 0; i < count; ++i) {
        char id[512] = {};
        size_t size = sizeof id;
        if (!api.Check(api.TLGetInterfaceID(tl, i, id, &size), "TLGetInterfaceID")) continue;
        if (firstInterface.empty()) firstInterface = id;
        std::printf("  [%u] %s  \"%s\"\n", i, id, api.InterfaceInfo(tl, id, INTERFACE_INFO_DISPLAYNAME).c_str());
      }
    } else {
      result = 1;
    }
    if (result == 0 && !options.address.empty()) {
      Session session(api);
      if (firstInterface.empty()) {
        std::fprintf(stderr, "no interface to open the sensor on\n");
        result = 1;
      } else if (!session.Open(tl, firstInterface, options.address) || !Stream(api, options, session)) {
        result = 1;
      }
    }
    if (result == 0 && (options.list || !options.device.empty())) result = ListAndStream(api, options, tl, count);
    api.Check(api.TLClose(tl), "TLClose");
  } else {
    result = 1;
  }
  if (!api.Check(api.GCCloseLib(), "GCCloseLib")) result = 1;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    Usage();
    return 2;
  }
  const std::string producer = FindProducer(options);
  if (producer.empty()) return 1;
  // A bare file name would make dlopen search the library path instead.
  const std::string loadable = producer.find('/') == std::string::npos ? "./" + producer : producer;
  void* library = dlopen(loadable.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", producer.c_str(), dlerror());
    return 1;
  }
  Api api;
  const int result = api.Load(library) ? Run(api, options) : 1;
  dlclose(library);
  return result;
}
