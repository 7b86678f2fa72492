#pragma once
// What the latency and call-time benchmarks share: the producer loaded as a
// consumer loads it, a whole emulated sensor on a leased loopback address,
// a plain TCP connection to it, the send stamp of a received container read
// with the SDK's GenDC views, and percentiles of samples.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/stream/GenDCContainer.h"
#include "sdk/stream/GenDCLayout.h"
#include "tools/consumer/GenTLSession.h"
#include "tools/sensor-emulator/EmuWholeSensor.h"
#include "tools/sensor-emulator/LoopbackLease.h"

namespace QtlBench {

// The clock the emulator stamps its containers with.
inline uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The p-th percentile (0..100) of samples, nearest rank; 0 for none.
inline double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(samples.size()) + 0.999999);
  rank = std::clamp<size_t>(rank, 1, samples.size());
  return samples[rank - 1];
}

// The send stamp of a container: its timestamp chunk, else the first
// component's timestamp. False when the container does not parse.
inline bool SendStamp(const uint8_t* data, uint64_t size, uint64_t& ns) {
  GenDCContainer container;
  container.SetData(data, size, false);
  if (auto chunk = container.FindChunk(GenDCLayout::kChunkIdTimestamp); chunk && chunk->GetLength() >= 8) {
    ns = 0;
    for (int i = 0; i < 8; ++i) ns |= static_cast<uint64_t>(chunk->GetData()[i]) << (8 * i);
    return true;
  }
  const auto components = container.GetComponents();
  if (components.empty()) return false;
  ns = components.front()->GetTimestamp();
  return true;
}

// A whole sensor on a leased loopback address; rate 0 streams as fast as it
// can.
struct Sensor {
  LoopbackLease lease;
  std::unique_ptr<Emu::EmuWholeSensor> sensor;

  // rate: scans per second, 0 as fast as the emulator can.
  Sensor(uint32_t width, uint32_t height, double rate = 0) {
    if (!lease.Ok()) return;
    Emu::EmuWholeSensor::Config config;
    config.address = lease.Address();
    config.width = width;
    config.height = height;
    config.rate = rate;
    sensor = std::make_unique<Emu::EmuWholeSensor>(config);
    if (!sensor->Start()) {
      std::fprintf(stderr, "emulator: %s\n", sensor->GetError().c_str());
      sensor.reset();
    }
  }
  bool Ok() const { return sensor != nullptr; }
  const std::string& Address() const { return lease.Address(); }
};

inline int Connect(const std::string& address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The sensor's stream read without the producer: a control connection that
// starts the acquisition and the stream connection the containers come on.
struct PlainStream {
  int control = -1;
  int stream = -1;

  explicit PlainStream(Sensor& sensor) {
    if (ConnectBoth(sensor.Address()) && sensor.sensor->Emulator().Stream().WaitForClient(30000)) SendStart();
  }
  // A sensor in another process: its acquisition start stands for a stream
  // connection made before it, even one its server takes later.
  explicit PlainStream(const std::string& address) {
    if (ConnectBoth(address)) SendStart();
  }
  ~PlainStream() {
    if (control >= 0) close(control);
    if (stream >= 0) close(stream);
  }
  bool Ok() const { return control >= 0 && stream >= 0; }

  bool ConnectBoth(const std::string& address) {
    control = Connect(address, SensorEmulator::DefaultControlPort);
    stream = Connect(address, SensorEmulator::DefaultStreamPort);
    return control >= 0 && stream >= 0;
  }
  void SendStart() {
    const std::string start = "SetGenDCDataStream=1\rSetAcquisitionStart\r";
    if (send(control, start.data(), start.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(start.size())) {
      close(stream);
      stream = -1;
    }
  }

  // Receives exactly size bytes into into.
  bool ReceiveAll(uint8_t* into, uint64_t size) {
    uint64_t got = 0;
    while (got < size) {
      const ssize_t n = recv(stream, into + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<uint64_t>(n);
    }
    return true;
  }
};

// The producer a benchmark loads unless told otherwise: the build's
// QuelmarTL.cti, or the one the environment variable QTL_BENCH_CTI names (to
// set another build, such as one from before a change, against the same
// anchor).
inline const char* DefaultProducerPath() {
  const char* path = std::getenv("QTL_BENCH_CTI");
  return path != nullptr && *path != '\0' ? path : QTL_CTI_PATH;
}

// The producer, loaded as a consumer loads it: the one at path, by default
// DefaultProducerPath().
struct Producer {
  void* library = nullptr;
  QtlConsumer::Api api;
  TL_HANDLE tl = nullptr;
  std::string interfaceId;

  explicit Producer(const char* path = nullptr) {
    library = dlopen(path != nullptr ? path : DefaultProducerPath(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr || !api.Load(library) || api.GCInitLib() != GC_ERR_SUCCESS) return;
    char id[512] = {};
    size_t size = sizeof id;
    if (api.Check(api.TLOpen(&tl), "TLOpen") &&
        api.Check(api.TLUpdateInterfaceList(tl, nullptr, 1000), "TLUpdateInterfaceList") &&
        api.Check(api.TLGetInterfaceID(tl, 0, id, &size), "TLGetInterfaceID"))
      interfaceId = id;
  }
  ~Producer() {
    if (tl != nullptr) api.TLClose(tl);
    if (library != nullptr) {
      api.GCCloseLib();
      dlclose(library);
    }
  }
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;
  bool Ok() const { return !interfaceId.empty(); }
};

// The producers a benchmark weighs in one run, by label: the default one
// (DefaultProducerPath), and first, when the environment variable
// QTL_BENCH_BASELINE_CTI names one, an earlier build's (before and after in
// one run).
inline std::vector<std::pair<std::string, std::string>> ProducersToCompare() {
  std::vector<std::pair<std::string, std::string>> producers;
  if (const char* baseline = std::getenv("QTL_BENCH_BASELINE_CTI"); baseline != nullptr && *baseline != '\0')
    producers.emplace_back("baseline", baseline);
  producers.emplace_back(std::getenv("QTL_BENCH_CTI") != nullptr ? "QTL_BENCH_CTI" : "this build",
                         DefaultProducerPath());
  return producers;
}

}  // namespace QtlBench
