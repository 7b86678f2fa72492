// The library object's own state across a failing GCInitLib.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "core/GenTLLibrary.h"
#include "core/LockFile.h"
#include "core/modules/GenTLSystem.h"
#include "tests/core/support/TestBranding.h"

namespace {

using GenTLCore::CountedPtr;
using GenTLCore::GenTLSystem;
using GenTLCore::LockFile;

class LockingBranding : public qtltest::TestBranding {
 public:
  std::string GetLockFileName() const override { return "library_test.lock"; }
};

// A product library that wants exclusive use and whose hooks can be made to
// throw.
class ThrowingLibrary : public GenTLCore::GenTLLibrary {
 public:
  bool throwAfterBanner = false;
  bool throwInCreateSystem = false;
  int inits = 0;
  int uninits = 0;

 protected:
  bool RequiresExclusiveUse() override { return true; }
  bool InitTLSpecific() override {
    ++inits;
    return true;
  }
  bool UninitTLSpecific() override {
    ++uninits;
    return true;
  }
  void AfterBanner() override {
    if (throwAfterBanner) throw std::runtime_error("banner");
  }
  CountedPtr<GenTLSystem> CreateSystem() override {
    if (throwInCreateSystem) throw std::runtime_error("system");
    return CountedPtr<GenTLSystem>();
  }
};

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qtl-library-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    LockFile::SetDirectoryForTesting(dir_);
  }
  void TearDown() override {
    LockFile::SetDirectoryForTesting("/var/tmp/");
    const std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // 1 when a forked child (another process) can take the lock.
  static int OtherProcessGetsTheLock() {
    const pid_t pid = fork();
    if (pid == 0) {
      LockFile f("library_test.lock");
      _exit(f.TryLock() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string dir_;
};

TEST_F(LibraryTest, ThrowingProductHookLeavesNothingTakenBehind) {
  qtltest::ScopedBranding branding(new LockingBranding());
  struct Case {
    const char* name;
    bool afterBanner;
    bool createSystem;
    int inits;    // InitTLSpecific calls per InitLib
    int uninits;  // UninitTLSpecific calls per InitLib
  };
  for (const Case& c : {Case{"banner addition", true, false, 0, 0}, Case{"system creation", false, true, 1, 1}}) {
    SCOPED_TRACE(c.name);
    CountedPtr<ThrowingLibrary> library(new ThrowingLibrary());
    library->throwAfterBanner = c.afterBanner;
    library->throwInCreateSystem = c.createSystem;
    for (int attempt = 1; attempt <= 2; ++attempt) {
      // The second attempt must meet the same hook again, not its own lock.
      EXPECT_THROW(library->InitLib(), std::runtime_error);
      EXPECT_FALSE(library->IsInitialized());
      EXPECT_EQ(library->inits, c.inits * attempt);
      EXPECT_EQ(library->uninits, c.uninits * attempt);
      EXPECT_EQ(OtherProcessGetsTheLock(), 1);
    }
    // Without the throwing hook the library runs the ordinary failure path.
    library->throwAfterBanner = library->throwInCreateSystem = false;
    EXPECT_EQ(library->InitLib(), GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(OtherProcessGetsTheLock(), 1);
  }
}

}  // namespace
