#pragma once
// The producer in the test's own process: the direct service layer (what
// every exported function calls) over the fake transport, with a branding
// whose switches a test sets. The GenTL calls go through `srv` exactly as
// the exports pass them on.

#include <memory>
#include <string>
#include <utility>

#include "core/DefaultBranding.h"
#include "core/GenTLSrvDirect.h"
#include "core/TLSControl.h"
#include "tests/api/producer/FakeTransport.h"

namespace QtlTest {

class StreamTestBranding : public GenTLCore::DefaultBranding {
 public:
  bool multiPart = true;
  bool flows = true;
  bool syncScheduling = true;
  bool announceDuringAcquisition = false;
  bool stopWhenNotStarted = false;
  bool fillHook = false;
  uint32_t defaultAux = 0;
  std::string xml = "<RegisterDescription Name=\"Datastream\"/>";

  std::string GetTLType() const override { return "Custom"; }
  std::string GetIdPrefix() const override { return "QTLTEST"; }
  std::string GetStreamPortId(const std::string& name, const std::string&) const override { return name; }
  bool SupportsMultiPartBuffers() const override { return multiPart; }
  bool SupportsFlowsAndCompositeBuffers() const override { return flows; }
  bool SyncStreamThreadScheduling() const override { return syncScheduling; }
  bool AllowAnnounceDuringAcquisition() const override { return announceDuringAcquisition; }
  bool AllowStopWhenNotStarted() const override { return stopWhenNotStarted; }
  uint32_t GetDefaultNumAuxBuffers() const override { return defaultAux; }
  bool CallBufferFilledHook() const override { return fillHook; }
  std::string GetDataStreamXml() const override { return xml; }
  std::string GetDataStreamXmlFileName() const override { return "Test_Datastream.xml"; }
  uint32_t GetXmlVersionMajor() const override { return 1; }
};

// GCInitLib, TLOpen, the interface, the device and its stream. The branding
// is installed before anything is built and stays until the end.
class DirectProducer {
 public:
  explicit DirectProducer(StreamTestBranding* branding = new StreamTestBranding());
  ~DirectProducer();
  DirectProducer(const DirectProducer&) = delete;
  DirectProducer& operator=(const DirectProducer&) = delete;

  GenTLCore::GenTLSrvDirect& srv;
  StreamTestBranding& branding;
  TL_HANDLE tl = nullptr;
  IF_HANDLE itf = nullptr;
  DEV_HANDLE dev = nullptr;
  DS_HANDLE ds = nullptr;
  FakeStream* stream = nullptr;  // the object behind `ds`

  // The object behind a buffer handle.
  static FakeBuffer* Buffer(BUFFER_HANDLE h) {
    return dynamic_cast<FakeBuffer*>(static_cast<GenTLCore::GenTLHandle*>(h));
  }
  BUFFER_HANDLE Alloc(size_t size, void* user = nullptr);
  BUFFER_HANDLE Announce(void* memory, size_t size, void* user = nullptr);
  // The calling thread's last error.
  std::pair<GC_ERROR, std::string> LastError();
  std::string LastText() { return LastError().second; }
  // A value query of a stream or buffer information command.
  template <class T>
  GC_ERROR StreamInfo(STREAM_INFO_CMD cmd, T& value, INFO_DATATYPE* type = nullptr) {
    INFO_DATATYPE t = 0;
    size_t size = sizeof value;
    const GC_ERROR rc = srv.DSGetInfo(ds, cmd, &t, &value, &size);
    if (type != nullptr) *type = t;
    return rc;
  }
  template <class T>
  GC_ERROR BufferInfo(BUFFER_HANDLE b, BUFFER_INFO_CMD cmd, T& value, INFO_DATATYPE* type = nullptr) {
    INFO_DATATYPE t = 0;
    size_t size = sizeof value;
    const GC_ERROR rc = srv.DSGetBufferInfo(ds, b, cmd, &t, &value, &size);
    if (type != nullptr) *type = t;
    return rc;
  }
  GC_ERROR ReadRegister(uint64_t address, uint32_t& value);
  GC_ERROR WriteRegister(uint64_t address, uint32_t value);
  // Registers the new-buffer event and hands it out.
  EVENT_HANDLE NewBufferEvent();
  // EventGetData on the new-buffer event: the buffer handed out, or null.
  BUFFER_HANDLE NextDelivered(EVENT_HANDLE event, uint64_t timeoutMs = 0);
};

}  // namespace QtlTest
