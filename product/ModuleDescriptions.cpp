// The description unit: builds the module descriptions once at load (after
// the product registration, which runs first among the product's load-time
// work) and keeps them, with their digests, until the library's exit steps
// destroy them.

#include "product/ModuleDescriptions.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>

namespace GenTLCore::Virel {

namespace {

constexpr char kSystemFileName[] = "bruvik_Virel_System_1_0_0_261002141028.xml";
constexpr char kInterfaceFileName[] = "bruvik_Virel_Interface_1_0_0_261002141028.xml";
constexpr char kLocalDeviceFileName[] = "bruvik_Virel_Localdevice_1_0_0_261002141028.xml";
constexpr char kDataStreamFileName[] = "bruvik_Virel_Datastream_1_0_0_261002141028.xml";
constexpr char kRemoteDeviceFileName[] = "bruvik_Virel_Remotedevice_1_0_0_261002141028.xml";
constexpr char kRemoteDeviceFilePrefix[] = "bruvik_Virel_Remotedevice_";

struct PublishedDescription {
  std::string text;
  Sha1Digest digest{};
};

PublishedDescription Publish(void (*build)(std::string&)) {
  PublishedDescription published;
  if (build != nullptr) build(published.text);
  published.digest = ComputeSha1(published.text);
  return published;
}

// Built in this order at load; each is destroyed by its own exit step, in
// reverse order, when the library goes.
const PublishedDescription g_system = Publish(BuildSystemDescription);
const PublishedDescription g_interface = Publish(BuildInterfaceDescription);
const PublishedDescription g_localDevice = Publish(BuildLocalDeviceDescription);
const PublishedDescription g_dataStream = Publish(BuildDataStreamDescription);
const PublishedDescription g_remoteDevice = Publish(BuildRemoteDeviceDescription);

std::atomic<bool> g_alive{false};

// Constructed after the texts, so destroyed before them: from then on the
// readers get empty texts instead of destroyed ones.
struct AliveMark {
  AliveMark() { g_alive.store(true, std::memory_order_release); }
  ~AliveMark() { g_alive.store(false, std::memory_order_release); }
} g_aliveMark;

const PublishedDescription* Find(ModuleDescription module) {
  if (!g_alive.load(std::memory_order_acquire)) return nullptr;
  switch (module) {
    case ModuleDescription::System:
      return &g_system;
    case ModuleDescription::Interface:
      return &g_interface;
    case ModuleDescription::LocalDevice:
      return &g_localDevice;
    case ModuleDescription::DataStream:
      return &g_dataStream;
    case ModuleDescription::RemoteDevice:
      return &g_remoteDevice;
  }
  return nullptr;
}

}  // namespace

Sha1Digest ComputeSha1(const std::string& text) {
  Sha1Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1 || size != digest.size()) {
    digest.fill(0);
  }
  return digest;
}

std::string GetDescription(ModuleDescription module) {
  const PublishedDescription* published = Find(module);
  return published == nullptr ? std::string() : published->text;
}

Sha1DigestList GetDescriptionSha1(ModuleDescription module) {
  const PublishedDescription* published = Find(module);
  return Sha1DigestList(1, published == nullptr ? ComputeSha1(std::string()) : published->digest);
}

std::string GetDescriptionFileName(ModuleDescription module) {
  switch (module) {
    case ModuleDescription::System:
      return kSystemFileName;
    case ModuleDescription::Interface:
      return kInterfaceFileName;
    case ModuleDescription::LocalDevice:
      return kLocalDeviceFileName;
    case ModuleDescription::DataStream:
      return kDataStreamFileName;
    case ModuleDescription::RemoteDevice:
      return kRemoteDeviceFileName;
  }
  return {};
}

std::string GetRemoteDeviceDescriptionFilePrefix() { return kRemoteDeviceFilePrefix; }

}  // namespace GenTLCore::Virel
