// The fakes' contracts: the tests of every subsystem lean on them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/console.h"
#include "serial/serial.h"
#include "tests/fakes/fake_terminal.h"
#include "tests/fakes/rig.h"
#include "tests/fakes/scripted_line.h"
#include "tests/fakes/status_screen.h"
#include "tests/fakes/virtual_clock.h"

namespace {

using platform::LoopCount;
using platform::Milliseconds;
using platform::Seconds;
using testing::ElementsAre;
using testing::HasSubstr;

// Records the pumps, and says input is pending when told to.
struct CountingTarget final : platform::WaitTarget {
  // Only counts: nothing here sets `pending`, so a test decides by hand what InputPending answers.
  void Pump() override { ++pumps; }
  bool InputPending() override { return pending; }
  void FlushBeforeWait() override { ++flushes; }
  unsigned pumps = 0;
  unsigned flushes = 0;
  bool pending = false;
};

std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// --- the virtual clock ---

TEST(VirtualClock, ADelayRunsEachEventAtItsTimeInOrderAndLeavesLaterOnes) {
  fakes::VirtualClock clock;
  CountingTarget target;
  clock.AttachTarget(target);
  std::vector<std::pair<char, std::uint64_t>> ran;
  // Scheduled as 300, 100, 200, 900, so the order of running has to come from the times and not
  // from the order of the At calls.
  clock.At(300, [&] { ran.emplace_back('c', clock.Now()); });
  clock.At(100, [&] { ran.emplace_back('a', clock.Now()); });
  clock.At(200, [&] { ran.emplace_back('b', clock.Now()); });
  clock.At(900, [&] { ran.emplace_back('z', clock.Now()); });
  clock.Delay(LoopCount{500});
  EXPECT_EQ(ran, (std::vector<std::pair<char, std::uint64_t>>{{'a', 100}, {'b', 200}, {'c', 300}}));
  EXPECT_EQ(clock.Now(), 500u);
  EXPECT_TRUE(clock.HasEvents());
  EXPECT_EQ(target.flushes, 1u) << "the line's bytes go out before the wait";
  // Advance pumps after the events at 100, 200 and 300 and once more on reaching 500, which makes
  // four; the check asks only for one per event.
  EXPECT_GE(target.pumps, 3u) << "the PC sees each event as it happens";
  // 500 + 400 lands exactly on 900: an event due at the very end of a delay still runs within it.
  clock.Delay(LoopCount{400});
  EXPECT_EQ(ran.back(), (std::pair<char, std::uint64_t>{'z', 900}));
  EXPECT_FALSE(clock.HasEvents());
}

TEST(VirtualClock, AnEventScheduledInThePastRunsAtTheNextWait) {
  fakes::VirtualClock clock;
  clock.Delay(LoopCount{1000});
  std::uint64_t ranAt = 0;
  // At raises 10 to the present time, 1000. The next Delay runs the event before it moves the
  // clock to 1001, so the event reads 1000.
  clock.At(10, [&] { ranAt = clock.Now(); });
  clock.After(LoopCount{0}, [] {});
  clock.Delay(LoopCount{1});
  EXPECT_EQ(ranAt, 1000u);
}

TEST(VirtualClock, WaitForInputEndsAtTheFirstEventOrInputOrTheDeadline) {
  {
    SCOPED_TRACE("an event before the deadline");
    fakes::VirtualClock clock;
    CountingTarget target;
    clock.AttachTarget(target);
    bool ran = false;
    clock.After(Milliseconds(30), [&] { ran = true; });
    // The wait stops at the event, 30 ms in, and returns the time that passed rather than the
    // second it was allowed. `pending` stays false, so the event alone ends it.
    EXPECT_EQ(clock.WaitForInput(Seconds(1)).iterations, Milliseconds(30).iterations);
    EXPECT_TRUE(ran);
  }
  {
    SCOPED_TRACE("nothing scheduled");
    fakes::VirtualClock clock;
    CountingTarget target;
    clock.AttachTarget(target);
    // With no event the clock jumps straight to the deadline. No SetKeysExhausted call was made,
    // so the wait returns normally instead of throwing ScriptEnded.
    EXPECT_EQ(clock.WaitForInput(Seconds(2)).iterations, Seconds(2).iterations);
    EXPECT_EQ(clock.Now(), Seconds(2).iterations);
  }
  {
    SCOPED_TRACE("input already pending");
    fakes::VirtualClock clock;
    CountingTarget target;
    target.pending = true;
    clock.AttachTarget(target);
    // Pending input is looked at before the clock moves, so the wait costs no time at all.
    EXPECT_EQ(clock.WaitForInput(Seconds(2)).iterations, 0u);
    EXPECT_EQ(clock.Now(), 0u);
  }
}

TEST(VirtualClock, TheScriptEndsOnlyWhenIdleWithNoKeysAndNothingScheduled) {
  fakes::VirtualClock clock;
  CountingTarget target;
  clock.AttachTarget(target);
  bool keysLeft = true;
  clock.SetKeysExhausted([&] { return !keysLeft; });
  clock.SetIdleLimit(Seconds(5));
  // These 10 s exceed the idle limit of 5 s, so only the remaining keys hold back ScriptEnded.
  EXPECT_NO_THROW((void)clock.WaitForInput(Seconds(10))) << "keys are left";
  keysLeft = false;
  // Falls due at 11 s, which ends the next wait early and restarts the idle count from there.
  clock.After(Seconds(1), [] {});
  EXPECT_NO_THROW((void)clock.WaitForInput(Seconds(10))) << "an event was due";
  EXPECT_NO_THROW((void)clock.WaitForInput(Seconds(4))) << "idle for 4 s of 5";
  // The clock goes from 15 s to 16 s, 5 s after the event at 11 s. Reaching the limit is enough;
  // it need not be passed.
  EXPECT_THROW((void)clock.WaitForInput(Seconds(1)), fakes::ScriptEnded);
}

// --- the scripted line peer ---

TEST(ScriptedLine, OnReplyAnswersWhatTheProgramSentOnceFlushed) {
  fakes::VirtualClock clock;
  fakes::ScriptedLine line(clock);
  line.On("ATDT123\r").Reply("CONNECT\r\n");
  // The length is given by hand so that the literal's closing NUL is not sent. These five bytes
  // are only the start of the trigger.
  line.Write(std::span(reinterpret_cast<const std::uint8_t*>("ATDT1"), 5));
  EXPECT_EQ(line.PendingOutput(), 5u);
  EXPECT_EQ(line.sent(), "") << "nothing reaches the peer before a flush";
  line.Flush();
  line.Write(std::span(reinterpret_cast<const std::uint8_t*>("23\r"), 3));
  line.Flush();
  EXPECT_EQ(line.sent(), "ATDT123\r");
  // Each of the two flushes had bytes to move, so each counts as one host write.
  EXPECT_EQ(line.writeCalls(), 2u);
  std::vector<std::uint8_t> in(32);
  // Read fills the 32-byte buffer first and returns its count; the resize then cuts off the unused
  // tail.
  in.resize(line.Read(in));
  EXPECT_EQ(Text(in), "CONNECT\r\n") << "a trigger split over two writes still matches";
}

TEST(ScriptedLine, ARuleFiresOnceUnlessRepeatedAndSeesOnlyWhatWasSentAfterIt) {
  fakes::VirtualClock clock;
  fakes::ScriptedLine line(clock);
  const auto send = [&](std::string_view s) {
    line.Write(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    line.Flush();
  };
  // Sent before either rule exists, so that the zero check below can show rules do not look back.
  send("AT\r");
  int once = 0;
  int every = 0;
  line.On("AT\r").Then([&] { ++once; });
  line.On("AT\r").Repeatedly().Then([&] { ++every; });
  EXPECT_EQ(once + every, 0) << "what was sent before the rule";
  // One flush carries two matches and the next a third: the repeating rule must count both in the
  // first, giving 3, while the plain rule stops at 1.
  send("AT\rAT\r");
  send("AT\r");
  EXPECT_EQ(once, 1);
  EXPECT_EQ(every, 3);
}

TEST(ScriptedLine, DelayedRepliesAndCarrierChangesHappenOnTheVirtualTimeline) {
  fakes::VirtualClock clock;
  fakes::ScriptedLine line(clock);
  // The fake starts with its carrier up, so it is lowered here for the first checks. This does not
  // block the rule below from raising it later.
  line.NeverRaiseCarrier();
  // Every delay counts from the match, not from the step before it: reply at 1 s, carrier up at 2
  // s, down at 3 s.
  line.On("ATA\r").Reply("CONNECT\r\n", Seconds(1)).RaiseCarrierAfter(Seconds(2)).DropCarrierAfter(Seconds(3));
  line.Write(std::span(reinterpret_cast<const std::uint8_t*>("ATA\r"), 4));
  line.Flush();
  EXPECT_EQ(line.unreadBytes(), 0u);
  EXPECT_FALSE(line.Carrier());
  clock.Delay(Seconds(1));
  // "CONNECT" and its CR LF make nine bytes, all arriving together at 1 s.
  EXPECT_EQ(line.unreadBytes(), 9u);
  EXPECT_FALSE(line.Carrier());
  clock.Delay(Seconds(1));
  EXPECT_TRUE(line.Carrier());
  clock.Delay(Seconds(1));
  EXPECT_FALSE(line.Carrier());
}

TEST(ScriptedLine, EchoesAndRecordsTheControlLinesAndRefusesTooFastASpeed) {
  fakes::VirtualClock clock;
  fakes::ScriptedLine line(clock);
  line.SetEcho(true);
  std::string heard;
  // The handler is set along with the echo, to show that one sent byte reaches both.
  line.OnByte([&](std::uint8_t b) { heard.push_back(static_cast<char>(b)); });
  line.Write(std::span(reinterpret_cast<const std::uint8_t*>("hi"), 2));
  line.Flush();
  EXPECT_EQ(heard, "hi");
  std::vector<std::uint8_t> in(8);
  in.resize(line.Read(in));
  EXPECT_EQ(Text(in), "hi");
  line.SetDtr(true);
  line.SetDtr(false);
  line.SetBreak(true);
  EXPECT_FALSE(line.dtr());
  EXPECT_THAT(line.dtrChanges(), ElementsAre(true, false));
  EXPECT_THAT(line.breakChanges(), ElementsAre(true));
  platform::io::LineSettings settings{};
  settings.baud = 9600;
  EXPECT_TRUE(line.Configure(settings));
  EXPECT_EQ(line.settings().baud, 9600u);
  // One above the limit is the smallest speed refused. Configure returns before it stores
  // anything, so the 9600 set earlier must remain.
  settings.baud = line.fastestSpeed + 1;
  EXPECT_FALSE(line.Configure(settings));
  EXPECT_EQ(line.settings().baud, 9600u);
}

// --- the fake terminal ---

TEST(FakeTerminal, HandsOutQueuedKeysInOrderAndKeepsAnswersApart) {
  fakes::FakeTerminal terminal;
  terminal.Type("ab");
  terminal.TypeExtended(0x3B);
  // Queued between typing and reading, so an answer that leaked into the keys would show up in
  // `keys`.
  terminal.Answer("\x1b[1;1R");
  std::string keys;
  while (terminal.KeyWaiting()) keys.push_back(static_cast<char>(*terminal.ReadKeyByte()));
  // The length of 4 is needed: the extended key's leading 00h would otherwise end the string after
  // "ab".
  EXPECT_EQ(keys, std::string("ab\0\x3B", 4));
  EXPECT_FALSE(terminal.KeysLeft());
  EXPECT_EQ(terminal.ReadKeyByte(), std::nullopt);
  std::string answer;
  while (const auto b = terminal.TakeAnswer()) answer.push_back(static_cast<char>(*b));
  EXPECT_EQ(answer, "\x1b[1;1R");
}

TEST(FakeTerminal, CapturesEverythingWrittenUntilCleared) {
  fakes::FakeTerminal terminal;
  terminal.Output('x');
  // The escape sequence is kept as plain bytes; the fake does not act on it, so the 'x' before it
  // survives.
  terminal.OutputRaw("\x1b[2Jyz");
  EXPECT_EQ(terminal.output(), "x\x1b[2Jyz");
  terminal.ClearOutput();
  terminal.Output('q');
  EXPECT_EQ(terminal.output(), "q");
}

// --- the rig ---

TEST(Rig, GivesEachDriveATemporaryDirectoryAndRemovesThem) {
  // Declared outside the block so that the path can still be checked once the rig is destroyed.
  std::filesystem::path root;
  {
    fakes::Rig rig(fakes::RigOptions{.extraDrives = 1});
    rig.WriteFile("ONE.TXT", "on A");
    rig.WriteFile("TWO.TXT", "on B", 1);
    EXPECT_EQ(rig.ReadFile("ONE.TXT"), "on A");
    EXPECT_EQ(rig.ReadFile("TWO.TXT", 1), "on B");
    EXPECT_FALSE(rig.FileExists("TWO.TXT"));
    EXPECT_NE(rig.DriveDir(0), rig.DriveDir(1));
    // Drive A's directory sits directly under the rig's temporary root, so its parent is what the
    // destructor has to remove.
    root = rig.DriveDir(0).parent_path();
    EXPECT_TRUE(std::filesystem::exists(root));
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(Rig, OpenPortRaisesDtrWithTheInstalledTriggersInForce) {
  fakes::Rig rig;
  // Must come before OpenPort, which copies the install block to `defaults` and then to `params`.
  // The value differs from the rig's own 0x0A, so a missed copy would show.
  rig.app().install.defaultEscapeTrigger = 0x19;
  rig.OpenPort();
  EXPECT_TRUE(rig.uart().dtr());
  EXPECT_TRUE(rig.peer().dtr());
  EXPECT_EQ(rig.app().params.escapeTrigger, 0x19);
  EXPECT_EQ(rig.app().defaults.escapeTrigger, 0x19);
}

TEST(Rig, KeysAndLineBytesReachTheProgramAndItsOutputIsSeen) {
  fakes::Rig rig;
  rig.OpenPort();
  rig.Keys("k");
  // Arrives a second later, so the body below finds the line empty at first and has to wait.
  rig.peer().Send("from the line", Seconds(1));
  std::string got;
  const bool ended = rig.Run([&] {
    EXPECT_EQ(core::GetKey(rig.app()), 'k');
    serial::SendByte(rig.app(), 'L');
    core::PrintText(rig.app(), "on screen");
    // "from the line" is 13 bytes. When none is available, the wait moves the virtual clock on to
    // the event that delivers them.
    while (got.size() < 13) {
      if (serial::SerialAvailable(rig.app())) {
        got.push_back(static_cast<char>(serial::SerialGet(rig.app())));
      } else {
        (void)rig.clock().WaitForInput(Seconds(5));
      }
    }
  });
  EXPECT_FALSE(ended) << "the body returned";
  EXPECT_EQ(got, "from the line");
  EXPECT_GE(rig.clock().Now(), Seconds(1).iterations);
  EXPECT_EQ(rig.peer().sent(), "L");
  EXPECT_THAT(rig.screen(), HasSubstr("on screen"));
}

TEST(Rig, RunEndsWhenTheKeysRunOutWhileTheProgramWaits) {
  fakes::Rig rig;
  rig.OpenPort();
  rig.Keys("a");
  std::string keys;
  EXPECT_TRUE(rig.Run([&] {
    // Has no exit of its own: after 'a' GetKey waits for a key that never comes, and ScriptEnded
    // breaks out to Run.
    for (;;) keys.push_back(static_cast<char>(core::GetKey(rig.app())));
  }));
  EXPECT_EQ(keys, "a");
}

TEST(StandInStatusScreen, ClearsTheScreenAndEndsWithTheSiteIdLine) {
  fakes::Rig rig;
  rig.OpenPort();
  // Set after OpenPort, which overwrites `params` with the defaults.
  rig.app().params.expandTabsConsole = 0;
  fakes::UseStandInStatusScreen(rig.app());
  rig.ClearScreen();
  rig.app().hooks.showStatusScreen();
  // Stops short of the site ID itself, so the test does not depend on its value.
  EXPECT_THAT(rig.screen(), HasSubstr("(status screen)\r\nSite ID = "));
  EXPECT_THAT(rig.screen(), testing::EndsWith("\r\n\r\n"));
}

}  // namespace
