// The counted pointer and the handle base.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLHandle.h"

using namespace GenTLCore;

namespace {

struct Base {
  explicit Base(int* d) : deleted(d) {}
  virtual ~Base() { ++*deleted; }
  int* deleted;
};
struct Derived : Base {
  using Base::Base;
};
struct Other : Base {
  using Base::Base;
};

TEST(CountedPtr, EmptyPointerOwnsACount) {
  CountedPtr<Base> a;
  EXPECT_TRUE(a.IsNull());
  EXPECT_EQ(a.UseCount(), 1u);
  {
    CountedPtr<Base> b(a);
    EXPECT_EQ(a.UseCount(), 2u);
  }
  EXPECT_EQ(a.UseCount(), 1u);
}

TEST(CountedPtr, CopiesAssignmentAndLastReleaseDeletes) {
  int deleted = 0;
  {
    CountedPtr<Base> a(new Derived(&deleted));
    CountedPtr<Base> b;
    b = a;
    EXPECT_EQ(a.UseCount(), 2u);
    b = b;  // self-assignment is harmless
    EXPECT_EQ(b.UseCount(), 2u);
    EXPECT_EQ(b.get(), a.get());
    int other = 0;
    CountedPtr<Base> c(new Base(&other));
    c = a;  // releases the old object
    EXPECT_EQ(other, 1);
    EXPECT_EQ(a.UseCount(), 3u);
    EXPECT_EQ(deleted, 0);
  }
  EXPECT_EQ(deleted, 1);
}

TEST(CountedPtr, BaseConversionAndDynamicCast) {
  int deleted = 0;
  CountedPtr<Derived> d(new Derived(&deleted));
  CountedPtr<Base> base(d);  // shares the count
  EXPECT_EQ(d.UseCount(), 2u);

  CountedPtr<Derived> back = base.DynamicCast<Derived>();
  ASSERT_TRUE(back);
  EXPECT_EQ(back.get(), d.get());
  EXPECT_EQ(d.UseCount(), 3u);

  CountedPtr<Other> wrong = base.DynamicCast<Other>();  // failed type test
  EXPECT_TRUE(wrong.IsNull());
  EXPECT_EQ(wrong.UseCount(), 1u);  // a fresh count
  EXPECT_EQ(d.UseCount(), 3u);      // the source's count untouched

  CountedPtr<Base> empty;
  EXPECT_TRUE(empty.DynamicCast<Derived>().IsNull());
  EXPECT_EQ(empty.UseCount(), 1u);
}

class Probe : public GenTLHandle {
 public:
  int32_t openResult = 0;
  int32_t closeResult = 0;
  bool throwOnActivate = false;
  int opens = 0, closes = 0, unusables = 0, activations = 0;
  std::string GetID() override { return "probe"; }

 protected:
  int32_t OnOpen() override {
    ++opens;
    return openResult;
  }
  int32_t OnClose() override {
    ++closes;
    return closeResult;
  }
  void OnUnusable() override { ++unusables; }
  void OnActivate() override {
    ++activations;
    if (throwOnActivate) throw std::runtime_error("activate");
  }
};

TEST(GenTLHandle, OpenAndCloseFollowTheirHooks) {
  Probe h;
  EXPECT_EQ(h.GetLogID(), "probe");
  h.openResult = -1004;
  EXPECT_EQ(h.Open(), -1004);
  EXPECT_FALSE(h.IsOpen());
  h.openResult = 0;
  EXPECT_EQ(h.Open(), 0);  // the hook runs again
  EXPECT_EQ(h.opens, 2);
  EXPECT_TRUE(h.IsOpen());
  h.closeResult = -1001;
  EXPECT_EQ(h.Close(), -1001);  // closed whatever the hook says
  EXPECT_FALSE(h.IsOpen());
  EXPECT_EQ(h.Close(), -1001);  // not open: the hook still runs
  EXPECT_EQ(h.closes, 2);
}

TEST(GenTLHandle, ClearUnusableWaitsForCloseOnAnOpenHandle) {
  Probe h;
  h.ClearUnusable();  // not unusable: no pending clear
  h.MarkUnusable();
  h.MarkUnusable();
  EXPECT_EQ(h.unusables, 2);
  ASSERT_EQ(h.Open(), 0);
  h.ClearUnusable();
  EXPECT_TRUE(h.IsUnusable());
  h.closeResult = -1010;
  h.Close();
  EXPECT_FALSE(h.IsUnusable());  // carried out even though the hook failed

  h.MarkUnusable();
  h.ClearUnusable();  // closed: at once
  EXPECT_FALSE(h.IsUnusable());

  // A pending clear is not left over from a handle that was cleared earlier.
  ASSERT_EQ(h.Open(), 0);
  h.Close();
  h.MarkUnusable();
  ASSERT_EQ(h.Open(), 0);
  h.Close();
  EXPECT_TRUE(h.IsUnusable());
}

TEST(GenTLHandle, ActivateRunsOnceUnlessTheHookThrows) {
  Probe h;
  h.throwOnActivate = true;
  EXPECT_THROW(h.Activate(), std::runtime_error);
  EXPECT_FALSE(h.IsActivated());
  h.throwOnActivate = false;
  h.Activate();
  h.Activate();
  ASSERT_EQ(h.Open(), 0);
  h.Close();
  ASSERT_EQ(h.Open(), 0);
  h.Activate();
  EXPECT_EQ(h.activations, 2);  // one throw, one real run
  EXPECT_TRUE(h.IsActivated());
  // The lock was released on the throw: it is free for this thread and
  // recursive for the hooks.
  h.Lock();
  h.Lock();
  h.Unlock();
  h.Unlock();
}

}  // namespace
