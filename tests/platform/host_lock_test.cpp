// The UUCP lock file of a serial device: named after the device, holding the
// PID in ten characters, a stale one taken over, a live one refused, removed
// on close.
#include "platform/host/internal/uucp_lock.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host/line.h"
#include "tests/platform/host_test_util.h"

namespace {

using platform::host::LineError;
using platform::host::internal::LockFileName;
using platform::host::internal::UucpLock;
using testing::HasSubstr;

// A file that cannot be opened reads as "", which no lock text equals, so a comparison also fails
// when the lock is missing.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path) << text;
}

// The number is padded on the left: 1234 becomes six spaces, the four digits and a newline, eleven
// bytes in all.
std::string TenCharacterPid(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// A PID that belonged to a process that has ended.
pid_t DeadPid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and buffered output that the child has copied from the test
  // program.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The child has been waited for, so the PID names no process unless the system gives it out
  // again.
  return child;
}

class LockFile : public testing::Test {
 protected:
  void SetUp() override { ::setenv("ZARN_LOCK_DIR", dir_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("ZARN_LOCK_DIR"); }
  [[nodiscard]] std::filesystem::path LockFor(std::string_view device) const {
    return dir_.path() / LockFileName(device);
  }

  host_test::ScratchDir dir_;
};

TEST(LockFileName, IsNamedAfterTheDevice) {
  EXPECT_EQ(LockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(LockFileName("/dev/ttyS1"), "LCK..ttyS1");
  // The directory is kept for a pts device, since "3" alone would say too little. Elsewhere only
  // the last part of the path counts.
  EXPECT_EQ(LockFileName("/dev/pts/3"), "LCK..pts_3");
  EXPECT_EQ(LockFileName("/home/me/ttyFake"), "LCK..ttyFake");
}

TEST_F(LockFile, HoldsThePidInTenCharactersAndIsRemovedOnClose) {
  const auto path = LockFor("/dev/ttyTEST0");
  {
    const UucpLock lock("/dev/ttyTEST0");
    ASSERT_TRUE(lock.held());
    EXPECT_EQ(lock.path(), path.string());
    EXPECT_EQ(ReadText(path), TenCharacterPid(::getpid()));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LockFile, StaleLockIsTakenOver) {
  const auto path = LockFor("/dev/ttyTEST0");
  for (const pid_t stale : {DeadPid(), ::getpid()}) {  // our own PID: left by an earlier process
    SCOPED_TRACE(stale);
    WriteText(path, TenCharacterPid(stale));
    // The lock's destructor removes the file at the end of each round, so the second PID is
    // written to a fresh one.
    const UucpLock lock("/dev/ttyTEST0");
    EXPECT_EQ(ReadText(path), TenCharacterPid(::getpid()));
  }
}

TEST_F(LockFile, LiveLockIsRefusedAndLeftAlone) {
  // The child only sleeps, which gives the lock file an owner that is certainly alive until it is
  // killed below.
  const pid_t owner = ::fork();
  if (owner == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto path = LockFor("/dev/ttyTEST0");
  WriteText(path, TenCharacterPid(owner));
  try {
    const UucpLock lock("/dev/ttyTEST0");
    ADD_FAILURE() << "a live lock was taken";
  } catch (const LineError& e) {
    EXPECT_THAT(e.message, HasSubstr("/dev/ttyTEST0 is in use by process " + std::to_string(owner)));
    EXPECT_THAT(e.message, HasSubstr(path.string()));
  }
  // The refused constructor must neither rewrite nor remove a file that belongs to someone else.
  EXPECT_EQ(ReadText(path), TenCharacterPid(owner));
  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
}

TEST_F(LockFile, UnreadableLockIsRefusedWithItsName) {
  const auto path = LockFor("/dev/ttyTEST0");
  // With no PID to read, nobody can tell whether the owner is alive, so the lock counts as held
  // and the file stays as it is.
  WriteText(path, "not a pid\n");
  try {
    const UucpLock lock("/dev/ttyTEST0");
    ADD_FAILURE() << "an unreadable lock was taken";
  } catch (const LineError& e) {
    EXPECT_THAT(e.message, HasSubstr(path.string()));
  }
  EXPECT_EQ(ReadText(path), "not a pid\n");
}

TEST_F(LockFile, SecondOpenInTheSameProcessIsRefused) {
  const UucpLock first("/dev/ttyTEST0");
  // The file holds our own PID here, just as in the stale case above, where it is taken over. The
  // text alone cannot tell the two apart, so the locks held by this process have to be known in
  // another way.
  EXPECT_THROW(UucpLock("/dev/ttyTEST0"), LineError);
  // The failed second attempt must not remove the file of the first on its way out.
  EXPECT_TRUE(std::filesystem::exists(LockFor("/dev/ttyTEST0")));
}

TEST_F(LockFile, TtyLineTakesTheLockAndTheDevice) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  const auto path = LockFor(name);
  {
    const auto line = platform::host::OpenLine(std::string("tty:") + name);
    EXPECT_EQ(ReadText(path), TenCharacterPid(::getpid()));
    // The bare path and the "tty:" form name the same device, so they meet at the same lock file.
    EXPECT_THROW(platform::host::OpenLine(name), LineError);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  // Another program holding the device itself (flock) is refused too.
  const int other = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  // An flock belongs to the open file and not to the process, so this separate open stands in for
  // another program. No lock file exists at this point, which leaves the flock as the only ground
  // for refusal.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  try {
    (void)platform::host::OpenLine(name);
    ADD_FAILURE() << "a device locked by another program was opened";
  } catch (const LineError& e) {
    EXPECT_THAT(e.message, HasSubstr("in use by another program"));
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "the refused open leaves no lock file";
  ::close(other);
  ::close(master);
  ::close(slave);
}

}  // namespace
