// Device events delivered from a product thread while consumer threads fetch
// them and unregister the event.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/modules/GenTLEventPacket.h"
#include "tests/core/modules/support/TransportFixtures.h"

namespace qtltest {
namespace {

// Two threaded tests on a device that is built from tag "d" and activated, with `Register`
// enabling the remote-device event and opening it for fetching. In the first test, a product
// thread pushes one packet while the main thread blocks in `GetEventData`, and the test then reads
// back the packet's numeric ID. In the second test, the product pushes without pause, and the test
// checks that nothing is queued after `UnregisterEvent` has returned. `branding` is declared
// first, so it is built before the device and destroyed after it.
class LocalDeviceEventsThreads : public ::testing::Test {
 protected:
  LocalDeviceEventsThreads() : device(new TestDevice(CountedPtr<DeviceTag>(MakeDeviceTag("d")))) {
    device->Activate();
  }
  // Must run before any push: RegisterEvent hands the device's remote-device event back in `event`
  // and enables delivery, and Open makes the event fetchable.
  void Register() {
    ASSERT_EQ(device->RegisterEvent(EVENT_REMOTE_DEVICE, event), GC_ERR_SUCCESS);
    ASSERT_EQ(event->Open(), GC_ERR_SUCCESS);
  }

  ScopedTransportBranding branding;
  CountedPtr<TestDevice> device;
  CountedPtr<GenTLEvent> event;
};

TEST_F(LocalDeviceEventsThreads, PacketFromAnotherThreadReachesAWaitingConsumer) {
  Register();
  std::thread product([&] {
    const uint32_t payload = 0xA5A5A5A5;
    const EventPacket packet = GenTLVirtualRemoteDeviceEvent::MakePacket(0x1234, &payload, sizeof payload);
    device->PushRemoteDeviceEventPacket(packet.data(), packet.size());
  });
  uint8_t data[64] = {};
  size_t size = sizeof data;
  // The consumer may start waiting before or after the push; the 5000 timeout covers both orders,
  // and `size` then carries the fetched length into GetEventDataInfo.
  const GC_ERROR rc = event->GetEventData(data, &size, 5000);
  // Joined before the ASSERT so a failure never leaves a joinable std::thread to be destroyed,
  // which would call std::terminate.
  product.join();
  ASSERT_EQ(rc, GC_ERR_SUCCESS);
  INFO_DATATYPE type = 0;
  uint64_t id = 0;
  size_t idSize = sizeof id;
  // EVENT_DATA_NUMID must return the 0x1234 the product passed to MakePacket, proving the fetched
  // bytes are that packet.
  ASSERT_EQ(event->GetEventDataInfo(data, size, EVENT_DATA_NUMID, &type, &id, &idSize), GC_ERR_SUCCESS);
  EXPECT_EQ(id, 0x1234u);
}

TEST_F(LocalDeviceEventsThreads, NothingIsQueuedOnceUnregistrationReturned) {
  Register();
  // A product thread that keeps delivering and is never told to stop: the
  // device's own gate must hold it back.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> pushed{0};
  std::thread product([&] {
    const EventPacket packet = GenTLVirtualRemoteDeviceEvent::MakePacket(1, "x", 1);
    while (!stop.load()) {
      device->PushRemoteDeviceEventPacket(packet.data(), packet.size());
      pushed.fetch_add(1);
    }
  });
  while (pushed.load() < 100) std::this_thread::yield();
  ASSERT_EQ(device->UnregisterEvent(EVENT_REMOTE_DEVICE, event), GC_ERR_SUCCESS);
  const uint64_t atReturn = pushed.load();
  while (pushed.load() < atReturn + 1000) std::this_thread::yield();
  stop = true;
  product.join();
  // Both checks together: an empty queue, and a zero-timeout fetch that times out instead of
  // returning a late packet.
  EXPECT_EQ(device->GetRemoteDeviceEvent()->GetNumInQueue(), 0u);
  uint8_t data[64];
  size_t size = sizeof data;
  EXPECT_EQ(event->GetEventData(data, &size, 0), GC_ERR_TIMEOUT);
}

}  // namespace
}  // namespace qtltest
