// The event map of a module: standard events, registration with its hooks,
// firing, and the end of initialisation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/modules/GenTLEventSrc.h"
#include "core/modules/GenTLNewBufferEvent.h"
#include "support/EventTestSupport.h"

using namespace GenTLCore;
using qtltest::LastError;
using qtltest::LogLevelScope;

namespace {

// Test double whose hooks record every call in `calls` as "register N" or "unregister N" and
// return whatever the public fields dictate. This lets each test check which hooks ran and in what
// order.
class TestSource : public GenTLEventSrc {
 public:
  RecursiveMutex& GetLock() override { return lock; }

  RecursiveMutex lock;
  // wantsModule and wantedSize are what WantsModuleEvent reports. InitStandardEvents weighs them
  // against the caller's own module wish.
  bool wantsModule = false;
  size_t wantedSize = 0;
  bool wantsError = false;
  GC_ERROR registerResult = GC_ERR_SUCCESS;
  bool unregisterResult = true;
  std::vector<std::string> calls;

 protected:
  GC_ERROR OnRegisterEvent(EVENT_TYPE type) override {
    calls.push_back("register " + std::to_string(type));
    return registerResult;
  }
  bool OnUnregisterEvent(EVENT_TYPE type) override {
    calls.push_back("unregister " + std::to_string(type));
    return unregisterResult;
  }
  bool WantsModuleEvent(size_t* size) override {
    *size = wantedSize;
    return wantsModule;
  }
  bool WantsErrorEvent() override { return wantsError; }
};

// Returns SIZE_MAX when there is no module event, so the case table can tell "absent" apart from a
// real size of 0.
size_t ModuleEventDataSize(GenTLEventSrc& src) {
  auto ev = src.GetEvent(EVENT_MODULE).DynamicCast<GenTLModuleEvent>();
  return ev ? ev->MaxDataSize() : SIZE_MAX;
}

// Each case sets the caller's wishes (wantError, wantModule, callerSize) and the hook answers
// separately. The error event exists when either side asks for it. The module event's size is the
// larger of the two sizes that apply. For example, hook 8 with caller 4 gives 8, and caller 16
// with hook 8 gives 16.
TEST(EventSource, StandardEventsFollowCallerAndHooks) {
  struct Case {
    const char* name;
    bool wantError, wantModule;
    size_t callerSize;
    bool hookError, hookModule;
    size_t hookSize;
    bool hasError;
    size_t moduleSize;  // SIZE_MAX: no module event
  };
  const Case cases[] = {
      {"error only", true, false, 0, false, false, 0, true, SIZE_MAX},
      {"system module", true, true, 4, false, false, 0, true, 4},
      {"hook larger than caller", true, true, 4, false, true, 8, true, 8},
      {"caller larger than hook", true, true, 16, false, true, 8, true, 16},
      {"hook alone", true, false, 4, false, true, 256, true, 256},
      {"caller size ignored without the caller's wish", false, false, 64, false, false, 0, false,
       SIZE_MAX},
      {"error event from the hook", false, false, 0, true, false, 0, true, SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSource src;
    src.wantsError = c.hookError;
    src.wantsModule = c.hookModule;
    src.wantedSize = c.hookSize;
    src.InitStandardEvents(c.wantError, c.wantModule, c.callerSize);
    auto error = src.GetEvent(EVENT_ERROR);
    EXPECT_EQ(static_cast<bool>(error), c.hasError);
    if (error) {
      // A standard event comes out of InitStandardEvents already activated.
      EXPECT_TRUE(error->IsActivated());
    }
    EXPECT_EQ(ModuleEventDataSize(src), c.moduleSize);
  }
}

TEST(EventSource, RegistrationHandsOutTheStoredEvent) {
  TestSource src;
  src.InitStandardEvents(true, false, 0);
  CountedPtr<GenTLEvent> out;
  ASSERT_EQ(src.RegisterEvent(EVENT_ERROR, out), GC_ERR_SUCCESS);
  EXPECT_TRUE(out == src.GetEvent(EVENT_ERROR));
  // The register hook runs once, with the error type's numeric value, "0".
  EXPECT_EQ(src.calls, std::vector<std::string>{"register 0"});

  CountedPtr<GenTLEvent> back;
  // Unregistering hands back the same stored object that registration gave out.
  ASSERT_EQ(src.UnregisterEvent(EVENT_ERROR, back), GC_ERR_SUCCESS);
  EXPECT_TRUE(back == out);
  EXPECT_EQ(src.calls, (std::vector<std::string>{"register 0", "unregister 0"}));
}

TEST(EventSource, UnknownTypesAreNotImplemented) {
  TestSource src;
  src.InitStandardEvents(true, false, 0);
  // EVENT_MODULE is unknown here only because this source was initialised without it. 77 is not a
  // type at all.
  for (EVENT_TYPE type :
       std::vector<EVENT_TYPE>{EVENT_MODULE, EVENT_FEATURE_CHANGE, EVENT_FEATURE_INVALIDATE, 77}) {
    SCOPED_TRACE(type);
    CountedPtr<GenTLEvent> out;
    EXPECT_EQ(src.RegisterEvent(type, out), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text,
              "RegisterEvent: requested event type not implemented for given module.");
    EXPECT_FALSE(out);
    EXPECT_EQ(src.UnregisterEvent(type, out), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text,
              "UnregisterEvent: requested event type not implemented for given module.");
  }
  // Unknown types are refused before either hook is reached.
  EXPECT_TRUE(src.calls.empty());
}

TEST(EventSource, SecondRegistrationIsRefusedBeforeAnyHook) {
  TestSource src;
  src.InitStandardEvents(true, false, 0);
  CountedPtr<GenTLEvent> out;
  ASSERT_EQ(src.RegisterEvent(EVENT_ERROR, out), GC_ERR_SUCCESS);
  // Registration alone does not make the event busy. Opening it is what makes the next
  // RegisterEvent see it as in use.
  ASSERT_EQ(out->Open(), GC_ERR_SUCCESS);  // what the handle pool does
  src.calls.clear();

  CountedPtr<GenTLEvent> second;
  // The refusal comes before OnRegisterEvent, so a duplicate never reaches the hook and `second`
  // stays empty.
  EXPECT_EQ(src.RegisterEvent(EVENT_ERROR, second), GC_ERR_RESOURCE_IN_USE);
  EXPECT_FALSE(second);
  EXPECT_TRUE(src.calls.empty());
  // The live registration still delivers.
  EXPECT_TRUE(src.FireErrorEvent("still here"));
  char text[32];
  // On input, size is the capacity of `text`.
  size_t size = sizeof(text);
  EXPECT_EQ(out->GetEventData(text, &size, 0), GC_ERR_SUCCESS);
  EXPECT_STREQ(text, "still here");
}

TEST(EventSource, HookFailures) {
  TestSource src;
  src.InitStandardEvents(true, false, 0);
  src.registerResult = GC_ERR_NOT_AVAILABLE;
  CountedPtr<GenTLEvent> out;
  // The register hook's error code is passed through unchanged, and nothing is handed out.
  EXPECT_EQ(src.RegisterEvent(EVENT_ERROR, out), GC_ERR_NOT_AVAILABLE);
  EXPECT_FALSE(out);

  src.unregisterResult = false;
  // A false from the unregister hook becomes GC_ERR_ERROR with a logged text. The event is still
  // returned.
  EXPECT_EQ(src.UnregisterEvent(EVENT_ERROR, out), GC_ERR_ERROR);
  EXPECT_EQ(LastError().text, "UnregisterEvent: the event type specific cleanup failed.");
  EXPECT_TRUE(out);  // handed out anyway, so the caller can remove its handle

  src.calls.clear();
  // UndoRegisterEvent runs only the unregister hook, which lets a registration be rolled back
  // after a later step fails.
  src.UndoRegisterEvent(EVENT_ERROR);
  EXPECT_EQ(src.calls, std::vector<std::string>{"unregister 0"});
}

TEST(EventSource, FiringNeedsTheStandardEvent) {
  TestSource bare;
  // Without InitStandardEvents there is no event to fire into, so both calls report false.
  EXPECT_FALSE(bare.FireErrorEvent("x"));
  EXPECT_FALSE(bare.FireModuleEvent(1, nullptr, 0));

  TestSource src;
  src.InitStandardEvents(true, true, 4);
  // Not registered: both standard events drop what is fired.
  EXPECT_FALSE(src.FireErrorEvent("x"));
  EXPECT_FALSE(src.FireModuleEvent(1, nullptr, 0));
  // Opened directly, outside any registration, just to make the module event accept data.
  src.GetEvent(EVENT_MODULE)->Open();
  const uint32_t data = 7;
  EXPECT_TRUE(src.FireModuleEvent(0xBBBBBB01u, &data, sizeof(data)));
  // The 5-byte payload exceeds the module event's maximum of 4 bytes given at InitStandardEvents,
  // so it is refused.
  EXPECT_FALSE(src.FireModuleEvent(1, "12345", 5));
}

TEST(EventSource, AddEventKeepsTheFirstAndStopsAfterInitialisation) {
  TestSource src;
  CountedPtr<GenTLEvent> first(new GenTLNewBufferEvent());
  CountedPtr<GenTLEvent> second(new GenTLNewBufferEvent());
  EXPECT_TRUE(src.AddEvent(first));
  // A second event of the same type is refused, and the first one stays in the map.
  EXPECT_FALSE(src.AddEvent(second));
  EXPECT_TRUE(src.GetEvent(EVENT_NEW_BUFFER) == first);

  src.SetEventsInitialized();
  EXPECT_TRUE(src.AreEventsInitialized());
  LogLevelScope errors(2);
  // stderr is captured so the assert logged by the refused calls below can be checked.
  testing::internal::CaptureStderr();
  src.InitStandardEvents(true, true, 4);
  EXPECT_FALSE(src.AddEvent(CountedPtr<GenTLEvent>(new GenTLErrorEvent())));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Assert      Error"), std::string::npos) << log;
  // Once events are marked initialised, InitStandardEvents adds nothing, so neither standard event
  // exists and firing fails.
  EXPECT_FALSE(src.GetEvent(EVENT_ERROR));
  EXPECT_FALSE(src.GetEvent(EVENT_MODULE));
  EXPECT_FALSE(src.FireErrorEvent("x"));
}

}  // namespace
