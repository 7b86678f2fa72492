// The SensorInterface frame queue fed through the registered callback from
// a thread standing in for the SDK's consumer thread, and the acquisition
// commands around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "product/SensorInterface.h"
#include "tests/product/sensor/support/SdkStandIn.h"

using namespace GenTLCore::Virel;
using QtlSensorTest::SdkStandIn;

namespace {

// Bounds every spin or wait loop, so that a broken queue fails the test instead of hanging it. A
// passing run never gets close to it.
constexpr auto kFarDeadline = std::chrono::seconds(30);

class SensorFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Calls recorded while the sensor is being built are cleared, so Calls() and Writes() hold
    // only what each test itself triggers.
    sensor = std::make_unique<SensorInterface>(SdkStandIn::Handle(), SdkStandIn::Functions());
    sdk.ClearCalls();
  }
  // Delivers frames first..last from another thread, as the SDK does.
  void DeliverFromThread(int first, int last) {
    // The thread is joined before the method returns, so capturing by reference is valid, and
    // every delivery has finished before the test checks anything.
    std::thread consumer([&] {
      // Deliver returns false when the frame was not handed over, as in the full-SDK and
      // unregistered cases below; here every frame must be accepted.
      for (int n = first; n <= last; ++n) EXPECT_TRUE(sdk.Deliver(SdkStandIn::Frame(n)));
    });
    consumer.join();
  }
  // Takes every queued frame, releasing each.
  std::vector<FrameHandle_t*> TakeAll() {
    std::vector<FrameHandle_t*> taken;
    FrameHandle_t* frame = nullptr;
    // QueuedFrames is checked first, so the loop ends as soon as the queue is empty instead of
    // entering a wait. The vector keeps the order in which the queue hands frames out.
    while (sensor->QueuedFrames() > 0 && sensor->WaitForFrame(frame)) {
      taken.push_back(frame);
      sensor->ReleaseFrame(frame);
    }
    return taken;
  }
  static std::vector<FrameHandle_t*> Frames(int first, int last) {
    std::vector<FrameHandle_t*> frames;
    for (int n = first; n <= last; ++n) frames.push_back(SdkStandIn::Frame(n));
    return frames;
  }

  SdkStandIn sdk;
  std::unique_ptr<SensorInterface> sensor;
};

TEST_F(SensorFramesTest, SixFramesWithNobodyTakingKeepTheNewestFiveAndReleaseTheOldest) {
  // The sixth frame makes the oldest one go back to the SDK at once and counts as one producer
  // drop, which leaves frames 2 to 6 held in the queue.
  DeliverFromThread(1, 6);
  EXPECT_EQ(sdk.Released(), Frames(1, 1));
  EXPECT_EQ(sensor->ProducerDroppedFrames(), 1);
  const std::vector<FrameHandle_t*> held = Frames(2, 6);
  EXPECT_EQ(sdk.HeldFrames(), std::set<FrameHandle_t*>(held.begin(), held.end()));
  EXPECT_EQ(TakeAll(), held);
  EXPECT_TRUE(sdk.HeldFrames().empty());
}

TEST_F(SensorFramesTest, AWaiterGetsAFrameDeliveredWhileItWaits) {
  sensor->SetAcquisitionStart();
  std::atomic<FrameHandle_t*> got{nullptr};
  // WaitForFrame may return false at the end of a bounded wait, so the worker keeps retrying until
  // the frame arrives. It gets frame 1 whether it starts waiting before or after Deliver.
  std::thread worker([&] {
    const auto deadline = std::chrono::steady_clock::now() + kFarDeadline;
    FrameHandle_t* frame = nullptr;
    while (std::chrono::steady_clock::now() < deadline) {
      if (sensor->WaitForFrame(frame)) {
        got = frame;
        return;
      }
    }
  });
  EXPECT_TRUE(sdk.Deliver(SdkStandIn::Frame(1)));
  worker.join();
  EXPECT_EQ(got.load(), SdkStandIn::Frame(1));
}

TEST_F(SensorFramesTest, QueuedFramesOutliveTheStopAndComeOldestFirst) {
  sensor->SetAcquisitionStart();
  DeliverFromThread(1, 3);
  // A stop returns a CommandResult whose text names the command. The frames already queued stay in
  // place and are handed out oldest first.
  EXPECT_EQ(sensor->SetAcquisitionStop().text, "SetAcquisitionStop");
  EXPECT_FALSE(sensor->AcquisitionActive());
  EXPECT_EQ(TakeAll(), Frames(1, 3));
  FrameHandle_t* frame = nullptr;
  EXPECT_FALSE(sensor->WaitForFrame(frame));  // empty and stopped: the bounded wait ends
}

TEST_F(SensorFramesTest, CancelEndsTheAcquisitionAndAWaitingCall) {
  sensor->SetAcquisitionStart();
  std::atomic<bool> returned{false};
  std::atomic<bool> result{true};
  std::thread worker([&] {
    FrameHandle_t* frame = nullptr;
    result = sensor->WaitForFrame(frame);
    returned = true;
  });
  // If the worker only reaches WaitForFrame after the cancel, the stopped and empty queue still
  // makes it return false, as the previous test shows.
  sensor->CancelFrameWait();
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(result);
  EXPECT_FALSE(sensor->AcquisitionActive());
}

TEST_F(SensorFramesTest, StartReleasesQueuedFramesBeforeItsCommandAndStaysActiveWhenRefused) {
  DeliverFromThread(1, 2);
  sdk.WriteStatus("SetAcquisitionStart", -3);
  const CommandResult r = sensor->SetAcquisitionStart();
  EXPECT_EQ(r.text, "SetAcquisitionStart");
  EXPECT_EQ(r.status, -3);
  EXPECT_TRUE(sensor->AcquisitionActive());
  // Frames queued before the start go back to the SDK before the start command is written. A
  // refused start (-3) still leaves the acquisition active, and a refused stop (-2) still ends it.
  EXPECT_EQ(sdk.Calls(), (std::vector<std::string>{"[release 1]", "[release 2]", "SetAcquisitionStart"}));
  EXPECT_EQ(sensor->QueuedFrames(), 0u);
  sdk.WriteStatus("SetAcquisitionStop", -2);
  EXPECT_EQ(sensor->SetAcquisitionStop().status, -2);
  EXPECT_FALSE(sensor->AcquisitionActive());
}

TEST_F(SensorFramesTest, LostFrameCountsFollowOnlySuccessfulCommands) {
  EXPECT_EQ(SensorInterface::GetMaxEventDataSize(), 128u);
  // Only a successful read with a numeric answer updates DeviceLostFrames. A failed read (-201) or
  // an unparsable answer (-204) keeps the previous 17, and only a reset that returns 0 sets it to
  // 0.
  sdk.Answer("LostFramesTotal", "17");
  EXPECT_EQ(sensor->LostFramesTotal().status, 0);
  EXPECT_EQ(sensor->DeviceLostFrames(), 17);
  sdk.FailRead("LostFramesTotal", -201);
  EXPECT_EQ(sensor->LostFramesTotal().status, -201);
  EXPECT_EQ(sensor->DeviceLostFrames(), 17);
  sdk.Answer("LostFramesTotal", "many");
  EXPECT_EQ(sensor->LostFramesTotal().status, -204);
  EXPECT_EQ(sensor->DeviceLostFrames(), 17);
  sdk.WriteStatus("ResetStreamStatistics", -2);
  EXPECT_EQ(sensor->ResetStreamStatistics().status, -2);
  EXPECT_EQ(sensor->DeviceLostFrames(), 17);
  sdk.WriteStatus("ResetStreamStatistics", 0);
  EXPECT_EQ(sensor->ResetStreamStatistics().text, "ResetStreamStatistics");
  EXPECT_EQ(sensor->DeviceLostFrames(), 0);
  sdk.WriteStatus("ResetOutputQueue", -4);
  EXPECT_EQ(sensor->ResetOutputQueue(), -4);
  // The reads are missing from Writes(); both reset attempts appear there, the refused one and the
  // successful one.
  EXPECT_EQ(sdk.Writes(), (std::vector<std::string>{"ResetStreamStatistics", "ResetStreamStatistics",
                                                      "ResetOutputQueue"}));
}

TEST_F(SensorFramesTest, AStopDoesNotWaitForAnotherThreadsCommandInFlight) {
  sensor->SetAcquisitionStart();
  sdk.Answer("GetExposureTime", "100");
  sdk.Block("GetExposureTime");
  std::thread reader([&] { sensor->ReadSetting(Setting::ExposureTime); });
  ASSERT_TRUE(sdk.WaitBlocked());
  // The reader holds the command mutex while the sensor stays silent.
  auto stop = std::async(std::launch::async, [&] { return sensor->SetAcquisitionStop().status; });
  // The result is taken while the reader is still blocked, so a stop that could only finish after
  // Unblock counts as a failure.
  const bool stoppedMeanwhile = stop.wait_for(kFarDeadline) == std::future_status::ready;
  // Without unblocking, the reader would stay inside GetExposureTime and the join would never
  // return.
  sdk.Unblock();
  reader.join();
  EXPECT_TRUE(stoppedMeanwhile);
  EXPECT_EQ(stop.get(), 0);
  EXPECT_FALSE(sensor->AcquisitionActive());
  // Cut off from its handle, a stop no longer reaches the SDK.
  sensor->Shutdown();
  // Cleared so that Writes() shows only what the stop attempted after Shutdown.
  sdk.ClearCalls();
  EXPECT_EQ(sensor->SetAcquisitionStop().status, QUELMAR_NOT_CONNECTED);
  EXPECT_TRUE(sdk.Writes().empty());
}

TEST_F(SensorFramesTest, DestructionUnregistersWhileFramesArriveAndLeavesTheSdkHoldingNone) {
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::thread consumer([&] {
    // Frames keep arriving until the callback refuses one or the test sets stop after the
    // destruction.
    for (int n = 1; !stop && n < 1000000; ++n) {
      if (!sdk.Deliver(SdkStandIn::Frame(n))) return;  // the callback is gone
      ++delivered;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + kFarDeadline;
  while (delivered < 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // At least 8 deliveries, more than the five the queue keeps, so the destructor runs while frames
  // are both queued and being delivered.
  sensor.reset();
  stop = true;
  consumer.join();
  EXPECT_GE(delivered.load(), 8);
  EXPECT_FALSE(sdk.CallbackRegistered());
  EXPECT_TRUE(sdk.HeldFrames().empty());
  const std::vector<std::string> calls = sdk.Calls();
  ASSERT_FALSE(calls.empty());
  // The callback is unregistered exactly once, and every frame still queued goes back to the SDK
  // without any command being written.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "[unregister]"), 1);
  EXPECT_EQ(sdk.Writes(), std::vector<std::string>{});  // no command at destruction
}

TEST_F(SensorFramesTest, AFrameWithoutItsObjectIsReleasedAtOnce) {
  // Here the static callback is registered with nullptr as its object; the frame must go back to
  // the SDK straight away instead of being queued anywhere.
  ASSERT_EQ(SdkStandIn::Functions().RegisterFrameCallback(SdkStandIn::Handle(), &SensorInterface::OnFrame, nullptr),
            0);
  DeliverFromThread(1, 1);
  EXPECT_EQ(sdk.Released(), Frames(1, 1));
  EXPECT_TRUE(sdk.HeldFrames().empty());
}

TEST_F(SensorFramesTest, AWorkerAndTheSdkThreadShareTheQueueWithoutLosingAFrame) {
  constexpr int kFrames = 400;
  sensor->SetAcquisitionStart();
  std::atomic<int> taken{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    FrameHandle_t* frame = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + kFarDeadline;
    // done is read first: once it is true, every delivery has already happened, so an empty queue
    // means nothing more can arrive.
    while (!(done && sensor->QueuedFrames() == 0) && std::chrono::steady_clock::now() < deadline) {
      if (sensor->WaitForFrame(frame)) {
        ++taken;
        sensor->ReleaseFrame(frame);
      }
    }
  });
  std::thread consumer([&] {
    for (int n = 1; n <= kFrames; ++n) {
      // The SDK holds at most ten frames: wait for the worker when it does.
      const auto deadline = std::chrono::steady_clock::now() + kFarDeadline;
      // A refused Deliver is retried, so each of the 400 frames is eventually taken by the worker
      // or dropped by the queue.
      while (!sdk.Deliver(SdkStandIn::Frame(n)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
    }
    done = true;
  });
  consumer.join();
  // Stopping lets a WaitForFrame on the empty queue return, so the worker can see done with
  // nothing queued and leave its loop.
  sensor->SetAcquisitionStop();
  worker.join();
  // Every frame is either taken or counted as dropped: none is lost and none is counted twice.
  EXPECT_EQ(taken + sensor->ProducerDroppedFrames(), kFrames);
  EXPECT_TRUE(sdk.HeldFrames().empty());
}

}  // namespace
