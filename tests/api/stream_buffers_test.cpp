// Buffers of a data stream seen through the GenTL calls: announcing (plain,
// producer memory, composite) with its refusals, queueing, the five flush
// operations, revoking and the buffer ids.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/api/support/DirectProducer.h"

namespace QtlTest {
namespace {

using GenTLCore::GenTLBuffer;

// Bundles the return code with the text the producer should record as its last error, so one value
// checks both.
struct Refusal {
  GC_ERROR code;
  std::string text;
};

// Compares the returned code and also the (code, text) pair that LastError reports afterwards, so
// a call that returns the right code but records another message still fails the test.
void ExpectRefusal(DirectProducer& p, GC_ERROR rc, const Refusal& expected) {
  EXPECT_EQ(rc, expected.code);
  EXPECT_EQ(p.LastError(), std::make_pair(expected.code, expected.text));
}

TEST(StreamBuffers, AnnounceRefusalsInCheckOrder) {
  DirectProducer p;
  char memory[256];
  // The first block covers memory[0] to memory[127]; the refusals below are measured against it.
  BUFFER_HANDLE first = p.Announce(memory, 128);
  ASSERT_NE(first, nullptr);
  BUFFER_HANDLE h = nullptr;

  const Refusal zero{GC_ERR_BUFFER_TOO_SMALL, "AnnounceBuffer: announcing zero-sized buffer/segment"};
  const Refusal duplicate{GC_ERR_RESOURCE_IN_USE,
                          "AnnounceBuffer: attempt to announce duplicate or overlapping buffer/segment"};
  // Asking the producer to allocate zero bytes gets the same zero-size code and text as announcing
  // zero bytes of consumer memory.
  ExpectRefusal(p, p.srv.DSAllocAndAnnounceBuffer(p.ds, 0, nullptr, &h), zero);
  ExpectRefusal(p, p.srv.DSAnnounceBuffer(p.ds, memory, 0, nullptr, &h), zero);  // size before duplicates
  // A null pointer with a nonzero size is an invalid parameter. It is never checked for overlap.
  ExpectRefusal(p, p.srv.DSAnnounceBuffer(p.ds, nullptr, 16, nullptr, &h),
                {GC_ERR_INVALID_PARAMETER, "AnnounceBuffer: invalid buffer pointer"});
  // Same start address as the first block, so it counts as a duplicate.
  ExpectRefusal(p, p.srv.DSAnnounceBuffer(p.ds, memory, 16, nullptr, &h), duplicate);
  // memory + 127 is the last byte of the 128-byte block, so an overlap of one byte is already
  // refused.
  ExpectRefusal(p, p.srv.DSAnnounceBuffer(p.ds, memory + 127, 16, nullptr, &h), duplicate);
  // A block that starts below an announced one and runs into it overlaps;
  // neighbours touching it do not.
  char pool[512];
  // Occupies pool + 100 through pool + 199.
  ASSERT_NE(p.Announce(pool + 100, 100), nullptr);
  // pool + 50 with 51 bytes ends at pool + 100, the first byte of the announced block, so it
  // overlaps.
  ExpectRefusal(p, p.srv.DSAnnounceBuffer(p.ds, pool + 50, 51, nullptr, &h), duplicate);
  // With 50 bytes the block ends at pool + 99 and only touches the announced block, so it is
  // accepted.
  EXPECT_EQ(p.srv.DSAnnounceBuffer(p.ds, pool + 50, 50, nullptr, &h), GC_ERR_SUCCESS);
  // Starts right after pool + 199, so it touches the block from above and is accepted.
  EXPECT_EQ(p.srv.DSAnnounceBuffer(p.ds, pool + 200, 50, nullptr, &h), GC_ERR_SUCCESS);

  // Makes the fake stream fail to create the buffer object; the failure is reported as out of
  // memory.
  p.stream->failCreate = true;
  char other[16];
  EXPECT_EQ(p.srv.DSAnnounceBuffer(p.ds, other, sizeof other, nullptr, &h), GC_ERR_OUT_OF_MEMORY);
  // Cleared again so that the next out-of-memory result comes from the requested size alone.
  p.stream->failCreate = false;
  // Producer memory beyond what can ever be allocated is out of memory too.
  EXPECT_EQ(p.srv.DSAllocAndAnnounceBuffer(p.ds, SIZE_MAX, nullptr, &h), GC_ERR_OUT_OF_MEMORY);

  // Four announces succeeded (first, pool + 100, pool + 50, pool + 200), so none of the refused
  // calls left a buffer behind.
  size_t announced = 0;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_ANNOUNCED, announced), GC_ERR_SUCCESS);
  EXPECT_EQ(announced, 4u);
}

TEST(StreamBuffers, CompositeAnnounceRefusalsInCheckOrder) {
  DirectProducer p;
  char a[64], b[64], c[64];
  void* segments[3] = {a, b, c};
  size_t sizes[3] = {64, 64, 64};
  BUFFER_HANDLE h = nullptr;

  p.branding.flows = false;  // refused before any argument is looked at
  ExpectRefusal(p, p.srv.DSAnnounceCompositeBuffer(p.ds, 0, nullptr, nullptr, nullptr, &h),
                {GC_ERR_NOT_IMPLEMENTED,
                 "AnnounceCompositeBuffer: this transport layer implementation does not support composite buffers"});
  // Restored so that the remaining calls reach the argument checks.
  p.branding.flows = true;

  // The segment array is null while the sizes array is valid; the pointers are checked before the
  // count.
  ExpectRefusal(p, p.srv.DSAnnounceCompositeBuffer(p.ds, 0, nullptr, sizes, nullptr, &h),
                {GC_ERR_INVALID_PARAMETER, "AnnounceCompositeBuffer: invalid input array pointer"});
  // Valid arrays with a count of zero are refused only after the pointer check has passed.
  ExpectRefusal(p, p.srv.DSAnnounceCompositeBuffer(p.ds, 0, segments, sizes, nullptr, &h),
                {GC_ERR_INVALID_PARAMETER, "AnnounceCompositeBuffer: announced zero segments"});
  void* withNull[2] = {a, nullptr};
  // Every segment pointer is checked, so a null entry after a valid one is still found.
  ExpectRefusal(p, p.srv.DSAnnounceCompositeBuffer(p.ds, 2, withNull, sizes, nullptr, &h),
                {GC_ERR_INVALID_PARAMETER, "AnnounceCompositeBuffer: invalid segment pointer"});

  const Refusal zero{GC_ERR_BUFFER_TOO_SMALL, "AnnounceBuffer: announcing zero-sized buffer/segment"};
  const Refusal mutual{GC_ERR_RESOURCE_IN_USE,
                       "AnnounceBuffer: attempt to announce composite buffer with mutually overlapping segments"};
  size_t zeroFirst[2] = {0, 64};
  // A zero-sized segment is refused with the same code and text as a plain zero-sized announce.
  ExpectRefusal(p, p.srv.DSAnnounceCompositeBuffer(p.ds, 2, segments, zeroFirst, nullptr, &h), zero);
  // Segment 2 starts inside segment 1; a later zero size is reported after it.
  void* inside[3] = {a, a + 10, b};
  size_t laterZero[3] = {64, 8, 0};
  ExpectRefusal(p, p.srv.DSAnnounceCompositeBuffer(p.ds, 3, inside, laterZero, nullptr, &h), mutual);
  // Without overlapping segments, the zero size of the last segment is what gets reported.
  size_t laterZeroOnly[3] = {64, 64, 0};
  ExpectRefusal(p, p.srv.DSAnnounceCompositeBuffer(p.ds, 3, segments, laterZeroOnly, nullptr, &h), zero);

  // Count 2 announces only a and b, so c stays free.
  ASSERT_EQ(p.srv.DSAnnounceCompositeBuffer(p.ds, 2, segments, sizes, nullptr, &h), GC_ERR_SUCCESS);
  // b + 8 lies inside the announced segment b, so even a one-segment composite starting there is a
  // duplicate.
  void* again[1] = {b + 8};
  ExpectRefusal(p, p.srv.DSAnnounceCompositeBuffer(p.ds, 1, again, sizes, nullptr, &h),
                {GC_ERR_RESOURCE_IN_USE, "AnnounceBuffer: attempt to announce duplicate or overlapping buffer/segment"});
  // Plain announces are also checked against the segments of composite buffers already announced.
  ExpectRefusal(p, p.srv.DSAnnounceBuffer(p.ds, a, 4, nullptr, &h),
                {GC_ERR_RESOURCE_IN_USE, "AnnounceBuffer: attempt to announce duplicate or overlapping buffer/segment"});
}

TEST(StreamBuffers, QueueRefusals) {
  DirectProducer p;
  BUFFER_HANDLE b = p.Alloc(64);
  ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, b), GC_ERR_SUCCESS);
  // Queueing the same buffer a second time is refused as in use, not as invalid.
  ExpectRefusal(p, p.srv.DSQueueBuffer(p.ds, b), {GC_ERR_RESOURCE_IN_USE, "QueueBuffer: the buffer is already queued"});
  int never = 0;
  // Calls the stream object directly with a pointer that was never announced, so the lookup is the
  // stream's own.
  ExpectRefusal(p, p.stream->QueueBuffer(&never),
                {GC_ERR_INVALID_HANDLE, "QueueBuffer: the required buffer was not announced in the data stream."});
  // The two refused calls left only the one successful queue entry.
  size_t queued = 0;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_QUEUED, queued), GC_ERR_SUCCESS);
  EXPECT_EQ(queued, 1u);
}

TEST(StreamBuffers, StreamWithoutTagIsUnusableUntilClosed) {
  DirectProducer p;
  // An empty CountedPtr gives the stream no tag: its ID reads empty, yet opening and allocating
  // still succeed.
  FakeStream lonely{GenTLCore::CountedPtr<GenTLCore::StreamTag>()};
  lonely.Activate();
  EXPECT_EQ(lonely.GetID(), "");
  ASSERT_EQ(lonely.Open(), GC_ERR_SUCCESS);
  GenTLCore::CountedPtr<GenTLBuffer> buffer;
  ASSERT_EQ(lonely.AllocAndAnnounceBuffer(16, nullptr, buffer), GC_ERR_SUCCESS);
  // ExpectRefusal reads p's last error, so the refusal made by lonely is expected to show up where
  // p reports it.
  ExpectRefusal(p, lonely.QueueBuffer(buffer->GetHandle()),
                {GC_ERR_ACCESS_DENIED,
                 "QueueBuffer: the stream is marked as non-functional, check and reopen the device."});
  ExpectRefusal(p, lonely.FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT),
                {GC_ERR_ACCESS_DENIED,
                 "FlushQueue (unqueued to input): the stream is marked as non-functional, check and reopen the "
                 "device."});
  // Closed explicitly because the stream belongs to no producer that would close it.
  lonely.Close();
}

TEST(StreamBuffers, BufferIdsFollowHandleOrder) {
  DirectProducer p;
  std::vector<BUFFER_HANDLE> handles;
  for (int i = 0; i < 5; ++i) handles.push_back(p.Alloc(32));
  // Sorting by pointer value gives the expected order; allocation order plays no part.
  std::sort(handles.begin(), handles.end());
  for (uint32_t i = 0; i < handles.size(); ++i) {
    BUFFER_HANDLE h = nullptr;
    // Index i returns the i-th smallest handle among the five announced buffers.
    ASSERT_EQ(p.srv.DSGetBufferID(p.ds, i, &h), GC_ERR_SUCCESS);
    EXPECT_EQ(h, handles[i]);
  }
  // The index is checked before the pointer.
  ExpectRefusal(p, p.srv.DSGetBufferID(p.ds, 5, nullptr),
                {GC_ERR_INVALID_INDEX, "GetBufferID: invalid buffer index, exceeding number of buffers"});
  // Index 0 is valid, so this time the null output pointer is what gets refused.
  ExpectRefusal(p, p.srv.DSGetBufferID(p.ds, 0, nullptr),
                {GC_ERR_INVALID_PARAMETER, "GetBufferID: invalid buffer handle pointer."});
}

TEST(StreamBuffers, RevokeReturnsConsumerMemoryOnlyForUnqueuedBuffers) {
  DirectProducer p;
  char memory[64];
  int user = 0;
  // Consumer memory announced with &user as the private pointer. The next two buffers reuse &user.
  BUFFER_HANDLE consumer = p.Announce(memory, sizeof memory, &user);
  BUFFER_HANDLE own = p.Alloc(64, &user);
  char a[16], b[16];
  void* segments[2] = {a, b};
  size_t sizes[2] = {16, 16};
  BUFFER_HANDLE composite = nullptr;
  ASSERT_EQ(p.srv.DSAnnounceCompositeBuffer(p.ds, 2, segments, sizes, &user, &composite), GC_ERR_SUCCESS);

  ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, consumer), GC_ERR_SUCCESS);
  void* base = &user;
  void* userOut = nullptr;
  // base starts as &user so the check after the call can show that a refused revoke leaves it
  // unwritten.
  ExpectRefusal(p, p.srv.DSRevokeBuffer(p.ds, consumer, &base, &userOut),
                {GC_ERR_BUSY, "RevokeBuffer: attempt to revoke a queued buffer."});
  EXPECT_EQ(base, &user);  // untouched
  // Discarding every queue unqueues the consumer buffer so it can now be revoked.
  ASSERT_EQ(p.srv.DSFlushQueue(p.ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);

  struct Case {
    BUFFER_HANDLE handle;
    void* memory;
  };
  // Only the buffer announced on consumer memory hands its memory back. Producer-allocated and
  // composite buffers report nullptr, and every case returns the private pointer.
  for (const Case& k : {Case{consumer, memory}, Case{own, nullptr}, Case{composite, nullptr}}) {
    // Reset to non-null values each time, so a nullptr written by the revoke is told apart from no
    // write at all.
    base = &user;
    userOut = nullptr;
    EXPECT_EQ(p.srv.DSRevokeBuffer(p.ds, k.handle, &base, &userOut), GC_ERR_SUCCESS);
    EXPECT_EQ(base, k.memory);
    EXPECT_EQ(userOut, &user);
  }

  // A buffer of another stream is not this stream's.
  FakeStream other;
  other.Activate();
  ASSERT_EQ(other.Open(), GC_ERR_SUCCESS);
  GenTLCore::CountedPtr<GenTLBuffer> foreign;
  ASSERT_EQ(other.AllocAndAnnounceBuffer(16, nullptr, foreign), GC_ERR_SUCCESS);
  // Passes the foreign buffer object itself to the stream, so the refusal comes from the stream's
  // ownership check rather than from a handle lookup.
  ExpectRefusal(p, p.stream->RevokeBuffer(foreign, nullptr, nullptr),
                {GC_ERR_INVALID_HANDLE, "RevokeBuffer: no such buffer object exists within  this stream."});
  ExpectRefusal(p, p.srv.DSGetBufferInfo(p.ds, foreign->GetHandle(), BUFFER_INFO_SIZE, nullptr, nullptr, nullptr),
                {GC_ERR_INVALID_HANDLE, "GetBufferInfo: the required buffer was not announced in the data stream."});
  // Closed by hand because it belongs to no producer.
  other.Close();
}

TEST(StreamBuffers, FlushOperations) {
  DirectProducer p;
  // NextDelivered takes buffers from the output queue through this new-buffer event.
  EVENT_HANDLE event = p.NewBufferEvent();
  std::vector<BUFFER_HANDLE> b;
  for (int i = 0; i < 3; ++i) b.push_back(p.Alloc(32));
  // Queued in this order; one was filled before (a stale frame).
  DirectProducer::Buffer(b[2])->Fill("x", 1);
  // The queue order differs from the allocation order, so delivery can be seen to follow the
  // queue.
  for (BUFFER_HANDLE h : {b[2], b[0], b[1]}) ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, h), GC_ERR_SUCCESS);

  // Input to output: queue order, fill state cleared, still queued until handed out.
  ASSERT_EQ(p.srv.DSFlushQueue(p.ds, ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
  size_t waiting = 0;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_AWAIT_DELIVERY, waiting), GC_ERR_SUCCESS);
  // All three buffers moved to the output queue.
  EXPECT_EQ(waiting, 3u);
  bool8_t flag = 0;
  EXPECT_EQ(p.BufferInfo(b[0], BUFFER_INFO_IS_QUEUED, flag), GC_ERR_SUCCESS);
  EXPECT_EQ(flag, 1);
  // Only two are taken out. b[1] stays in the output queue for the discard below.
  for (BUFFER_HANDLE expected : {b[2], b[0]}) {
    EXPECT_EQ(p.NextDelivered(event), expected);
    // Reads 0 for b[2] as well, although b[2] was filled before it was queued.
    EXPECT_EQ(p.BufferInfo(expected, BUFFER_INFO_NEW_DATA, flag), GC_ERR_SUCCESS);
    EXPECT_EQ(flag, 0);
  }

  // Output discard: b[1] leaves the output queue unqueued.
  ASSERT_EQ(p.srv.DSFlushQueue(p.ds, ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_AWAIT_DELIVERY, waiting), GC_ERR_SUCCESS);
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(p.BufferInfo(b[1], BUFFER_INFO_IS_QUEUED, flag), GC_ERR_SUCCESS);
  EXPECT_EQ(flag, 0);

  // Unqueued to input, and all to input: every announced buffer queued once.
  ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, b[1]), GC_ERR_SUCCESS);
  ASSERT_EQ(p.srv.DSFlushQueue(p.ds, ACQ_QUEUE_UNQUEUED_TO_INPUT), GC_ERR_SUCCESS);
  size_t queued = 0;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_QUEUED, queued), GC_ERR_SUCCESS);
  EXPECT_EQ(queued, 3u);
  // Every buffer is already in the input queue, so moving all to input adds no second entry.
  ASSERT_EQ(p.srv.DSFlushQueue(p.ds, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_QUEUED, queued), GC_ERR_SUCCESS);
  EXPECT_EQ(queued, 3u);

  // All discard: nothing queued anywhere, every buffer may be revoked.
  ASSERT_EQ(p.srv.DSFlushQueue(p.ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_QUEUED, queued), GC_ERR_SUCCESS);
  EXPECT_EQ(queued, 0u);
  // Null output pointers are accepted when the caller does not want the memory or the private
  // pointer back.
  for (BUFFER_HANDLE h : b) EXPECT_EQ(p.srv.DSRevokeBuffer(p.ds, h, nullptr, nullptr), GC_ERR_SUCCESS);

  // Values outside the handled flush operations, including a negative one, are refused without
  // touching the queues.
  for (ACQ_QUEUE_TYPE op : {5, -1, 1000}) {
    ExpectRefusal(p, p.srv.DSFlushQueue(p.ds, op),
                  {GC_ERR_NOT_IMPLEMENTED, "FlushQueue: unknown queue flush operation requested"});
  }
}

TEST(StreamBuffers, PoolRefusalTakesTheNewBufferBackOut) {
  DirectProducer p;
  const int before = State().unannounced.load();
  // A null handle output pointer is refused only after the buffer was created. The counter shows
  // it was taken back out, and the announced count stays zero.
  EXPECT_EQ(p.srv.DSAllocAndAnnounceBuffer(p.ds, 16, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(State().unannounced.load(), before + 1);
  // Starts at 1 so a reading of 0 proves the query wrote it.
  size_t announced = 1;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_ANNOUNCED, announced), GC_ERR_SUCCESS);
  EXPECT_EQ(announced, 0u);
}

TEST(StreamBuffers, CloseDiscardsAndReleasesEverything) {
  DirectProducer p;
  // Left queued so that closing has to discard it before releasing.
  BUFFER_HANDLE b = p.Alloc(16);
  ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, b), GC_ERR_SUCCESS);
  // Kept before closing so the close counter is read on the stream object that was closed.
  FakeStream* stream = p.stream;
  ASSERT_EQ(p.srv.DSClose(p.ds), GC_ERR_SUCCESS);
  EXPECT_EQ(stream->streamCloseCalls.load(), 1);
  // Reopening the same stream name gives a stream with no announced buffers.
  ASSERT_EQ(p.srv.DevOpenDataStream(p.dev, "DS0", &p.ds), GC_ERR_SUCCESS);
  size_t announced = 1;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_ANNOUNCED, announced), GC_ERR_SUCCESS);
  EXPECT_EQ(announced, 0u);
}

}  // namespace
}  // namespace QtlTest
