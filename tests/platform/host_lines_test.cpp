// The line backends on local descriptors: a tty (a real pty pair), the pty
// for another program, a program on a pty, and the loopback.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/host/internal/fd.h"
#include "platform/host/internal/fd_lines.h"
#include "platform/host/line.h"
#include "tests/platform/host_test_util.h"

namespace {

using namespace std::chrono_literals;
using host_test::AllByteValues;
using host_test::PumpFor;
using host_test::PumpUntil;
using host_test::PumpUntilContains;
using host_test::PumpUntilTrue;
using host_test::Send;
using platform::host::LineError;
using platform::host::OpenLine;
using platform::io::LineSettings;
using platform::io::Parity;
using testing::HasSubstr;

class TtyOnPty : public testing::Test {
 protected:
  // The test keeps the master, which plays the device at the far end. The lock directory has to be
  // set before OpenLine is called.
  void SetUp() override {
    ::setenv("ZARN_LOCK_DIR", lockDir_.path().c_str(), 1);
    char name[128];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
    // The test keeps no slave descriptor: the line's is the only one.
    ::close(slave_);
    line_ = OpenLine("tty:" + path_);
  }
  void TearDown() override {
    line_.reset();
    // Tests that hang up close the master themselves and set it to -1, so that it is not closed a
    // second time here.
    if (master_ >= 0) ::close(master_);
    ::unsetenv("ZARN_LOCK_DIR");
  }
  // Asked through the master, which on Linux reports the settings of the slave side, so the test
  // needs no slave descriptor of its own.
  [[nodiscard]] termios LineTermios() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return t;
  }

  host_test::ScratchDir lockDir_;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::unique_ptr<platform::io::Line> line_;
};

TEST_F(TtyOnPty, OpensRawWithHangUpOnCloseOff) {
  const termios t = LineTermios();
  // With line editing, echo and signal keys off, bytes such as ^C and ^D pass as data. The input
  // flags below do the same for XON, XOFF and the carriage return.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0U);
  EXPECT_EQ(t.c_iflag & (IXON | ICRNL), 0U);
  EXPECT_EQ(t.c_cflag & HUPCL, 0U) << "DTR must stay as the program leaves it";
  EXPECT_EQ(line_->Describe(), "tty:" + path_);
}

TEST_F(TtyOnPty, ConfigureSetsTheSpeedAndRefusesOneTermiosLacks) {
  // A pty keeps the speed but not the character size or parity.
  for (const auto& [baud, code] : {std::pair{300U, B300}, {38400U, B38400}, {1200U, B1200}, {57600U, B57600},
                                   {115200U, B115200}, {230400U, B230400}, {921600U, B921600}}) {
    SCOPED_TRACE(baud);
    EXPECT_TRUE(line_->Configure(LineSettings{.baud = baud, .dataBits = 8, .parity = Parity::None, .stopBits = 1}));
    // cfgetospeed wants a pointer, and the cast to a const reference allows taking the address of
    // the temporary, which lives until the end of the statement.
    EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(LineTermios())), code);
  }
  // There is no termios constant for 12345 baud. The speed expected afterwards is the last one in
  // the list above, so the order of that list matters.
  EXPECT_FALSE(line_->Configure(LineSettings{.baud = 12345, .dataBits = 8, .parity = Parity::None, .stopBits = 1}));
  EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(LineTermios())), B921600) << "the line keeps its speed";
}

TEST_F(TtyOnPty, CarriesAllByteValuesBothWays) {
  const std::string all = AllByteValues();
  Send(*line_, all);
  EXPECT_EQ(host_test::ReceiveBytes(master_, all.size()), all);
  host_test::WriteAll(master_, all);
  // The pump stops on the number of bytes, and the comparison then checks their values, so a
  // translated carriage return would fail even with the length unchanged.
  EXPECT_EQ(PumpUntil(*line_, [&](const std::string& r) { return r.size() >= all.size(); }), all);
}

TEST_F(TtyOnPty, CarrierIsTheOtherEndBeingOpen) {
  EXPECT_TRUE(line_->Carrier());
  EXPECT_GE(line_->WaitDescriptor(), 0);
  ::close(master_);
  // Marks the master as closed for TearDown.
  master_ = -1;
  EXPECT_TRUE(PumpUntilTrue(*line_, [&] { return !line_->Carrier(); }, 2000ms));
  EXPECT_EQ(line_->WaitDescriptor(), -1) << "a hung-up descriptor would wake every wait";
  // Writing to a line that has hung up must not let output pile up, or a program waiting for it to
  // drain would wait for ever.
  Send(*line_, "lost");
  EXPECT_EQ(line_->PendingOutput(), 0U) << "a dead line takes bytes and drops them";
}

TEST_F(TtyOnPty, HangUpIsSeenWithoutReading) {
  ::close(master_);
  master_ = -1;
  // The loop calls nothing but Carrier, with no tick or read, so Carrier has to find the hang-up
  // by itself.
  const auto giveUp = std::chrono::steady_clock::now() + 2s;
  while (line_->Carrier() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(line_->Carrier());
}

// Each decision asks the carrier once: a moment after a change, one look
// must see it (a count of looks between real ones left it stale for ever).
TEST_F(TtyOnPty, OneLookAMomentAfterAHangUpSeesIt) {
  EXPECT_TRUE(line_->Carrier());
  ::close(master_);
  master_ = -1;
  // Five milliseconds let the hang-up take effect. Carrier is then asked once, without a retry
  // that could hide a stale answer.
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(line_->Carrier());
}

TEST(TtyLine, RefusesWhatCannotBeOpened) {
  host_test::ScratchDir lockDir;
  ::setenv("ZARN_LOCK_DIR", lockDir.path().c_str(), 1);
  try {
    (void)OpenLine("/dev/ttyNOSUCHDEVICE9");
    // Reached only if OpenLine returns without throwing.
    ADD_FAILURE() << "opened a missing device";
  } catch (const LineError& e) {
    EXPECT_THAT(e.message, HasSubstr("cannot open /dev/ttyNOSUCHDEVICE9"));
  }
  // /dev/null can be opened, so this refusal comes from the check for a terminal and not from the
  // open.
  try {
    (void)OpenLine("tty:/dev/null");
    ADD_FAILURE() << "opened a device that is no terminal";
  } catch (const LineError& e) {
    EXPECT_THAT(e.message, HasSubstr("not a terminal"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(lockDir.path())) << "refused opens leave no lock file";
  ::unsetenv("ZARN_LOCK_DIR");
}

TEST(PtyLine, CarrierFollowsAPeerOnTheOtherEnd) {
  // Built directly instead of through OpenLine, because the test needs peerPath.
  platform::host::internal::PtyLine line;
  const std::string peerPath = line.peerPath();
  ASSERT_THAT(peerPath, testing::StartsWith("/dev/pts/"));
  EXPECT_FALSE(line.Carrier());
  // With nobody there a wait watches for the other end's opening, and no
  // timed look is needed.
  const int watch = line.WaitDescriptor();
  ASSERT_GE(watch, 0);
  // Here -1 means that no timer is wanted: the descriptor alone has to wake the wait.
  EXPECT_EQ(line.MillisUntilTick(), -1);
  EXPECT_EQ(platform::host::internal::PollNow(watch, POLLIN) & POLLIN, 0) << "quiet while nobody comes";

  // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
  const int peer = ::open(peerPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  pollfd woken{watch, POLLIN, 0};
  EXPECT_EQ(::poll(&woken, 1, 5000), 1) << "the opening wakes a wait";
  // The wait only says that something happened; this tick comes before the carrier is asked, as it
  // would in a real pump.
  line.Tick();
  EXPECT_TRUE(line.Carrier()) << "the pump that follows the wake sees the peer";
  EXPECT_NE(line.WaitDescriptor(), watch) << "now the line itself is waited on";
  termios t{};
  ::tcgetattr(peer, &t);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0U) << "the peer finds a plain 8-bit line";

  const std::string all = AllByteValues();
  Send(line, all);
  EXPECT_EQ(host_test::ReceiveBytes(peer, all.size()), all);
  host_test::WriteAll(peer, "from the peer");
  EXPECT_EQ(PumpUntilContains(line, "from the peer"), "from the peer");

  ::close(peer);
  // Losing the peer ends the carrier but not the line, which must take a new peer on the same
  // path.
  EXPECT_TRUE(PumpUntilTrue(line, [&] { return !line.Carrier(); }));
  // A second program may open it again.
  const int again = ::open(peerPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_TRUE(PumpUntilTrue(line, [&] { return line.Carrier(); }));
  ::close(again);
}

TEST(PtyLine, OneLookAMomentAfterAChangeSeesIt) {
  platform::host::internal::PtyLine line;
  EXPECT_FALSE(line.Carrier());
  const int peer = ::open(line.peerPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  // No tick and no read between the change and the question, here and after the close below.
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(line.Carrier()) << "the peer has come";
  ::close(peer);
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(line.Carrier()) << "the peer has gone";
}

TEST(ExecLine, RoundTripsEveryByteThroughTheProgram) {
  const auto line = OpenLine("exec:stty raw -echo -iexten; echo READY; exec cat");
  // Bytes sent before stty has run would be echoed and edited by the terminal, so the test waits
  // for READY. A bare line feed after it also shows that output translation is off.
  ASSERT_THAT(PumpUntilContains(*line, "READY\n"), HasSubstr("READY\n"));
  EXPECT_TRUE(line->Carrier());
  const std::string all = AllByteValues();  // raw: even ^C, ^D, XON and XOFF pass
  Send(*line, all);
  EXPECT_EQ(PumpUntil(*line, [&](const std::string& r) { return r.size() >= all.size(); }), all);
}

TEST(ExecLine, CarrierDropsAfterTheProgramEndsAndItsLastBytes) {
  auto line = OpenLine("exec:echo hello");
  // The pid is fetched while the line still has its program, for the check at the end.
  const pid_t pid = dynamic_cast<platform::host::internal::ExecLine&>(*line).pid();
  // Everything the program wrote has been read by the time the carrier drops.
  const std::string received = PumpUntil(*line, [&](const std::string&) { return !line->Carrier(); });
  EXPECT_FALSE(line->Carrier());
  // This program leaves its terminal in the normal mode, which turns the line feed into CR LF.
  EXPECT_EQ(received, "hello\r\n");
  // The call gives -1 because there is no such child any more. A running program would give 0, and
  // an unreaped one its own pid.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "reaped: no zombie";
}

TEST(ExecLine, KeepsTheOutputOfAProgramThatEndsAtOnce) {
  // The program may be gone before the first read, so its output has to outlast it.
  auto line = OpenLine("exec:printf 'last words'");
  EXPECT_THAT(PumpUntilContains(*line, "last words", 3000ms), HasSubstr("last words"));
  EXPECT_TRUE(PumpUntilTrue(*line, [&] { return !line->Carrier(); }));
}

// The program's terminal has the console's size, and hears of a new one
// (SIGWINCH); a program started again after a hang-up gets it too.
TEST(ExecLine, TheProgramsWindowIsTheConsoles) {
  // The shell runs the trap only between commands, so the short sleep keeps the answer to WINCH
  // quick.
  auto line = OpenLine("exec:trap 'stty size' WINCH; stty size; echo READY; while :; do sleep 0.05; done");
  ASSERT_THAT(PumpUntilContains(*line, "READY"), HasSubstr("25 80\r\nREADY"));
  // Columns come first here, while stty size prints rows first: 100 by 30 shows as "30 100".
  line->DescribeTerminal({"xterm", 100, 30});
  EXPECT_THAT(PumpUntilContains(*line, "30 100"), HasSubstr("30 100"));
  line->SetDtr(false);
  line->SetDtr(true);
  // The new program prints the size before READY, so it must have had it from its start and not
  // through a later WINCH.
  EXPECT_THAT(PumpUntilContains(*line, "READY"), HasSubstr("30 100\r\nREADY"));
}

TEST(ExecLine, DtrDropHangsUpAndRaisingItStartsAgain) {
  auto line = OpenLine("exec:echo STARTED; exec sleep 30");
  auto* exec = dynamic_cast<platform::host::internal::ExecLine*>(line.get());
  ASSERT_THAT(PumpUntilContains(*line, "STARTED"), HasSubstr("STARTED"));
  const pid_t first = exec->pid();
  line->SetDtr(false);
  EXPECT_FALSE(line->Carrier());
  // Signal 0 only asks whether the process exists. It still succeeds for a zombie, so a failure
  // shows that the program has been reaped too.
  EXPECT_TRUE(PumpUntilTrue(*line, [&] { return ::kill(first, 0) != 0; })) << "SIGHUP ended it, and it was reaped";
  line->SetDtr(true);
  EXPECT_TRUE(line->Carrier()) << "a new program runs at once";
  EXPECT_NE(exec->pid(), first);
  EXPECT_THAT(PumpUntilContains(*line, "STARTED"), HasSubstr("STARTED"));
}

TEST(ExecLine, ClosingLeavesNoProcessBehind) {
  pid_t pid = -1;
  {
    // The program ignores the hang-up, so SIGHUP alone cannot end it when the line is closed.
    auto line = OpenLine("exec:trap '' HUP; echo IGNORING; while :; do sleep 1; done");
    pid = dynamic_cast<platform::host::internal::ExecLine&>(*line).pid();
    // Without waiting for this text, the line might close before the trap is set, and the hang-up
    // would be enough after all.
    ASSERT_THAT(PumpUntilContains(*line, "IGNORING"), HasSubstr("IGNORING"));
  }
  // Asked right after the line is destroyed and without a retry, so the program must be gone by
  // the time the destructor returns.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(LoopbackLine, EchoesWhatIsSent) {
  const auto line = OpenLine("loopback");
  EXPECT_TRUE(line->Carrier());
  const std::string all = AllByteValues();
  line->Write(host_test::AsBytes(all));
  line->Flush();
  // Polls the descriptor the clock would wait on: an echo that did not make it readable would
  // leave a wait asleep with input there.
  pollfd p{line->WaitDescriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 1000), 1) << "a wait wakes for the echo";
  EXPECT_EQ(PumpUntil(*line, [&](const std::string& r) { return r.size() >= all.size(); }), all);
}

TEST(OpenLine, RefusesMalformedLines) {
  // The forms lack a part, name an unknown kind or option, or give a port that is no number or
  // lies above 65535.
  for (const std::string_view form : {"", "bogus", "exec:", "tty:", "tcp:localhost", "tcp:host:notaport",
                                      "tcp::23", "telnet:", "modem:listen=", "modem:nonsense=1",
                                      "modem:listen=99999"}) {
    SCOPED_TRACE(form);
    try {
      (void)OpenLine(form);
      ADD_FAILURE() << "accepted";
    } catch (const LineError& e) {
      // The message has to quote the refused text. An empty one is shown as a pair of quotes,
      // since searching for an empty string would succeed in any message.
      EXPECT_THAT(e.message, HasSubstr(std::string(form.empty() ? "\"\"" : form)));
    }
  }
}

}  // namespace
