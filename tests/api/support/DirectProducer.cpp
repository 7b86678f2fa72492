/*
 * Builds an in-process producer for tests. It installs a test branding, creates the direct service
 * over a fake library, and opens the system, interface, device and data stream in the constructor.
 * The destructor closes the library, deletes the service and clears the branding. The helpers wrap
 * buffer announcement, error queries, stream register access and new-buffer events, and each
 * failing step is a non-fatal expectation, so a test keeps going with whatever handles were set.
 */
#include "tests/api/support/DirectProducer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/BrandingControl.h"

namespace QtlTest {

// A function-local static, so there is one state per process, created on the first call.
TestProducerState& State() {
  static TestProducerState state;
  return state;
}

namespace {

// The branding is installed before the service is constructed, so the service sees the test's
// switches from the start. The service is created with new and handed back by reference; the
// destructor deletes it through that reference.
GenTLCore::GenTLSrvDirect& MakeService(StreamTestBranding* branding) {
  GenTLCore::BrandingControl::Instance()->Install(GenTLCore::CountedPtr<GenTLCore::GenTLBranding>(branding));
  return *new GenTLCore::GenTLSrvDirect(GenTLCore::CountedPtr<GenTLCore::GenTLLibrary>(new FakeLibrary()), true);
}

}  // namespace

// Each step uses the handle from the one before. EXPECT does not stop on failure, so a failed step
// leaves later handles null.
DirectProducer::DirectProducer(StreamTestBranding* b) : srv(MakeService(b)), branding(*b) {
  EXPECT_EQ(srv.GCInitLib(), GC_ERR_SUCCESS);
  EXPECT_EQ(srv.TLOpen(&tl), GC_ERR_SUCCESS);
  EXPECT_EQ(srv.TLUpdateInterfaceList(tl, nullptr, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(srv.TLOpenInterface(tl, "QTLTEST_ITF_IF0", &itf), GC_ERR_SUCCESS);
  EXPECT_EQ(srv.IFUpdateDeviceList(itf, nullptr, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(srv.IFOpenDevice(itf, "QTLTEST_DEV_DEV0", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
  EXPECT_EQ(srv.DevOpenDataStream(dev, "DS0", &ds), GC_ERR_SUCCESS);
  // The opaque handle is first cast to the common handle base; dynamic_cast then gives null if the
  // object is not a FakeStream.
  stream = dynamic_cast<FakeStream*>(static_cast<GenTLCore::GenTLHandle*>(ds));
  EXPECT_NE(stream, nullptr);
}

// The library is closed while the branding is still installed. Installing an empty pointer
// afterwards means the next producer starts without this branding.
DirectProducer::~DirectProducer() {
  EXPECT_EQ(srv.GCCloseLib(), GC_ERR_SUCCESS);
  delete &srv;
  GenTLCore::BrandingControl::Instance()->Install(GenTLCore::CountedPtr<GenTLCore::GenTLBranding>());
}

BUFFER_HANDLE DirectProducer::Alloc(size_t size, void* user) {
  BUFFER_HANDLE h = nullptr;
  EXPECT_EQ(srv.DSAllocAndAnnounceBuffer(ds, size, user, &h), GC_ERR_SUCCESS);
  return h;
}

BUFFER_HANDLE DirectProducer::Announce(void* memory, size_t size, void* user) {
  BUFFER_HANDLE h = nullptr;
  EXPECT_EQ(srv.DSAnnounceBuffer(ds, memory, size, user, &h), GC_ERR_SUCCESS);
  return h;
}

// When the query itself fails, the query's own code is returned with empty text, so it cannot be
// mistaken for a stored error.
std::pair<GC_ERROR, std::string> DirectProducer::LastError() {
  GC_ERROR code = 0;
  char text[512] = {};
  size_t size = sizeof text;
  const GC_ERROR rc = srv.GCGetLastError(&code, text, &size);
  if (rc != GC_ERR_SUCCESS) return {rc, ""};
  return {code, text};
}

// The size is fixed at 4 bytes, so this is always one 32-bit access on the stream's port.
GC_ERROR DirectProducer::ReadRegister(uint64_t address, uint32_t& value) {
  size_t size = sizeof value;
  return srv.GCReadPort(ds, address, &value, &size);
}

GC_ERROR DirectProducer::WriteRegister(uint64_t address, uint32_t value) {
  size_t size = sizeof value;
  return srv.GCWritePort(ds, address, &value, &size);
}

EVENT_HANDLE DirectProducer::NewBufferEvent() {
  EVENT_HANDLE event = nullptr;
  EXPECT_EQ(srv.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
  return event;
}

// Null means a timeout or any other error. A timeout of 0 only polls.
BUFFER_HANDLE DirectProducer::NextDelivered(EVENT_HANDLE event, uint64_t timeoutMs) {
  S_EVENT_NEW_BUFFER data{};
  size_t size = sizeof data;
  if (srv.EventGetData(event, &data, &size, timeoutMs) != GC_ERR_SUCCESS) return nullptr;
  return data.BufferHandle;
}

}  // namespace QtlTest
