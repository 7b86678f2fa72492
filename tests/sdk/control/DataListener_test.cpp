/*
 * These tests cover the id filter in the base DataListener. RecordingListener stores a copy of
 * each OnRawData call, so the tests can see which OnData and DispatchRawData calls get through the
 * list of accepted ids given to the constructor.
 */
#include "sdk/control/DataListener.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class RecordingListener : public DataListener {
public:
    using DataListener::DataListener;
    void OnRawData(const uint8_t* data, uint32_t length) override {
        calls.emplace_back(data, data + length);
    }
    std::vector<std::vector<uint8_t>> calls;
};

// Of the four OnData calls, only the one with an accepted id and a non-null, non-empty frame
// forwards anything, and it forwards the frame's bytes unchanged.
TEST(DataListener, OnDataForwardsOnlyAcceptedNonEmptyFrames) {
    RecordingListener listener({0x43444E47});
    auto frame = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{'G', 'N', 'D', 'C', 1});

    listener.OnData(0x43444E47, frame);
    listener.OnData(0x0410FFFF, frame);    // not accepted
    listener.OnData(0x43444E47, nullptr);  // no frame
    listener.OnData(0x43444E47, std::make_shared<std::vector<uint8_t>>());  // empty frame

    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0], *frame);
}

TEST(DataListener, DuplicateIdStillDispatchesOnce) {
    // Listing id 7 twice still gives a single call for one dispatch; id 8 is not in the list and
    // is dropped.
    RecordingListener listener({7, 7, 9});
    const uint8_t bytes[3] = {1, 2, 3};
    listener.DispatchRawData(7, bytes, 3);
    listener.DispatchRawData(8, bytes, 3);
    EXPECT_EQ(listener.calls.size(), 1u);
    EXPECT_TRUE(listener.IsRegistered(9));
    EXPECT_FALSE(listener.IsRegistered(8));

    // After ClearDataIds, id 7 is no longer accepted, so the count stays at one.
    listener.ClearDataIds();
    listener.DispatchRawData(7, bytes, 3);
    EXPECT_EQ(listener.calls.size(), 1u);
}

TEST(DataListener, DefaultListenerAcceptsNothing) {
    // A listener built without ids has an empty list and forwards nothing.
    RecordingListener listener;
    const uint8_t byte = 0;
    listener.DispatchRawData(0, &byte, 1);
    EXPECT_TRUE(listener.calls.empty());
    EXPECT_TRUE(listener.GetDataIds().empty());
}

}  // namespace
