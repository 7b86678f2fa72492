// The event queue on one thread: wait results, abort, copy-out, discard,
// registration, the push kinds, the bound and the information queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/EventTestSupport.h"

using namespace GenTLCore;
using qtltest::IntEvent;
using qtltest::LastError;
using qtltest::LogLevelScope;

namespace {

// An event that a consumer has registered, holding the given elements.
void Fill(IntEvent& ev, std::initializer_list<int> values) {
  // An ASSERT in a void helper only returns from the helper; the test itself goes on after a
  // failed push.
  for (int v : values) ASSERT_TRUE(ev.PushEvent(v));
}

TEST(EventQueue, ZeroTimeoutOnEmptyQueueTimesOutAtOnce) {
  IntEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  int value = 0;
  size_t size = sizeof(value);
  // A zero timeout on an empty queue returns at once with a timeout and sets the last error.
  EXPECT_EQ(ev.GetEventData(&value, &size, 0), GC_ERR_TIMEOUT);
  EXPECT_EQ(LastError().code, GC_ERR_TIMEOUT);
  EXPECT_EQ(LastError().text, "GetEventData: wait operation timed out");
  // A short finite wait runs out its time as well.
  EXPECT_EQ(ev.GetEventData(&value, &size, 20), GC_ERR_TIMEOUT);
}

TEST(EventQueue, KillWithoutWaiterFailsTheNextCallsEvenWithData) {
  IntEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  Fill(ev, {7});
  // Two kills with no waiter: each one is stored and fails one later call.
  ev.Kill();
  ev.Kill();
  int value = 0;
  size_t size = sizeof(value);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ev.GetEventData(&value, &size, 0), GC_ERR_ABORT);
    EXPECT_EQ(LastError().text, "GetEventData: event was in aborted state");
  }
  // The aborted calls left the element in the queue.
  EXPECT_EQ(ev.GetNumInQueue(), 1u);
  // Both kills are used up, so the third call gets the element.
  EXPECT_EQ(ev.GetEventData(&value, &size, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(value, 7);
}

TEST(EventQueue, NullSizePointerIsRefusedAfterAPendingAbort) {
  IntEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  int value = 0;
  ev.Kill();
  // The pending abort is reported before the size pointer is checked.
  EXPECT_EQ(ev.GetEventData(&value, nullptr, GENTL_INFINITE), GC_ERR_ABORT);
  // Empty queue, infinite timeout: refused before any wait.
  EXPECT_EQ(ev.GetEventData(&value, nullptr, GENTL_INFINITE), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(LastError().text, "GetEventData: invalid buffer size pointer.");
}

TEST(EventQueue, TooSmallBufferKeepsTheElement) {
  IntEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  Fill(ev, {5, 6});
  int value = 0;
  // One byte short of an int.
  size_t size = sizeof(value) - 1;
  EXPECT_EQ(ev.GetEventData(&value, &size, 0), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(LastError().text, "EventGetData: the buffer is too small to hold the data.");
  // On refusal the size is left as given, not set to the size needed.
  EXPECT_EQ(size, sizeof(value) - 1);
  EXPECT_EQ(ev.GetNumDelivered(), 0u);
  size = 64;
  EXPECT_EQ(ev.GetEventData(&value, &size, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(value, 5);
  // On success the size is set to the bytes written, not the room offered.
  EXPECT_EQ(size, sizeof(value));
  EXPECT_EQ(ev.GetNumDelivered(), 1u);
}

TEST(EventQueue, NullBufferDiscardsTheOldestWithoutCountingIt) {
  IntEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  Fill(ev, {1, 2});
  // A null buffer and a null size discard the oldest element through the discard hook.
  EXPECT_EQ(ev.GetEventData(nullptr, nullptr, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(ev.discarded, std::vector<int>{1});
  EXPECT_EQ(ev.GetNumDelivered(), 0u);
  EXPECT_EQ(ev.Drain(), std::vector<int>{2});
  EXPECT_EQ(ev.GetNumDelivered(), 1u);
  // Fired counts both pushes, including the discarded one.
  EXPECT_EQ(ev.GetNumFired(), 2u);
}

TEST(EventQueue, UnregistrationAbortsAndDiscardsReRegistrationResetsFiredOnly) {
  IntEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  Fill(ev, {1, 2, 3});
  int value = 0;
  size_t size = sizeof(value);
  ASSERT_EQ(ev.GetEventData(&value, &size, 0), GC_ERR_SUCCESS);
  ev.Close();
  // Unregistration passed the two remaining elements through the discard hook.
  EXPECT_EQ(ev.discarded, (std::vector<int>{2, 3}));
  EXPECT_EQ(ev.GetNumInQueue(), 0u);
  // Stays aborted while unregistered; pushes are dropped.
  EXPECT_EQ(ev.GetEventData(&value, &size, GENTL_INFINITE), GC_ERR_ABORT);
  EXPECT_EQ(ev.GetEventData(&value, &size, GENTL_INFINITE), GC_ERR_ABORT);
  EXPECT_FALSE(ev.PushEvent(9));

  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  EXPECT_EQ(ev.GetNumFired(), 0u);
  // Re-registration resets the fired count but keeps the delivered count.
  EXPECT_EQ(ev.GetNumDelivered(), 1u);
  // The queue starts empty after re-registration.
  EXPECT_EQ(ev.GetEventData(&value, &size, 0), GC_ERR_TIMEOUT);
}

TEST(EventQueue, InactiveEventQueuesOnlyWhenBuiltToDoSo) {
  // The constructor flag decides whether pushes made before registration are queued or dropped.
  IntEvent dropping(false);
  EXPECT_FALSE(dropping.PushEvent(1));
  EXPECT_EQ(dropping.GetNumFired(), 0u);
  EXPECT_EQ(dropping.GetNumInQueue(), 0u);

  IntEvent keeping(true);
  EXPECT_TRUE(keeping.PushEvent(1));
  EXPECT_EQ(keeping.GetNumFired(), 1u);
  // Registration keeps what was queued before, and restarts the fired count.
  ASSERT_EQ(keeping.Open(), GC_ERR_SUCCESS);
  EXPECT_EQ(keeping.GetNumFired(), 0u);
  EXPECT_EQ(keeping.Drain(), std::vector<int>{1});
}

TEST(EventQueue, PushKindsDisplaceAsTheBufferHandlingModesNeed) {
  struct Case {
    const char* name;
    std::vector<int> before;
    unsigned kind;
    bool result;
    std::vector<int> after;     // queue, oldest first
    std::vector<int> returned;  // handed back, oldest first
  };
  // The pushed element is always 9.
  const Case cases[] = {
      {"append", {1, 2}, PushAppend, true, {1, 2, 9}, {}},
      {"overwrite oldest, empty", {}, PushOverwriteOldest, false, {}, {}},
      {"overwrite oldest", {1, 2, 3}, PushOverwriteOldest, true, {2, 3, 9}, {}},
      {"overwrite oldest, one", {1}, PushOverwriteOldest, true, {9}, {}},
      {"keep oldest, empty", {}, PushNewestOnlyKeepOldest, false, {}, {}},
      {"keep oldest", {1, 2, 3}, PushNewestOnlyKeepOldest, true, {9}, {2, 3}},
      {"return all, empty", {}, PushNewestOnlyReturnAll, true, {9}, {}},
      {"return all", {1, 2, 3}, PushNewestOnlyReturnAll, true, {9}, {1, 2, 3}},
  };
  // Overwrite oldest gives the oldest element the new value and moves it to the back, so {1, 2, 3}
  // becomes {2, 3, 9}. Keep oldest gives the oldest the new value and returns the rest. Both fail
  // on an empty queue. Return all hands back everything and appends.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntEvent ev;
    ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
    for (int v : c.before) ASSERT_TRUE(ev.PushEvent(v));
    // Seeded with -1 so the check shows that returned elements are appended after what was already
    // there.
    std::vector<int> returned{-1};  // appended to, never cleared
    testing::internal::CaptureStderr();
    bool result;
    {
      // Debug level 5, so any "Returning" line is logged.
      LogLevelScope debug(5);
      result = ev.PushEvent(9, c.kind, returned);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    // Fired grows only when the push succeeds.
    EXPECT_EQ(ev.GetNumFired(), c.before.size() + (c.result ? 1 : 0));
    std::vector<int> expectedReturned{-1};
    expectedReturned.insert(expectedReturned.end(), c.returned.begin(), c.returned.end());
    EXPECT_EQ(returned, expectedReturned);
    EXPECT_TRUE(ev.discarded.empty());  // displaced elements pass through no hook
    if (c.returned.empty()) {
      // When nothing is returned, nothing is logged, even at debug level.
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find("Event       Debug"), std::string::npos) << log;
      EXPECT_NE(log.find("    Returning " + std::to_string(c.returned.size()) + " events\n"),
                std::string::npos)
          << log;
    }
    EXPECT_EQ(ev.Drain(), c.after);
  }
}

// The overwrite kinds keep the oldest element's identity: the old element is
// given the new content through the replace hook, not swapped for it.
class TaggedEvent : public IntEvent {
 public:
  std::vector<std::pair<int, int>> replaced;

 protected:
  void OnReplace(int& oldElement, const int& newElement) override {
    // Records each pair of old and new values.
    replaced.emplace_back(oldElement, newElement);
    // Encodes both values in one, so 1 replaced by 9 reads 109.
    oldElement = oldElement * 100 + newElement;
  }
};

TEST(EventQueue, OverwriteKindsRunTheReplaceHookOnTheOldest) {
  TaggedEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  Fill(ev, {1, 2});
  std::vector<int> returned;
  // Queue {1, 2}: the oldest, 1, becomes 109 and moves behind 2.
  ASSERT_TRUE(ev.PushEvent(9, PushOverwriteOldest, returned));
  // Now 2 is the oldest: it becomes 208 and stays, while 109 is handed back.
  ASSERT_TRUE(ev.PushEvent(8, PushNewestOnlyKeepOldest, returned));
  EXPECT_EQ(ev.replaced, (std::vector<std::pair<int, int>>{{1, 9}, {2, 8}}));
  EXPECT_EQ(returned, std::vector<int>{109});
  EXPECT_EQ(ev.Drain(), std::vector<int>{208});
}

TEST(EventQueue, BoundedQueueDropsTheOldestWithOneLinePerDrop) {
  // Bounded to three elements.
  IntEvent ev(false, 3);
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  Fill(ev, {1, 2, 3});
  testing::internal::CaptureStderr();
  {
    LogLevelScope debug(5);
    // Each push over the bound drops the oldest element through the discard hook and logs one
    // line.
    ASSERT_TRUE(ev.PushEvent(4));
    ASSERT_TRUE(ev.PushEvent(5));
  }
  const std::string log = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t pos = log.find("dropped the oldest"); pos != std::string::npos;
       pos = log.find("dropped the oldest", pos + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_EQ(ev.discarded, (std::vector<int>{1, 2}));
  // Fired counts all five pushes, including the dropped ones.
  EXPECT_EQ(ev.GetNumFired(), 5u);
  EXPECT_EQ(ev.Drain(), (std::vector<int>{3, 4, 5}));
}

TEST(EventQueue, FlushDiscardsEverythingAndLogsOnlyWhenNotEmpty) {
  IntEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  LogLevelScope debug(5);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ev.Flush(), GC_ERR_SUCCESS);
  // Flushing an empty queue logs nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  Fill(ev, {1, 2, 3});
  testing::internal::CaptureStderr();
  EXPECT_EQ(ev.Flush(), GC_ERR_SUCCESS);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("    Flushing 3 events\n"), std::string::npos) << log;
  EXPECT_EQ(ev.discarded, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ev.GetNumInQueue(), 0u);
  // Flush leaves the fired count as it was.
  EXPECT_EQ(ev.GetNumFired(), 3u);
}

TEST(EventQueue, EventInfoAnswersItsCommands) {
  IntEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  Fill(ev, {1, 2});
  struct Case {
    EVENT_INFO_CMD cmd;
    INFO_DATATYPE type;
    uint64_t value;
  };
  // An EVENT_SIZE_MAX of 4 is the size of this event's int element.
  const Case cases[] = {
      {EVENT_EVENT_TYPE, INFO_DATATYPE_INT32, EVENT_MODULE},
      {EVENT_NUM_IN_QUEUE, INFO_DATATYPE_SIZET, 2},
      {EVENT_NUM_FIRED, INFO_DATATYPE_UINT64, 2},
      {EVENT_SIZE_MAX, INFO_DATATYPE_SIZET, 4},
      {EVENT_INFO_DATA_SIZE_MAX, INFO_DATATYPE_SIZET, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    INFO_DATATYPE type = -1;
    uint64_t value = 0;
    size_t size = sizeof(value);
    ASSERT_EQ(ev.GetEventInfo(c.cmd, &type, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, c.type);
    // A reported size of 4 marks a 32-bit answer, and then only those 32 bits are compared.
    if (size == 4) value &= 0xFFFFFFFFu;
    EXPECT_EQ(value, c.value);
  }
  INFO_DATATYPE type = -1;
  uint64_t value = 0;
  size_t size = sizeof(value);
  // Command 5 is outside the set the event answers.
  EXPECT_EQ(ev.GetEventInfo(5, &type, &value, &size), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(LastError().text, "GetEventInfo: unknown event info command requested");
}

TEST(EventQueue, IdNamesTheEventKind) {
  IntEvent ev;
  // The ID is available without registration and depends only on the event kind.
  EXPECT_EQ(ev.GetID(), MakeEventId(EVENT_MODULE));
}

}  // namespace
