// A consumer walks the whole module chain of the test producer through the
// exported functions only: library, system, interface, device, remote port,
// data stream, buffers delivered by the fake engine from another thread,
// and everything closed again. Run under AddressSanitizer and under
// ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/support/ProducerProcess.h"

namespace QtlTest {
namespace {

const std::string kProducer = QTL_TEST_PRODUCER_PATH;
// On failure, prints the raw wait status so a signal or exit code 90 can be told apart.
#define EXPECT_CHILD_OK(status) EXPECT_TRUE(ExitedCleanly(status)) << "child wait status " << (status)

// The ID at `index` of an enumeration (TLGetInterfaceID, IFGetDeviceID, ...).
std::string IdAt(GC_ERROR (*query)(void*, uint32_t, char*, size_t*), void* handle, uint32_t index) {
  // Zero-filled, so a failing query still returns an empty, terminated string.
  char id[128] = {};
  size_t size = sizeof id;
  EXPECT_EQ(query(handle, index, id, &size), GC_ERR_SUCCESS);
  return id;
}

TEST(TransportChain, ConsumerWalksEveryModuleAndReceivesBuffers) {
  EXPECT_CHILD_OK(RunInChild(kProducer, {}, [](Producer& p) {
    // The sensor thread needs this hook. A failed ASSERT only returns from the scenario, and
    // HasFailure then turns that into exit code 1.
    ASSERT_NE(p.fillNext, nullptr);
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);

    // System: its information and the published interface list.
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
    INFO_DATATYPE type = 0;
    char text[256] = {};
    size_t size = sizeof text;
    ASSERT_EQ(p.TLGetInfo(tl, TL_INFO_DISPLAYNAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(text), "Test GenTL Producer");
    bool8_t changed = 0;
    // The first update after TLOpen must report a change.
    ASSERT_EQ(p.TLUpdateInterfaceList(tl, &changed, 1000), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 1);
    uint32_t count = 0;
    ASSERT_EQ(p.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 1u);
    const std::string itfId = IdAt(p.TLGetInterfaceID, tl, 0);
    EXPECT_EQ(itfId, "QTLTEST_ITF_IF0");
    // The system's registers: interface count, and the test register that
    // raises a module event.
    uint32_t reg = 0;
    size = sizeof reg;
    ASSERT_EQ(p.GCReadPort(tl, 0x10000004, &reg, &size), GC_ERR_SUCCESS);
    // Matches the single interface counted above.
    EXPECT_EQ(reg, 1u);
    EVENT_HANDLE moduleEvent = nullptr;
    // Registered before the write, so the event that the write raises is queued for this handle.
    ASSERT_EQ(p.GCRegisterEvent(tl, EVENT_MODULE, &moduleEvent), GC_ERR_SUCCESS);
    reg = 0xCAFE;
    size = sizeof reg;
    ASSERT_EQ(p.GCWritePort(tl, 0xE0000080, &reg, &size), GC_ERR_SUCCESS);
    uint8_t packet[64];
    size = sizeof packet;
    // Waits up to 1000 ms; `size` goes in as the buffer size and comes back as the packet size.
    ASSERT_EQ(p.EventGetData(moduleEvent, packet, &size, 1000), GC_ERR_SUCCESS);
    uint64_t eventId = 0;
    size_t idSize = sizeof eventId;
    // Only the received bytes are parsed for the event ID.
    ASSERT_EQ(p.EventGetDataInfo(moduleEvent, packet, size, EVENT_DATA_NUMID, &type, &eventId, &idSize),
              GC_ERR_SUCCESS);
    EXPECT_EQ(eventId, 0x11111101u);
    ASSERT_EQ(p.GCUnregisterEvent(tl, EVENT_MODULE), GC_ERR_SUCCESS);

    // Interface and its devices.
    IF_HANDLE itf = nullptr;
    ASSERT_EQ(p.TLOpenInterface(tl, itfId.c_str(), &itf), GC_ERR_SUCCESS);
    ASSERT_EQ(p.IFUpdateDeviceList(itf, &changed, 1000), GC_ERR_SUCCESS);
    ASSERT_EQ(p.IFGetNumDevices(itf, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 1u);
    const std::string devId = IdAt(p.IFGetDeviceID, itf, 0);
    int32_t status = -1;
    size = sizeof status;
    ASSERT_EQ(p.IFGetDeviceInfo(itf, devId.c_str(), DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(status, DEVICE_ACCESS_STATUS_READWRITE);

    // A device beyond the published list, opened by its address.
    DEV_HANDLE probed = nullptr;
    // An address-form ID that is not in the published list still opens a device, and the count
    // afterwards shows the list did not grow.
    ASSERT_EQ(p.IFOpenDevice(itf, "#ip#192.0.2.10", DEVICE_ACCESS_READONLY, &probed), GC_ERR_SUCCESS);
    size = sizeof text;
    ASSERT_EQ(p.DevGetInfo(probed, DEVICE_INFO_ID, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(text), "QTLTEST_DEV_ip-192.0.2.10");
    ASSERT_EQ(p.IFGetNumDevices(itf, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(p.DevClose(probed), GC_ERR_SUCCESS);

    DEV_HANDLE dev = nullptr;
    // Opening with control access moves the status from READWRITE to OPEN_READWRITE; the check
    // after DevClose expects it back.
    ASSERT_EQ(p.IFOpenDevice(itf, devId.c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
    size = sizeof status;
    ASSERT_EQ(p.DevGetInfo(dev, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(status, DEVICE_ACCESS_STATUS_OPEN_READWRITE);
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(p.DevGetPort(dev, &remote), GC_ERR_SUCCESS);
    char xml[16] = {};
    // One byte less than the buffer, so the last zero byte survives and the text stays terminated.
    size = sizeof xml - 1;
    ASSERT_EQ(p.GCReadPort(remote, 0xF0000000, xml, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(xml, 5), "<?xml");

    // The data stream, its buffers and an acquisition fed from another thread.
    ASSERT_EQ(p.DevGetNumDataStreams(dev, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 1u);
    const std::string dsId = IdAt(p.DevGetDataStreamID, dev, 0);
    DS_HANDLE ds = nullptr;
    ASSERT_EQ(p.DevOpenDataStream(dev, dsId.c_str(), &ds), GC_ERR_SUCCESS);
    std::vector<uint8_t> own(256);
    std::vector<BUFFER_HANDLE> buffers(3);
    // The first buffer uses test-owned memory with &own as its user pointer, which DSRevokeBuffer
    // must hand back; the other two are allocated by the producer.
    ASSERT_EQ(p.DSAnnounceBuffer(ds, own.data(), own.size(), &own, &buffers[0]), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSAllocAndAnnounceBuffer(ds, 256, nullptr, &buffers[1]), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSAllocAndAnnounceBuffer(ds, 256, nullptr, &buffers[2]), GC_ERR_SUCCESS);
    for (BUFFER_HANDLE b : buffers) ASSERT_EQ(p.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    EVENT_HANDLE newBuffer = nullptr;
    // Registered before acquisition starts, so no delivery can be missed.
    ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &newBuffer), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);

    // 20 frames over 3 buffers only get through if every delivered buffer is queued again. The
    // sensor stops at the first nonzero fillNext result, which `filled` then shows.
    constexpr int kFrames = 20;
    std::atomic<int> filled{0};
    std::thread sensor([&] {
      for (int i = 0; i < kFrames; ++i) {
        // The size includes the terminating zero, so "frame 7" (7 characters) fills 8 bytes and
        // the base can be read as a C string.
        const std::string frame = "frame " + std::to_string(i);
        if (p.fillNext(ds, frame.c_str(), frame.size() + 1, 5000) != 0) return;
        filled.fetch_add(1);
      }
    });
    int received = 0;
    for (; received < kFrames; ++received) {
      EVENT_NEW_BUFFER_DATA data{};
      size = sizeof data;
      // A timeout ends the loop instead of failing, so the join still runs and both counts are
      // reported.
      if (p.EventGetData(newBuffer, &data, &size, 5000) != GC_ERR_SUCCESS) break;
      void* base = nullptr;
      size = sizeof base;
      ASSERT_EQ(p.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_BASE, &type, &base, &size), GC_ERR_SUCCESS);
      // Frame numbers must match the receive order, so buffers arrive in the order they were
      // filled.
      EXPECT_EQ(std::string(static_cast<const char*>(base)), "frame " + std::to_string(received));
      size_t filledSize = 0;
      size = sizeof filledSize;
      ASSERT_EQ(p.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filledSize, &size),
                GC_ERR_SUCCESS);
      EXPECT_EQ(filledSize, ("frame " + std::to_string(received)).size() + 1);
      ASSERT_EQ(p.DSQueueBuffer(ds, data.BufferHandle), GC_ERR_SUCCESS);
    }
    sensor.join();
    EXPECT_EQ(received, kFrames);
    EXPECT_EQ(filled.load(), kFrames);

    // Acquisition is stopped and the queues emptied before any buffer is revoked.
    ASSERT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    void* memory = nullptr;
    void* user = nullptr;
    ASSERT_EQ(p.DSRevokeBuffer(ds, buffers[0], &memory, &user), GC_ERR_SUCCESS);
    EXPECT_EQ(memory, own.data());
    EXPECT_EQ(user, &own);
    // Null outputs: the producer-allocated buffers have no memory or user pointer to check.
    for (size_t i = 1; i < buffers.size(); ++i) ASSERT_EQ(p.DSRevokeBuffer(ds, buffers[i], nullptr, nullptr), GC_ERR_SUCCESS);

    // Closed in the reverse order of opening.
    ASSERT_EQ(p.DSClose(ds), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    size = sizeof status;
    ASSERT_EQ(p.IFGetDeviceInfo(itf, devId.c_str(), DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(status, DEVICE_ACCESS_STATUS_READWRITE);
    ASSERT_EQ(p.IFClose(itf), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLClose(tl), GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
  }));
}

TEST(TransportChain, ListUpdatesAndInformationRaceWithOpeningAndClosing) {
  EXPECT_CHILD_OK(RunInChild(kProducer, {}, [](Producer& p) {
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLUpdateInterfaceList(tl, nullptr, 0), GC_ERR_SUCCESS);
    IF_HANDLE itf = nullptr;
    ASSERT_EQ(p.TLOpenInterface(tl, "QTLTEST_ITF_IF0", &itf), GC_ERR_SUCCESS);
    ASSERT_EQ(p.IFUpdateDeviceList(itf, nullptr, 0), GC_ERR_SUCCESS);

    // One thread reopens the device (and its stream) again and again while
    // another updates the lists and reads device information and the
    // interface's device registers: system, interface and device locks are
    // taken in that order on every path, so nothing may deadlock or race.
    constexpr int kRounds = 200;
    // Set by the opener when it finishes and polled by the reading loop, so the reads span the
    // whole reopening run.
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread opener([&] {
      for (int i = 0; i < kRounds; ++i) {
        DEV_HANDLE dev = nullptr;
        // A failed open is counted once and skips the stream and close steps for that round.
        if (p.IFOpenDevice(itf, "QTLTEST_DEV_DEV0", DEVICE_ACCESS_CONTROL, &dev) != GC_ERR_SUCCESS) {
          failures.fetch_add(1);
          continue;
        }
        DS_HANDLE ds = nullptr;
        // The stream is left open, so DevClose has to succeed with an open stream in every round.
        if (p.DevOpenDataStream(dev, "DS0", &ds) != GC_ERR_SUCCESS) failures.fetch_add(1);
        if (p.DevClose(dev) != GC_ERR_SUCCESS) failures.fetch_add(1);
      }
      done = true;
    });
    int reads = 0;
    while (!done.load()) {
      bool8_t changed = 0;
      // A timeout of 0 makes each update return at once, which keeps the loop racing against the
      // opener.
      EXPECT_EQ(p.TLUpdateInterfaceList(tl, &changed, 0), GC_ERR_SUCCESS);
      EXPECT_EQ(p.IFUpdateDeviceList(itf, &changed, 0), GC_ERR_SUCCESS);
      INFO_DATATYPE type = 0;
      int32_t status = 0;
      size_t size = sizeof status;
      // Only the return code is checked; the status depends on where the opener is.
      EXPECT_EQ(p.IFGetDeviceInfo(itf, "QTLTEST_DEV_DEV0", DEVICE_INFO_ACCESS_STATUS, &type, &status, &size),
                GC_ERR_SUCCESS);
      uint32_t reg = 0;
      size = sizeof reg;
      EXPECT_EQ(p.GCReadPort(itf, 0x1000000C, &reg, &size), GC_ERR_SUCCESS);  // selected device's access status
      ++reads;
    }
    opener.join();
    EXPECT_EQ(failures.load(), 0);
    // Shows the reading loop ran at least once before the opener finished.
    EXPECT_GT(reads, 0);
    ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
  }));
}

}  // namespace
}  // namespace QtlTest
