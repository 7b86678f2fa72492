// A test transport for the system, interface and local device modules:
// configurable tags, a stub data stream, a virtual remote device and module
// subclasses whose hooks the tests steer and count.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/BrandingControl.h"
#include "core/DefaultBranding.h"
#include "core/InfoWriters.h"
#include "core/TLSControl.h"
#include "core/modules/CountedPtr.h"
#include "core/modules/DeviceTag.h"
#include "core/modules/GenTLDataStream.h"
#include "core/modules/GenTLInterface.h"
#include "core/modules/GenTLLocalDevice.h"
#include "core/modules/GenTLSystem.h"
#include "core/modules/GenTLVirtualRemoteDevice.h"
#include "core/modules/GenTLVirtualRemoteDeviceEvent.h"
#include "core/modules/InterfaceTag.h"
#include "core/modules/StreamTag.h"

namespace qtltest {

using namespace GenTLCore;

// Most answers are fixed; only tlType, deviceDisplayName and eventsEngine can be changed by a
// test.
class TransportBranding : public DefaultBranding {
 public:
  std::string GetTLType() const override { return tlType; }
  std::string GetVendor() const override { return "Test Vendor"; }
  std::string GetModel() const override { return "Test Model"; }
  std::string GetVersion() const override { return "1.2.3"; }
  std::string GetDisplayName() const override { return "Test Producer"; }
  std::string GetIdPrefix() const override { return "QT"; }
  // All three arguments are ignored; the answer is empty until a test sets deviceDisplayName.
  std::string GetDeviceDisplayName(const std::string&, const std::string&, const std::string&) const override {
    return deviceDisplayName;
  }
  // Both arguments are ignored and the answer is always empty.
  std::string GetInterfaceDisplayName(const std::string&, const std::string&) const override { return {}; }
  // eventsEngine alone decides whether device event thread scheduling is reported as supported.
  bool SupportsDeviceEventThreadScheduling() const override { return eventsEngine; }
  // Fixed at 777; TestInterface and TestSystem record each timeout they receive, so this value can
  // be recognised in their lists.
  uint64_t GetDefaultDiscoveryTimeout() const override { return 777; }
  std::string GetSystemXml() const override { return "<System/>"; }
  std::string GetInterfaceXml() const override { return "<Interface/>"; }
  std::string GetLocalDeviceXml() const override { return "<LocalDevice/>"; }
  std::string GetRemoteDeviceXml() const override { return "<Remote/>"; }
  std::string GetSystemXmlFileName() const override { return "System.xml"; }
  std::string GetInterfaceXmlFileName() const override { return "Interface.xml"; }
  std::string GetLocalDeviceXmlFileName() const override { return "LocalDevice.xml"; }
  std::string GetRemoteDeviceXmlFileName() const override { return "Remote.xml"; }
  char GetDirectProbeMarker() const override { return '#'; }
  // The key set depends on probeOnMiss: {"ip"} when it is true, {"serial"} otherwise.
  TextList GetDirectProbeKeys(bool probeOnMiss) const override {
    return probeOnMiss ? TextList{"ip"} : TextList{"serial"};
  }
  // "mac" is the one key that TestInterfaceTag::MatchesProbe accepts.
  TextList GetInterfaceLookupKeys() const override { return {"mac"}; }

  std::string tlType = "Custom";
  std::string deviceDisplayName;
  bool eventsEngine = false;
};

// Installs a TransportBranding for one scope.
class ScopedTransportBranding {
 public:
  // Same pattern as the register map scope: the branding is installed for the object's lifetime
  // and a counted reference is kept.
  ScopedTransportBranding() : b_(new TransportBranding) { BrandingControl::Instance()->Install(b_); }
  // Installs an empty pointer, not the branding that was there before.
  ~ScopedTransportBranding() { BrandingControl::Instance()->Install(CountedPtr<GenTLBranding>()); }
  TransportBranding* operator->() { return b_.get(); }

 private:
  CountedPtr<TransportBranding> b_;
};

// Sameness is by `identity`, not by the ID, so tests can tell them apart.
class TestDeviceTag : public DeviceTag {
 public:
  TestDeviceTag(std::string id, std::string identity) : id(std::move(id)), identity(std::move(identity)) {}
  std::string GetID() const override { return id; }
  // A tag of another class never compares the same; two test tags with different IDs but equal
  // identity do.
  bool IsSameDevice(const DeviceTag& other) const override {
    auto* o = dynamic_cast<const TestDeviceTag*>(&other);
    return o != nullptr && o->identity == identity;
  }
  std::string GetVendorName() const override { return vendor; }
  std::string GetModelName() const override { return model; }
  std::string GetVersion() const override { return version; }
  std::string GetSerialNumber() const override { return serial; }
  bool IsUserDefinedNameAvailable() const override { return userNameAvailable; }
  std::string GetManufacturerInfo() const override { return "made here"; }
  uint32_t GetTLVersionMajor() const override { return 1; }
  uint32_t GetTLVersionMinor() const override { return 6; }
  bool IsNoAccess() const override { return noAccess; }
  bool IsAvailable() const override { return available; }
  // Only the serial is taken over, e.g. refreshing from a tag with serial "S2" changes serial but
  // keeps vendor, model and version.
  void CopyFrom(const DeviceTag& other) override {
    auto* o = dynamic_cast<const TestDeviceTag*>(&other);
    if (o != nullptr) serial = o->serial;
  }
  // Exact lookup: the key must be in probes and map to exactly this value.
  bool MatchesProbe(const std::string& key, const std::string& value) const override {
    auto it = probes.find(key);
    return it != probes.end() && it->second == value;
  }

  std::string id;
  std::string identity;
  std::string vendor = "V";
  std::string model = "M";
  std::string version = "v1";
  std::string serial = "S1";
  bool userNameAvailable = false;
  bool noAccess = false;
  bool available = true;
  std::map<std::string, std::string> probes;
};

inline CountedPtr<TestDeviceTag> MakeDeviceTag(const std::string& id, const std::string& identity = "") {
  // An empty identity falls back to the ID, so MakeDeviceTag("D1") twice gives two tags that count
  // as the same device.
  return CountedPtr<TestDeviceTag>(new TestDeviceTag(id, identity.empty() ? id : identity));
}

class TestInterfaceTag : public InterfaceTag {
 public:
  TestInterfaceTag(std::string id, std::string identity) : id(std::move(id)), identity(std::move(identity)) {}
  std::string GetID() const override { return id; }
  std::string GetDisplayName() const override { return "Net " + id; }
  // As with device tags, sameness is by identity, and tags of another class never match.
  bool IsSameInterface(const InterfaceTag& other) const override {
    auto* o = dynamic_cast<const TestInterfaceTag*>(&other);
    return o != nullptr && o->identity == identity;
  }
  bool MatchesProbe(const std::string& key, const std::string& value) const override {
    // Only the "mac" key can match; while mac is unset it matches a probe whose value is empty.
    return key == "mac" && value == mac;
  }
  std::string id;
  std::string identity;
  std::string mac;
};

inline CountedPtr<TestInterfaceTag> MakeInterfaceTag(const std::string& id, const std::string& identity = "") {
  return CountedPtr<TestInterfaceTag>(new TestInterfaceTag(id, identity.empty() ? id : identity));
}

// The id serves as both name and display name, the id in device is "0" and no probe ever matches.
class StubStreamTag : public StreamTag {
 public:
  explicit StubStreamTag(std::string id) : id_(std::move(id)) {}
  std::string GetName() const override { return id_; }
  std::string GetIdInDevice() const override { return "0"; }
  std::string GetDisplayName() const override { return id_; }
  bool MatchesProbe(const std::string&, const std::string&) const override { return false; }

 private:
  std::string id_;
};

// A data stream that only has an ID and a probe answer; its transport does
// nothing.
class StubStream : public GenTLDataStream {
 public:
  // The stream tag is built from the same id the stream reports; probeValue may be empty.
  explicit StubStream(std::string id, std::string probeValue = "")
      : GenTLDataStream(CountedPtr<StreamTag>(new StubStreamTag(id))), id_(std::move(id)), probe_(std::move(probeValue)) {}
  // Bumps the shared counter only when a test has set destroyed.
  ~StubStream() override { if (destroyed) ++*destroyed; }
  std::string GetID() override { return id_; }
  bool MatchesProbe(const std::string& key, const std::string& value) override {
    // Only the "name" key can match, and a stream built without a probe value never matches.
    return key == "name" && !probe_.empty() && value == probe_;
  }

  // Counter owned by the test, bumped once when this stream is destroyed.
  std::atomic<int>* destroyed = nullptr;
  // Activations are noted here (the list outlives dropped streams).
  std::vector<StubStream*>* activated = nullptr;

 protected:
  // The base activation runs first; the stream is then recorded only if a list was attached.
  void OnActivate() override {
    GenTLDataStream::OnActivate();
    if (activated) activated->push_back(this);
  }
  bool DefinesPayloadSize() override { return false; }
  bool RequiresPayloadSize() override { return false; }
  // Gives an empty pointer, so no buffer can be created on this stream.
  CountedPtr<GenTLBuffer> CreateBuffer(void*, uint64_t, void*, bool) override { return {}; }
  // Configuring and starting the stream report not implemented; the stop and deconfigure hooks
  // report success.
  GC_ERROR ConfigureStream() override { return GC_ERR_NOT_IMPLEMENTED; }
  bool PrepareBuffer(GenTLBuffer&) override { return false; }
  bool DeconfigureStream() override { return true; }
  GC_ERROR StartDeviceStreaming() override { return GC_ERR_NOT_IMPLEMENTED; }
  bool StopDeviceStreaming() override { return true; }
  void StopEngine() override {}
  bool StartEngine() override { return true; }
  void QueueBufferToEngine(GenTLBuffer&) override {}
  // Returns EngineStopped at once; no buffer is ever handed out.
  int WaitForFilledBuffer(GenTLBuffer*&) override { return EngineStopped; }
  void ReclaimEngineBuffers(std::vector<GenTLBuffer*>&) override {}
  uint64_t GetEngineStatistic(int) override { return 0; }
  GC_ERROR OnStreamOpen() override { return GC_ERR_SUCCESS; }
  void OnStreamClose() override {}
  bool IsGenDCStreaming() override { return false; }

 private:
  std::string id_;
  std::string probe_;
};

class TestRemoteDevice : public GenTLVirtualRemoteDevice {
 public:
  explicit TestRemoteDevice(const CountedPtr<DeviceTag>& tag) : GenTLVirtualRemoteDevice(tag) {}
};

// A local device whose hooks the test steers.
class TestDevice : public GenTLLocalDevice {
 public:
  explicit TestDevice(const CountedPtr<DeviceTag>& tag) : GenTLLocalDevice(tag) {}

  // Steering.
  GC_ERROR openResult = GC_ERR_SUCCESS;
  // Steering fields are read at each hook call, so changing them between calls changes the next
  // answer.
  bool hasStreams = true;
  std::vector<std::string> streamIds = {"Stream0"};  // "" makes an empty entry
  bool makeRemote = true;
  bool throwBadAllocInStreams = false;
  bool messageChannel = true;
  bool makeRemoteEvent = true;
  GC_ERROR enableResult = GC_ERR_SUCCESS;
  std::string userName = "user";
  GC_ERROR frequencyResult = GC_ERR_SUCCESS;
  // schedulingKnown is the return value of both scheduling hooks; the queried pair is written out
  // even when it is false.
  bool schedulingKnown = false;
  int32_t queriedPolicy = 1;
  int32_t queriedPriority = 10;

  // Observations.
  int openCalls = 0;
  uint32_t lastRequestedAccess = 0;
  std::vector<DeviceTag*> closeCalls;
  int enableCalls = 0;
  int disableCalls = 0;
  std::vector<std::pair<int32_t, int32_t>> applied;
  std::vector<StubStream*> madeStreams;  // dropped ones dangle: compare only
  std::vector<StubStream*> activatedStreams;
  CountedPtr<GenTLRemoteDeviceEvent> enabledEvent;
  // Runs inside DisableMessageChannel (a product would stop its thread here).
  std::function<void()> onDisable;
  // Runs as the connect step of an open (OnDeviceConnect, no framework lock
  // held); its code is the step's.
  std::function<GC_ERROR()> onConnect;
  // Runs as the undoing of a connect that no open took over
  // (OnDeviceConnectAbandoned).
  std::function<void()> onAbandon;
  std::atomic<int> connectCalls{0};
  std::atomic<int> abandonCalls{0};

  // Custom info command 1001 answers the UINT32 42.
  GC_ERROR GetDeviceInfoCustom(DEVICE_INFO_CMD cmd, INFO_DATATYPE* t, void* b, size_t* s) override {
    // Other commands go to the base class.
    if (cmd == 1001) return WriteInfoUInt32(t, b, s, 42);
    return GenTLLocalDevice::GetDeviceInfoCustom(cmd, t, b, s);
  }

 protected:
  // makeRemoteEvent false yields an empty pointer; otherwise a virtual remote device event
  // constructed with 64.
  CountedPtr<GenTLRemoteDeviceEvent> CreateRemoteDeviceEvent() override {
    if (!makeRemoteEvent) return {};
    return CountedPtr<GenTLRemoteDeviceEvent>(new GenTLVirtualRemoteDeviceEvent(64));
  }
  CountedPtr<GenTLRemoteDevice> CreateRemoteDevice() override {
    if (!makeRemote) return {};
    // The remote device is built on this device's own tag.
    return CountedPtr<GenTLRemoteDevice>(new TestRemoteDevice(GetDeviceTag()));
  }
  std::vector<CountedPtr<GenTLDataStream>> CreateDataStreams() override {
    // Thrown before any stream is made, so madeStreams and activatedStreams stay unchanged.
    if (throwBadAllocInStreams) throw std::bad_alloc();
    std::vector<CountedPtr<GenTLDataStream>> out;
    for (const std::string& id : streamIds) {
      // An empty id yields a null entry in the returned list, not a stream.
      if (id.empty()) {
        out.emplace_back();
        continue;
      }
      // The probe value is the id plus "-probe", e.g. "Stream0" matches the name probe
      // "Stream0-probe"; each stream reports its activation into activatedStreams.
      auto* s = new StubStream(id, id + "-probe");
      s->activated = &activatedStreams;
      madeStreams.push_back(s);
      out.emplace_back(s);
    }
    return out;
  }
  // The count is atomic; the answer is onConnect's code, or success when none is set.
  GC_ERROR OnDeviceConnect(uint32_t, std::chrono::steady_clock::time_point) override {
    ++connectCalls;
    return onConnect ? onConnect() : GC_ERR_SUCCESS;
  }
  // Counted before onAbandon runs, so the count rises even when onAbandon is unset.
  void OnDeviceConnectAbandoned() override {
    ++abandonCalls;
    if (onAbandon) onAbandon();
  }
  // The requested access is recorded even when the open is refused.
  GC_ERROR OnDeviceOpen(uint32_t access) override {
    ++openCalls;
    lastRequestedAccess = access;
    // On refusal the thread's last error is set before the code is returned.
    if (openResult != GC_ERR_SUCCESS) SetLastError(openResult, "OnDeviceOpen: refused by the test");
    return openResult;
  }
  // Stores the raw tag pointer for comparison only.
  void OnDeviceClose(DeviceTag* tag) override { closeCalls.push_back(tag); }
  bool HasDataStreams() override { return hasStreams; }
  bool HasMessageChannel() override { return messageChannel; }
  GC_ERROR GetTimestampFrequency(uint64_t& f) override {
    // The frequency is written as 125000000 even when frequencyResult is a failure code.
    f = 125000000;
    return frequencyResult;
  }
  std::string GetUserDefinedName() override { return userName; }
  GC_ERROR EnableMessageChannel(const CountedPtr<GenTLRemoteDeviceEvent>& event) override {
    ++enableCalls;
    // The event is kept only when the channel opens successfully; a failing enable leaves any
    // earlier event in place.
    if (enableResult == GC_ERR_SUCCESS) enabledEvent = event;
    return enableResult;
  }
  bool DisableMessageChannel() override {
    ++disableCalls;
    // onDisable runs before enabledEvent is cleared, so it can still see the enabled event.
    if (onDisable) onDisable();
    enabledEvent = CountedPtr<GenTLRemoteDeviceEvent>();
    return true;
  }
  bool SetEventsThreadScheduling(int32_t policy, int32_t priority) override {
    // Every request is recorded, whatever schedulingKnown answers.
    applied.emplace_back(policy, priority);
    return schedulingKnown;
  }
  bool GetEventsThreadScheduling(int32_t& policy, int32_t& priority) override {
    policy = queriedPolicy;
    priority = queriedPriority;
    return schedulingKnown;
  }
};

// An interface whose candidate list and creation the test steers.
class TestInterface : public GenTLInterface {
 public:
  explicit TestInterface(const CountedPtr<InterfaceTag>& tag) : GenTLInterface(tag) {}

  std::vector<CountedPtr<TestDeviceTag>> candidates;
  // A failure code makes DiscoverDevices set the last error and add no candidates.
  GC_ERROR listResult = GC_ERR_SUCCESS;
  std::vector<uint64_t> timeouts;
  int createCalls = 0;
  // The counter is incremented before the comparison, so 0 never matches and creation never fails.
  int failCreateAt = 0;  // 1-based call number whose creation gives an empty pointer
  int probeCalls = 0;
  // Keys have the form "key=value", e.g. "serial=S1" answers a probe for key "serial" with value
  // "S1".
  std::map<std::string, CountedPtr<TestDeviceTag>> probeAnswers;  // by value
  // Runs inside each probe first (a product's probe may connect).
  std::function<void()> onProbe;
  std::function<void()> throwInList;
  std::vector<TestDevice*> made;

 protected:
  GC_ERROR DiscoverDevices(DeviceTagList& out, uint64_t timeout) override {
    // The timeout is recorded before throwInList and the failure check, so every call is logged.
    timeouts.push_back(timeout);
    // Runs before the result check, so it can throw out of discovery with nothing added.
    if (throwInList) throwInList();
    if (listResult != GC_ERR_SUCCESS) {
      SetLastError(listResult, "DiscoverDevices: refused by the test");
      return listResult;
    }
    // Appends to out without clearing it; the list shares each candidate tag.
    for (auto& c : candidates) out.push_back(CountedPtr<DeviceTag>(c));
    return GC_ERR_SUCCESS;
  }
  // Always reports success; without a matching answer the tag argument is left unchanged.
  GC_ERROR ProbeSpecificDevice(const std::string& key, const std::string& value, CountedPtr<DeviceTag>& tag) override {
    ++probeCalls;
    if (onProbe) onProbe();
    auto it = probeAnswers.find(key + "=" + value);
    if (it != probeAnswers.end()) tag = CountedPtr<DeviceTag>(it->second);
    return GC_ERR_SUCCESS;
  }
  CountedPtr<GenTLLocalDevice> CreateDevice(const CountedPtr<DeviceTag>& tag) override {
    // e.g. with failCreateAt 2 the second call gives an empty pointer; that call still counts, so
    // later calls succeed.
    if (++createCalls == failCreateAt) return {};
    auto* d = new TestDevice(tag);
    // Every created device is kept in made, so tests can steer it after creation.
    made.push_back(d);
    return CountedPtr<GenTLLocalDevice>(d);
  }
};

class TestSystem : public GenTLSystem {
 public:
  std::vector<CountedPtr<TestInterfaceTag>> candidates;
  GC_ERROR listResult = GC_ERR_SUCCESS;
  std::vector<uint64_t> timeouts;
  int failCreateAt = 0;
  int createCalls = 0;

 protected:
  GC_ERROR DiscoverInterfaces(InterfaceTagList& out, uint64_t timeout) override {
    timeouts.push_back(timeout);
    // Unlike TestInterface, a refused discovery returns its code without setting the last error.
    if (listResult != GC_ERR_SUCCESS) return listResult;
    for (auto& c : candidates) out.push_back(CountedPtr<InterfaceTag>(c));
    return GC_ERR_SUCCESS;
  }
  CountedPtr<GenTLInterface> CreateInterface(const CountedPtr<InterfaceTag>& tag) override {
    // Same counting as TestInterface::CreateDevice: 0 never fails and the failed call still
    // counts.
    if (++createCalls == failCreateAt) return {};
    return CountedPtr<GenTLInterface>(new TestInterface(tag));
  }
};

// The calling thread's last error.
inline LastErrorRecord LastError() {
  LastErrorRecord r;
  // Fills a fresh record for the calling thread.
  GetLastError(r);
  return r;
}

// Port access by register address: 4-byte little-endian numbers and texts.
inline GC_ERROR ReadU32(GenTLPort& port, uint64_t address, uint32_t& value) {
  // size is passed in and out, so the port can report a different byte count; the caller sees only
  // the code.
  size_t size = 4;
  return port.ReadPort(address, &value, &size);
}
inline GC_ERROR ReadI32(GenTLPort& port, uint64_t address, int32_t& value) {
  size_t size = 4;
  return port.ReadPort(address, &value, &size);
}
inline GC_ERROR WriteU32(GenTLPort& port, uint64_t address, uint32_t value) {
  size_t size = 4;
  return port.WritePort(address, &value, &size);
}
inline GC_ERROR WriteI32(GenTLPort& port, uint64_t address, int32_t value) {
  size_t size = 4;
  return port.WritePort(address, &value, &size);
}
inline std::string ReadText(GenTLPort& port, uint64_t address, size_t length) {
  // The buffer starts zeroed, so a short reply still ends in NUL.
  std::string buffer(length, '\0');
  size_t size = length;
  // Any failure gives the literal "<error>" instead of a code.
  if (port.ReadPort(address, buffer.data(), &size) != GC_ERR_SUCCESS) return "<error>";
  // Cuts at the first NUL, e.g. length 16 with reply "abc" followed by zeros gives "abc".
  return std::string(buffer.c_str());
}
inline GC_ERROR WriteText(GenTLPort& port, uint64_t address, const std::string& text, size_t length) {
  std::string buffer(text);
  // Pads with NULs to length or cuts longer text, e.g. "abcdef" with length 4 writes "abcd" with
  // no terminator.
  buffer.resize(length, '\0');
  size_t size = length;
  return port.WritePort(address, buffer.data(), &size);
}

}  // namespace qtltest
