#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/program.h"
#include "core/console.h"
#include "terminal/emulation.h"
#include "tests/fakes/rig.h"
#include "tests/terminal/emulation_module_files.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

constexpr std::string_view kMainMenu =
    "MAIN MENU\r\n\r\n\tG - Go Online           E - Edit File\r\n\tH - Hangup Phone        I - Enter Site ID\r\n"
    "\tL - Load Parameters     S - Save Parameters\r\n\r\n\tZ - Emulated terminal      = DEFAULT \r\n\r\n"
    "\t\tSub-Menus:\r\n\r\n\tP - Parameter\t\tO - Option\r\n\tU - Upload / Send Text\tD - Download / Capture Text\r\n"
    "\tC - Command Processor\tT - Timing Constants\r\n\tB - Binary File Xfer\r\n\r\n\tX - Exit to Operating System\r\n\r\n"
    "Enter option (? for help): ";

// A started program with the built-in console and tabs shown as they are.
struct Started {
  explicit Started(std::vector<std::string> args = {}) {
    rig.peer().SetCarrier(false);  // no call up, unless a test makes one
    rig.app().install.defaultEmulationName.fill(' ');
    app::StartUp(rig.app(), app::CommandLine{std::move(args)});
    rig.app().params.expandTabsConsole = 0;
    rig.ClearScreen();
  }
  // Runs the modes until the keys run out; answers the exit status if the
  // program ended.
  std::optional<int> Run() {
    try {
      rig.Run([&] { app::RunModes(rig.app()); });
    } catch (const core::EndProgram& end) {
      return end.exitStatus;
    }
    return std::nullopt;
  }
  fakes::Rig rig;
};

TEST(MainMenu, ShowsTheStatusScreenAndTheMenu) {
  Started s;
  s.Run();
  // The menus are drawn on the host terminal's alternate screen.
  const std::string expected = "\x1b[?1049h\x1b[2J\x1b[1;1H\x1b[2J\x1b[1;1HZARN Communications Program  Version " ZARN_VERSION
                               "\r\nOFFLINE. Bytes Captured =     0/65520. Capture = OFF.  \r\nSite ID = \r\n\r\n" +
                               std::string(kMainMenu);
  EXPECT_EQ(s.rig.screen(), expected);
}

// With a module in force the menu clears the module's screen and
// highlights the status lines through the module's screen commands.
TEST(MainMenu, WithAModuleIsDrawnOnAClearedScreenWithTheStatusHighlighted) {
  fakes::Rig rig;
  rig.peer().SetCarrier(false);
  rig.WriteFile("ANSI.TIO", emulation_test::BuiltModule("ANSI"));
  rig.app().install.defaultEmulationName = {'A', 'N', 'S', 'I', ' ', ' ', ' ', ' '};
  app::StartUp(rig.app(), {});
  core::PrintText(rig.app(), "left over\r\n\r\n\r\n\r\n");
  rig.Run([&] { app::RunModes(rig.app()); });
  const platform::pc::TextScreen& screen = terminal::ModuleRunner(rig.app())->screen();
  EXPECT_THAT(screen.RowText(0), testing::StartsWith("ZARN Communications Program"));
  EXPECT_THAT(screen.RowText(1), testing::StartsWith("OFFLINE. Bytes Captured"));
  EXPECT_EQ(screen.RowText(2), "Site ID =");
  EXPECT_EQ(screen.RowText(4), "MAIN MENU");
  EXPECT_EQ(screen.Attribute(0, 0), 0x70) << "the status lines are highlighted";
  EXPECT_EQ(screen.Attribute(1, 0), 0x70);
  EXPECT_EQ(screen.Attribute(2, 0), 0x07) << "and the rest is not";
}

TEST(MainMenu, StatusLineSaysDirectWithDirectConnect) {
  Started s;
  s.rig.app().params.directConnect = 1;
  s.Run();
  EXPECT_THAT(s.rig.screen(), HasSubstr("DIRECT . Bytes Captured"));
}

TEST(MainMenu, UnknownKeysRingTheBellWithoutRedrawing) {
  Started s;
  s.rig.Keys("q!");
  s.Run();
  EXPECT_THAT(s.rig.screen(), EndsWith("Enter option (? for help): \a\a"));
}

TEST(MainMenu, SiteIdIsKeptWhenTheAnswerIsEmpty) {
  Started s;
  s.rig.Keys("iBBS one\ri\r");
  s.Run();
  EXPECT_EQ(settings::TextField(s.rig.app().params.siteId), "BBS one");
  EXPECT_THAT(s.rig.screen(), HasSubstr("I\r\nEnter Site ID: BBS one\r\n"));
  EXPECT_THAT(s.rig.screen(), HasSubstr("Site ID = BBS one\r\n\r\n"));
}

TEST(MainMenu, TheStatusScreenShowsASiteIdsControlsAsText) {
  // As a caller's SITE command leaves it: a clipboard write, mouse reporting.
  Started s;
  settings::SetTextField(s.rig.app().params.siteId, settings::kSiteIdWidth, "\x1b]52;c;eA==\x07\x1b[?1000h\x9b");
  s.Run();
  EXPECT_THAT(s.rig.screen(), HasSubstr("Site ID = ^[]52;c;eA==^G^[[?1000h\\x9B\r\n"));
  EXPECT_THAT(s.rig.screen(), Not(HasSubstr("\x1b]52")));
}

TEST(MainMenu, SiteIdTakesAtMostSixtyCharacters) {
  Started s;
  s.rig.Keys("I" + std::string(70, 'x'));
  s.Run();
  EXPECT_EQ(settings::TextField(s.rig.app().params.siteId), std::string(60, 'x'));
}

TEST(MainMenu, HangUpDropsDtr) {
  Started s;
  s.rig.Keys("h");
  s.Run();
  EXPECT_FALSE(s.rig.peer().dtr());
}

TEST(MainMenu, InitialKeyIsCarriedOutOnceWithoutTheMenuText) {
  Started s({"", "q"});
  s.Run();
  EXPECT_THAT(s.rig.screen(), Not(HasSubstr("MAIN MENU")));
  EXPECT_THAT(s.rig.screen(), EndsWith("Site ID = \r\n\r\n\a"));
}

TEST(ExitProgram, AnythingButYesGoesBackToTheMenu) {
  Started s;
  s.rig.Keys("xn");
  EXPECT_EQ(s.Run(), std::nullopt);
  EXPECT_THAT(s.rig.screen(), HasSubstr("X\r\nAre you sure (Y/N)? n\r\n"));
}

TEST(ExitProgram, AsksAboutTheCarrierAndKeepsTheCallOnNo) {
  Started s;
  s.rig.peer().SetCarrier(true);
  s.rig.Keys("xyn");
  EXPECT_EQ(s.Run(), 0);
  EXPECT_THAT(s.rig.screen(), HasSubstr("Are you sure (Y/N)? y\r\n\aWarning... Carrier still present. Hangup (Y/N)? n\r\n"));
  EXPECT_TRUE(s.rig.peer().dtr());
  EXPECT_EQ(s.rig.uart().ier(), 0) << "the serial port is closed";
}

TEST(ExitProgram, HangsUpOnYesAndNeverAsksWithDirectConnect) {
  Started s;
  s.rig.peer().SetCarrier(true);
  s.rig.Keys("XYy");
  EXPECT_EQ(s.Run(), 0);
  EXPECT_FALSE(s.rig.peer().dtr());

  Started direct;
  direct.rig.app().params.directConnect = 1;
  direct.rig.Keys("xY");
  EXPECT_EQ(direct.Run(), 0);
  EXPECT_THAT(direct.rig.screen(), Not(HasSubstr("Carrier still present")));
}

TEST(StartUp, RefusesAnUninstalledCopy) {
  fakes::Rig rig;
  rig.app().install.portBase = 0;
  rig.app().install.defaultEmulationName = {'A', 'D', 'M', '3', 'A', ' ', ' ', ' '};
  EXPECT_THROW(app::StartUp(rig.app(), {}), core::EndProgram);
  // The module is not on the drive: its load error comes first.
  EXPECT_EQ(rig.screen(), "Emulation Module Load Error\r\n" + std::string(app::kNotInstalled));
  EXPECT_EQ(rig.uart().mcr(), 0) << "the serial port is never touched";
}

TEST(StartUp, TakesTheInstalledTriggersAndConnectType) {
  fakes::Rig rig;
  rig.app().install.defaultEscapeTrigger = 0x01;
  rig.app().install.installConnectType = 3;
  app::StartUp(rig.app(), {});
  EXPECT_EQ(rig.app().params.escapeTrigger, 0x01);
  EXPECT_EQ(rig.app().params.commandTrigger, 0x0B);
  EXPECT_EQ(rig.app().params.directConnect, 1);
  EXPECT_EQ(std::string_view(rig.app().params.emulationName.data(), 8), "        ") << "the built-in console";
}

}  // namespace

namespace {

// A full disk ends the job, never the program: the message stays two
// seconds, then the menu the job ran from comes back, and the program goes
// on (here to a normal exit).
TEST(ModeLoop, AFullDiskEndsTheJobAndTheMenuComesBack) {
  Started s;
  s.rig.dos().SetCapacity(0, 0);
  // D: capture into CAP.TXT, then W: the close's last record finds no room.
  s.rig.Keys("Dccap.txt\rwxxy");
  const std::optional<int> ended = s.Run();
  EXPECT_EQ(ended, 0) << "X ended the program normally";
  const std::string& screen = s.rig.screen();
  const std::size_t full = screen.find("Disk Full - Job Aborted\r\n");
  ASSERT_NE(full, std::string::npos);
  EXPECT_NE(screen.find("TEXT FILE DOWNLOAD MENU", full), std::string::npos) << "back to the menu";
  EXPECT_NE(screen.find("C - Capture Mode        = OFF    File = *NONE*", full), std::string::npos)
      << "the capture is closed";
}

// In the answer role the link resumes at once, whatever the job ran from: a
// caller must find the program online, not in a menu waiting for a key.
TEST(ModeLoop, InTheAnswerRoleAFullDiskEndsTheJobAndTheLinkResumes) {
  Started s;
  s.rig.app().params.role = 1;
  s.rig.peer().SetCarrier(true);
  s.rig.dos().SetCapacity(0, 0);
  s.rig.Keys("Dccap.txt\rw");
  EXPECT_EQ(s.Run(), std::nullopt);
  const std::string& screen = s.rig.screen();
  const std::size_t full = screen.find("Disk Full - Job Aborted\r\n");
  ASSERT_NE(full, std::string::npos);
  EXPECT_EQ(screen.find("TEXT FILE DOWNLOAD MENU", full), std::string::npos) << "online, not the menu";
  EXPECT_EQ(s.rig.peer().sent().find("Disk Full"), std::string::npos) << "the local user's job";
}

TEST(ModeLoop, AnEndedJobGoesBackOnlineOrToItsMenu) {
  struct Case {
    core::Mode ran;
    core::Mode originate;  // the answer role always goes back online
  };
  using core::Mode;
  const Case cases[] = {
      {Mode::MainMenu, Mode::MainMenu},
      {Mode::GoOnline, Mode::Online},
      {Mode::Online, Mode::Online},
      {Mode::ZmodemAutoReceive, Mode::Online},
      {Mode::ZmodemAutoSend, Mode::Online},
      {Mode::CommandAction, Mode::Online},
      {Mode::AwaitCall, Mode::AwaitCall},
      {Mode::ParameterMenu, Mode::ParameterMenu},
      {Mode::OptionsMenu, Mode::OptionsMenu},
      {Mode::TimingMenu, Mode::TimingMenu},
      {Mode::UploadMenu, Mode::UploadMenu},
      {Mode::DownloadMenu, Mode::DownloadMenu},
      {Mode::TransferMenu, Mode::TransferMenu},
      {Mode::SystemMenu, Mode::SystemMenu},
      {Mode::Exit, Mode::MainMenu},
      {Mode::ExitAsk, Mode::MainMenu},
  };
  Started s;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ran));
    s.rig.app().params.role = 0;
    EXPECT_EQ(app::AfterAbortedJob(s.rig.app(), c.ran), c.originate);
    s.rig.app().params.role = 1;
    EXPECT_EQ(app::AfterAbortedJob(s.rig.app(), c.ran), Mode::Online);
  }
}

}  // namespace
