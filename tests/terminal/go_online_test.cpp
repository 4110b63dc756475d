#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/modes.h"
#include "platform/dos/dos.h"
#include "serial/serial.h"
#include "terminal/macro.h"
#include "terminal/online.h"
#include "tests/terminal/terminal_rig.h"

namespace {

using core::Mode;
using platform::Milliseconds;
using platform::Seconds;
using terminal_test::Ms;
using terminal_test::OpenRig;
using terminal_test::SetMacro;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr std::string_view kTriggerList =
    "Escape Trigger Character  = 0AH = ^J\r\nCommand Trigger Character = 0BH = ^K\r\n"
    "Break Trigger Character   = 02H = ^B\r\n\r\n";

std::optional<Mode> Go(OpenRig& r, Mode (*screen)(core::App&) = terminal::GoOnline) {
  std::optional<Mode> mode;
  r.rig.Run([&] { mode = screen(r.app()); });
  return mode;
}

TEST(GoOnline, ShowsTheTriggerListOnceThenResumesACallWithCarrier) {
  OpenRig r;
  serial::SetDtr(r.app(), false);
  EXPECT_EQ(Go(r), Mode::Online);
  EXPECT_THAT(r.rig.screen(), HasSubstr(std::string(terminal_test::kStatusScreen) + std::string(kTriggerList) + "Now resuming previous call\r\n"));
  EXPECT_TRUE(r.rig.peer().dtr());
  EXPECT_TRUE(r.app().state.triggersShown);
  r.rig.ClearScreen();
  EXPECT_EQ(Go(r), Mode::Online);
  EXPECT_THAT(r.rig.screen(), Not(HasSubstr("Trigger")));
  EXPECT_THAT(r.rig.screen(), EndsWith("Now resuming previous call\r\n"));
  EXPECT_EQ(r.Sent(), "") << "nothing dialled";
}

TEST(GoOnline, LeavesOutTriggersThatAreOff) {
  OpenRig r;
  r.app().params.commandTrigger = 0;
  r.app().params.breakTrigger = 0;
  Go(r);
  EXPECT_THAT(r.rig.screen(), HasSubstr("Escape Trigger Character  = 0AH = ^J\r\n\r\nNow resuming"));
}

TEST(GoOnline, DoesNotSayResumingInDirectConnectOrWithModuleArgumentThree) {
  OpenRig direct;
  direct.app().params.directConnect = 1;
  direct.rig.peer().SetCarrier(false);
  EXPECT_EQ(Go(direct), Mode::Online);
  EXPECT_THAT(direct.rig.screen(), Not(HasSubstr("resuming")));

  OpenRig arg3;
  arg3.app().install.moduleArg3 = 1;
  EXPECT_EQ(Go(arg3), Mode::Online);
  EXPECT_THAT(arg3.rig.screen(), Not(HasSubstr("resuming")));
}

TEST(GoOnline, WithoutCarrierTheAnswerRoleAwaitsACall) {
  OpenRig r;
  r.app().params.role = 1;
  r.rig.peer().SetCarrier(false);
  EXPECT_EQ(Go(r), Mode::AwaitCall);
}

// A direct connection dials nothing; in the answer role it still waits for
// its line to come up, as a listening modem's does when a caller rings.
TEST(GoOnline, ADirectConnectionInTheAnswerRoleWaitsForTheLinesCarrier) {
  OpenRig r;
  r.app().params.role = 1;
  r.app().params.directConnect = 1;
  r.rig.peer().SetCarrier(false);
  EXPECT_EQ(Go(r), Mode::AwaitCall);
  r.rig.peer().SetCarrier(true);
  EXPECT_EQ(Go(r), Mode::Online) << "a line that is up is resumed";
}

// The originate role with a modem that answers the dial.
struct Dialled : OpenRig {
  Dialled() {
    settings::SetTextField(app().params.dialPrefix, settings::kDialPrefixWidth, "ATDT");
    settings::SetTextField(app().params.phoneNumber, settings::kPhoneNumberWidth, "5551234");
    rig.peer().SetCarrier(false);
    rig.peer().On("ATDT5551234\r").Reply("CONNECT\r\n", Seconds(1)).RaiseCarrierAfter(Seconds(2));
    app().hooks.dispatchCommand = [this] { commands.emplace_back(app().inputLine.View()); };
  }
  std::vector<std::string> commands;
};

TEST(GoOnline, DialsThenStartsTheConnectMacroAndPausesTwoSeconds) {
  Dialled d;
  SetMacro(d.app(), 9, "login^M");
  EXPECT_EQ(Go(d), Mode::Online);
  EXPECT_TRUE(d.app().state.macroActive);
  EXPECT_EQ(terminal::NextMacroChar(d.app()), 'l');
  EXPECT_TRUE(d.commands.empty());
  EXPECT_THAT(d.rig.screen(), HasSubstr("Now Dialing: 5551234\r\n"));
  EXPECT_THAT(d.rig.screen(), EndsWith("\aCarrier Detected\r\n"));
}

TEST(GoOnline, ConnectCommandRunsOnlyWhenMacroNineIsEmpty) {
  struct ConnectCase {
    std::string_view macro9, name;
    std::vector<std::string> commands;
  };
  const ConnectCase cases[] = {
      {"", "LOGON", {"DO LOGON"}},
      {"", "", {}},            // eight blanks: nothing
      {" ", "LOGON", {}},      // a blank macro: neither
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    Dialled d;
    SetMacro(d.app(), 9, c.macro9);
    settings::SetTextField(d.app().params.connectCommandName, settings::kModuleNameWidth, c.name);
    EXPECT_EQ(Go(d), Mode::Online);
    EXPECT_EQ(d.commands, c.commands);
    EXPECT_FALSE(d.app().state.macroActive);
  }
}

TEST(GoOnline, TwxModeAsksForTheAnswerBackThenTheUploadFile) {
  Dialled d;
  d.app().params.twxMode = 1;
  d.rig.peer().On("\x05").Reply("ANSWERBACK", Milliseconds(300));
  d.rig.clock().After(Seconds(10), [&] { d.rig.Keys("\r"); });  // an empty file name: the upload menu
  EXPECT_EQ(Go(d), Mode::UploadMenu);
  EXPECT_THAT(d.Sent(), EndsWith("\r\x05"));
  EXPECT_THAT(d.rig.screen(), HasSubstr("Carrier Detected\r\nANSWERBACK\r\n\r\nEnter Filename: \r\n"));
  EXPECT_EQ(d.app().state.receiveTimeout, 5000) << "the upload's own";
}

TEST(AwaitCall, GreetsTheCallerInRemoteMode) {
  OpenRig r;
  r.app().params.role = 1;
  settings::SetTextField(r.app().params.siteId, settings::kSiteIdWidth, "Test BBS");
  r.rig.peer().SetCarrier(false);
  r.rig.clock().After(Seconds(10), [&] { r.rig.peer().SetCarrier(true); });
  EXPECT_EQ(Go(r, terminal::AwaitCall), Mode::Online);
  const std::string greeting = "ZARN Communications Program  Version " ZARN_VERSION
                               "\r\nTest BBS\r\nRemote Trigger Character  = 12H = ^R\r\n\r\n";
  EXPECT_EQ(r.Sent(), greeting);
  EXPECT_EQ(r.rig.screen(), "Awaiting Incoming Call - abort with ESC\r\n" + greeting);
  EXPECT_FALSE(r.app().state.remoteMode);
  EXPECT_GE(r.rig.clock().Now(), Ms(11500));
}

TEST(AwaitCall, ACallerStartsInTheRootOfTheCallersDriveAndTheUserGetsHisBack) {
  OpenRig r(fakes::RigOptions{.extraDrives = 1});
  platform::dos::Dos& dos = r.rig.dos();
  ASSERT_EQ(dos.MakeDirectory("B:\\WORK"), platform::dos::DosError::None);
  ASSERT_EQ(dos.ChangeDirectory("B:\\WORK"), platform::dos::DosError::None);
  r.app().install.callersDrive = 'B';
  r.app().params.role = 1;
  const auto call = [&] {
    r.rig.peer().SetCarrier(false);
    r.rig.clock().After(Seconds(1), [&] { r.rig.peer().SetCarrier(true); });
    EXPECT_EQ(Go(r, terminal::AwaitCall), Mode::Online);
    EXPECT_EQ(dos.CurrentDrive(), 1);
    EXPECT_EQ(dos.GetCurrentDirectory(0), "") << "the root";
  };
  const auto userHasHisDrive = [&] {
    EXPECT_EQ(dos.CurrentDrive(), 0);
    EXPECT_EQ(dos.GetCurrentDirectory(2), "WORK") << "B:'s own directory as the user left it";
  };

  call();
  // A hang-up comes back to the wait, which gives the drive back at once.
  r.rig.peer().SetCarrier(false);
  r.rig.Keys("\x1b");
  EXPECT_EQ(Go(r, terminal::AwaitCall), Mode::MainMenu);
  userHasHisDrive();

  // Any other way out of the call is the loop of modes leaving its modes.
  call();
  EXPECT_TRUE(terminal::PartOfCall(Mode::ZmodemAutoReceive));
  EXPECT_TRUE(terminal::PartOfCall(Mode::CommandAction));
  EXPECT_FALSE(terminal::PartOfCall(Mode::MainMenu));
  terminal::LeaveCallersDrive(r.app());
  userHasHisDrive();
}

TEST(AwaitCall, WithoutACallersDriveTheCallerSharesTheUsersDrive) {
  OpenRig r(fakes::RigOptions{.extraDrives = 1});
  r.app().params.role = 1;
  EXPECT_EQ(Go(r, terminal::AwaitCall), Mode::Online);
  EXPECT_EQ(r.rig.dos().CurrentDrive(), 0);
}

TEST(AwaitCall, InTwxModeGoesOnlineWithoutAGreeting) {
  OpenRig r;
  r.app().params.twxMode = 1;
  EXPECT_EQ(Go(r, terminal::AwaitCall), Mode::Online);
  EXPECT_EQ(r.Sent(), "");
}

TEST(AwaitCall, DropsAndRaisesDtrEveryFortyFiveSecondsUntilEsc) {
  OpenRig r;
  r.rig.peer().SetCarrier(false);
  r.rig.clock().After(Seconds(100), [&] { r.rig.Keys("x\x1b"); });
  EXPECT_EQ(Go(r, terminal::AwaitCall), Mode::MainMenu);
  // Open (raise), then at 0 s, 45 s and 90 s a drop and a raise, then ESC's drop.
  const std::vector<bool> expected = {true, false, true, false, true, false, true, false};
  EXPECT_EQ(r.rig.peer().dtrChanges(), expected);
  EXPECT_LT(r.rig.clock().Now(), Ms(100100));
}

}  // namespace
