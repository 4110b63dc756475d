// The host clock: delays sleep for about their length, waits for input wake
// when a byte or a key arrives, and blocking never turns into spinning.
// Bounds are generous on purpose: these are behaviour tests, not timings.
#include "platform/host/host_clock.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/host/host_terminal.h"
#include "platform/host/line.h"
#include "tests/platform/host_test_util.h"

namespace {

using namespace std::chrono_literals;
using platform::LoopCount;
using platform::Milliseconds;
using platform::Seconds;
using platform::host::HostClock;
using platform::host::HostTerminal;

// Stands in for the virtual PC: takes what the line has (unless told not to,
// as when the program's ring is full) and counts what the clock asks of it.
class Target final : public platform::WaitTarget {
 public:
  Target(platform::io::Line& line, platform::io::Terminal& terminal) : line_(line), terminal_(terminal) {}
  void Pump() override {
    ++pumps;
    line_.Tick();
    terminal_.Tick();
    if (!takeLine) return;
    std::uint8_t buffer[256];
    received.append(reinterpret_cast<const char*>(buffer), line_.Read(buffer));
  }
  bool InputPending() override { return reportInput && (!received.empty() || terminal_.KeyWaiting()); }
  void FlushBeforeWait() override {
    ++flushes;
    line_.Flush();
  }

  bool takeLine = true;
  bool reportInput = true;
  std::string received;
  int pumps = 0;
  int flushes = 0;

 private:
  platform::io::Line& line_;
  platform::io::Terminal& terminal_;
};

class HostClockTest : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZARN_LOCK_DIR", lockDir_.path().c_str(), 1);
    char name[128];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    ::close(slave_);
    line_ = platform::host::OpenLine(std::string("tty:") + name);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    keyboardIn_ = ends[0];
    keyboardOut_ = ends[1];
    terminal_ = std::make_unique<HostTerminal>(platform::host::HostTerminalOptions{.inputFd = keyboardIn_, .outputFd = -1});
    clock_ = std::make_unique<HostClock>(*line_, *terminal_);
    target_ = std::make_unique<Target>(*line_, *terminal_);
    clock_->AttachTarget(*target_);
  }
  void TearDown() override {
    target_.reset();
    clock_.reset();
    terminal_.reset();
    line_.reset();
    ::close(master_);
    ::close(keyboardIn_);
    ::close(keyboardOut_);
    ::unsetenv("ZARN_LOCK_DIR");
  }
  template <typename F>
  static std::chrono::milliseconds Timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  host_test::ScratchDir lockDir_;
  int master_ = -1;
  int slave_ = -1;
  int keyboardIn_ = -1;
  int keyboardOut_ = -1;
  std::unique_ptr<platform::io::Line> line_;
  std::unique_ptr<HostTerminal> terminal_;
  std::unique_ptr<HostClock> clock_;
  std::unique_ptr<Target> target_;
};

TEST_F(HostClockTest, DelaySleepsForItsLengthWhilePumping) {
  const std::uint64_t before = clock_->Now();
  const auto took = Timed([&] { clock_->Delay(Milliseconds(50)); });
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 2000ms);
  EXPECT_GE(clock_->Now() - before, Milliseconds(50).iterations);
  EXPECT_GE(target_->pumps, 1);
  EXPECT_GE(target_->flushes, 1) << "output goes out before the clock blocks";
}

TEST_F(HostClockTest, DelayPumpsReceivedBytesButDoesNotEndForThem) {
  host_test::WriteAll(master_, "during");
  const auto took = Timed([&] { clock_->Delay(Milliseconds(40)); });
  EXPECT_GE(took, 40ms);
  EXPECT_EQ(target_->received, "during");
}

TEST_F(HostClockTest, VeryShortDelayReturnsAfterOnePump) {
  clock_->Delay(LoopCount{5});
  EXPECT_EQ(target_->pumps, 1);
  EXPECT_EQ(clock_->WaitForInput(LoopCount{0}), LoopCount{0});
}

TEST_F(HostClockTest, WaitForInputWakesWhenAByteArrives) {
  std::thread writer([&] {
    std::this_thread::sleep_for(100ms);
    host_test::WriteAll(master_, "x");
  });
  LoopCount waited{};
  const auto took = Timed([&] { waited = clock_->WaitForInput(Seconds(10)); });
  writer.join();
  EXPECT_EQ(target_->received, "x");
  EXPECT_LT(took, 5000ms);
  EXPECT_GE(waited, Milliseconds(50)) << "reports the time it really waited";
  EXPECT_LT(waited, Seconds(5));
}

TEST_F(HostClockTest, WaitForInputEndsWhenThePumpTookWhatWokeIt) {
  // The virtual PC has moved the byte into the program's ring, so it reports
  // nothing pending; the byte that woke the wait still ends it.
  target_->reportInput = false;
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    host_test::WriteAll(master_, "z");
  });
  const auto took = Timed([&] { clock_->WaitForInput(Seconds(10)); });
  writer.join();
  EXPECT_EQ(target_->received, "z");
  EXPECT_LT(took, 5000ms);
}

TEST_F(HostClockTest, WaitForInputReturnsAtOnceWhenInputIsThere) {
  host_test::WriteAll(master_, "y");
  std::this_thread::sleep_for(5ms);
  const LoopCount waited = clock_->WaitForInput(Seconds(10));
  EXPECT_LT(waited, Seconds(1));
  EXPECT_EQ(target_->received, "y");
}

TEST_F(HostClockTest, WaitForInputRunsToTheDeadlineWhenNothingComes) {
  LoopCount waited{};
  const auto took = Timed([&] { waited = clock_->WaitForInput(Milliseconds(40)); });
  EXPECT_EQ(waited, Milliseconds(40));
  EXPECT_GE(took, 40ms);
  EXPECT_LT(target_->pumps, 20) << "an idle wait blocks instead of polling";
}

TEST_F(HostClockTest, LineLeftUnreadDoesNotMakeTheWaitSpin) {
  // The program's ring is full: the virtual PC leaves the line unread and
  // the descriptor stays readable. The wait must still block.
  target_->takeLine = false;
  host_test::WriteAll(master_, "unread");
  const LoopCount waited = clock_->WaitForInput(Milliseconds(100));
  EXPECT_EQ(waited, Milliseconds(100));
  EXPECT_LT(target_->pumps, 20);
}

TEST_F(HostClockTest, WakesForTheEscWaitOfTheKeyboard) {
  host_test::WriteAll(keyboardOut_, "\x1b");
  const auto took = Timed([&] { clock_->WaitForInput(Seconds(5)); });
  EXPECT_LT(took, 2000ms) << "the ESC is decided by a timer the clock must wake for";
  EXPECT_EQ(terminal_->ReadKeyByte(), std::optional<std::uint8_t>(0x1B));
}

TEST_F(HostClockTest, WakesForAKey) {
  std::thread typist([&] {
    std::this_thread::sleep_for(50ms);
    host_test::WriteAll(keyboardOut_, "k");
  });
  const auto took = Timed([&] { clock_->WaitForInput(Seconds(10)); });
  typist.join();
  EXPECT_LT(took, 5000ms);
  EXPECT_EQ(terminal_->ReadKeyByte(), std::optional<std::uint8_t>('k'));
}

TEST_F(HostClockTest, TerminationRequestCutsAWaitShort) {
  ::raise(SIGTERM);  // the terminal's handler only sets the flag
  const auto took = Timed([&] { clock_->WaitForInput(Seconds(5)); });
  EXPECT_TRUE(platform::host::TerminationRequested());
  platform::host::ClearTerminationRequest();
  EXPECT_LT(took, 2000ms);
}

TEST_F(HostClockTest, NowCountsFiveMicrosecondIterations) {
  const std::uint64_t before = clock_->Now();
  std::this_thread::sleep_for(20ms);
  const std::uint64_t passed = clock_->Now() - before;
  EXPECT_GE(passed, 4000U);     // 20 ms
  EXPECT_LT(passed, 2000000U);  // well under 10 s
}

TEST(HostClockAlone, SleepsWithoutATarget) {
  const auto line = platform::host::OpenLine("loopback");
  HostTerminal terminal({.inputFd = -1, .outputFd = -1});
  HostClock clock(*line, terminal);
  const auto start = std::chrono::steady_clock::now();
  clock.Delay(Milliseconds(20));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

}  // namespace
