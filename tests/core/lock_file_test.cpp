// The cross-process lock file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/LockFile.h"

using GenTLCore::LockFile;

namespace {

// Each test gets a fresh temporary directory for lock files. TearDown points LockFile back to
// /var/tmp/ and removes the directory.
class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qtl-lockfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    LockFile::SetDirectoryForTesting(dir_);
  }
  void TearDown() override {
    LockFile::SetDirectoryForTesting("/var/tmp/");
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // TryLock in a forked child: its exit code is 1 when it got the lock.
  static int ChildTryLock(const std::string& name) {
    // The fork makes a separate process, so the child's attempt tests locking across processes. A
    // return of -1 means the child did not exit normally.
    pid_t pid = fork();
    if (pid == 0) {
      LockFile f(name);
      _exit(f.TryLock() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string dir_;
};

TEST_F(LockFileTest, ForkedChildCannotTakeAHeldLock) {
  LockFile f("gentl.lock");
  ASSERT_TRUE(f.TryLock());
  EXPECT_TRUE(f.IsLocked());
  EXPECT_FALSE(f.TryLock());  // held by this object already
  EXPECT_EQ(ChildTryLock("gentl.lock"), 0);
  f.Unlock();
  EXPECT_FALSE(f.IsLocked());
  // After Unlock the child can take the lock. Once the child exits its lock is gone, so this
  // process can take it again.
  EXPECT_EQ(ChildTryLock("gentl.lock"), 1);
  ASSERT_TRUE(f.TryLock());
  f.Unlock();
}

// Under umask 077 the file still gets mode 0666, and the umask is the same after TryLock. So the
// mode is set without changing the umask.
TEST_F(LockFileTest, NewFileIsShareableWithoutTouchingTheUmask) {
  const mode_t old = umask(077);
  LockFile f("shared.lock");
  ASSERT_TRUE(f.TryLock());
  const mode_t now = umask(old);
  EXPECT_EQ(now, 077u);  // the process umask was left alone
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "shared.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  f.Unlock();
}

TEST_F(LockFileTest, RefusesUnsafeNamesAndFiles) {
  ASSERT_EQ(symlink("/tmp", (dir_ + "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ + "sub").c_str(), 0700), 0);
  // An empty name, dot names, a symlink, a FIFO, a directory, a path into a subdirectory and a
  // parent escape must all be refused.
  for (const char* name : {"", ".", "..", "link", "fifo", "sub", "sub/x", "../escape"}) {
    LockFile f(name);
    EXPECT_FALSE(f.TryLock()) << name;
    EXPECT_FALSE(f.IsLocked()) << name;
  }
  struct stat st {};
  // "../escape" must not have created a file outside the directory.
  EXPECT_NE(lstat("/tmp/escape", &st), 0);
}

}  // namespace
