// The test producer: the framework with a test branding and the fake
// transport. Its registration is the library's first static initialiser,
// like a product's; environment variables read at load choose the
// scenario:
//   QTLTEST_LOAD_OOM      the library factory runs out of memory
//   QTLTEST_FAIL_INIT     the library's own initialisation fails
//   QTLTEST_NO_SYSTEM     no system module can be made
//   QTLTEST_KEEP_LIBRARY  the branding keeps the library alive at unload
//   QTLTEST_RELAXED       the branding relaxes the parameter checks
//   QTLTEST_MARKER        file that the library's close hook writes
//   QTLTEST_LOG_LEVEL     producer log level

#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "core/Bootstrap.h"
#include "core/DefaultBranding.h"
#include "tests/api/producer/FakeTransport.h"
#include "tests/api/producer/TestRegistry.h"

namespace QtlTest {

namespace {

TestProducerState g_state;

bool EnvSet(const char* name) { return std::getenv(name) != nullptr; }

const char kRemoteDeviceXml[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<RegisterDescription ModelName=\"TestModel\" VendorName=\"TestVendor\" ToolTip=\"Test device\" "
    "StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" "
    "MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"00000000-0000-0000-0000-000000000001\" "
    "VersionGuid=\"00000000-0000-0000-0000-000000000002\" "
    "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
    "  <Category Name=\"Root\"><pFeature>DeviceReset</pFeature></Category>\n"
    "  <Command Name=\"DeviceReset\"><Value>1</Value><CommandValue>1</CommandValue></Command>\n"
    "</RegisterDescription>\n";

class TestBranding : public DefaultBranding {
public:
  TestBranding() : relaxed_(EnvSet("QTLTEST_RELAXED")), keepLibrary_(EnvSet("QTLTEST_KEEP_LIBRARY")) {
    Sha1Digest digest{};
    SHA1(reinterpret_cast<const unsigned char*>(kRemoteDeviceXml), sizeof kRemoteDeviceXml - 1, digest.data());
    digest_.assign(1, digest);
  }
  std::string GetTLType() const override { return "Custom"; }
  std::string GetLoggingEnvVarName() const override { return "QTLTEST_LOGGING"; }
  std::string GetLogLevelEnvVarName() const override { return "QTLTEST_LOG_LEVEL"; }
  std::string GetVendor() const override { return "Test Vendor"; }
  std::string GetModel() const override { return "TestModel"; }
  std::string GetVersion() const override { return "0.1.0"; }
  std::string GetIdPrefix() const override { return "QTLTEST"; }
  // Streams are known by their plain names ("DS0").
  std::string GetStreamPortId(const std::string& name, const std::string&) const override { return name; }
  std::string GetDisplayName() const override { return "Test GenTL Producer"; }
  // Devices can be opened by address: "#ip#192.0.2.10".
  char GetDirectProbeMarker() const override { return '#'; }
  TextList GetDirectProbeKeys(bool probeOnMiss) const override { return probeOnMiss ? TextList{"ip"} : TextList{}; }
  std::string GetLockFileName() const override { return "QtlTestProducer.lock"; }
  bool RelaxedParameterChecks() const override { return relaxed_; }
  bool CloseLibraryAtUnload() const override { return !keepLibrary_; }
  std::string GetRemoteDeviceXml() const override { return kRemoteDeviceXml; }
  uint32_t GetXmlVersionMajor() const override { return 1; }
  Sha1DigestList GetRemoteDeviceXmlSha1() const override { return digest_; }
  std::string GetRemoteDeviceXmlFileName() const override { return "Test_RemoteDevice.xml"; }

private:
  bool relaxed_;
  bool keepLibrary_;
  Sha1DigestList digest_;
};

// Writes what the library's teardown found of the registry, a load-time
// object of a later translation unit.
void WriteCloseMarker() {
  const char* path = std::getenv("QTLTEST_MARKER");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "closed registry=%s\n", TestRegistryDescribe().c_str());
    std::fclose(f);
  }
}

CountedPtr<GenTLBranding> MakeBranding() { return CountedPtr<GenTLBranding>(new TestBranding()); }

CountedPtr<GenTLLibrary> MakeLibrary() {
  g_state.libraryFactoryCalls.fetch_add(1);
  if (EnvSet("QTLTEST_LOAD_OOM")) throw std::bad_alloc();
  g_state.libraryBuiltUnderProductBranding = GetBranding()->GetIdPrefix() == "QTLTEST";
  auto* library = new FakeLibrary();
  library->failInit = EnvSet("QTLTEST_FAIL_INIT");
  library->noSystem = EnvSet("QTLTEST_NO_SYSTEM");
  library->closeHook = WriteCloseMarker;
  return CountedPtr<GenTLLibrary>(library);
}

BootstrapFactories Factories() {
  BootstrapFactories factories;
  factories.brandingFactory = MakeBranding;
  factories.libraryFactory = MakeLibrary;
  return factories;
}

// The first static initialiser of this library (this file is linked first).
const bool g_registered = BootstrapAtLoad(Factories()) != nullptr;

}  // namespace

TestProducerState& State() { return g_state; }

}  // namespace QtlTest

extern "C" __attribute__((visibility("default"))) int QtlTestInitializeAgain() {
  return GenTLCore::InitializeService(QtlTest::Factories()) == GenTLCore::CurrentService() ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) TestProducerState* QtlTestProducerState() {
  return &QtlTest::g_state;
}

extern "C" __attribute__((visibility("default"))) int QtlTestFireError(void* handle, const char* text) {
  auto* object = static_cast<GenTLCore::GenTLHandle*>(handle);
  auto* source = dynamic_cast<GenTLCore::GenTLEventSrc*>(object);
  if (source == nullptr) return -1;
  return source->FireErrorEvent(text) ? 0 : -1;
}

extern "C" __attribute__((visibility("default"))) int QtlTestFillNext(void* ds, const void* data, size_t size,
                                                                    int timeoutMs) {
  auto* stream = dynamic_cast<QtlTest::FakeStream*>(static_cast<GenTLCore::GenTLHandle*>(ds));
  if (stream == nullptr) return -1;
  return stream->FillNext(data, size, QtlTest::FakeFrame(), timeoutMs) ? 0 : -1;
}
