// The program's top reaching the subsystems: start-up loads the parameter
// file, and the main menu's keys and the EXIT command lead into the
// subsystems' screens and out of the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "core/modes.h"
#include "settings/line_speed.h"
#include "settings/parameter_file.h"
#include "tests/command/command_rig.h"
#include "tests/fakes/rig.h"
#include "tests/xfer/xfer_rig.h"
#include "tests/xfer/zmodem_peer.h"

namespace {

using commandtest::CommandRig;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using xfer_test::XferRig;
using xfer_test::ZmodemSenderPeer;

constexpr std::string_view kTransferMenu =
    "BINARY FILE TRANSFER MENU\r\n\r\n"
    "\tP - Protocol               = XMODEM  \r\n"
    "\tC - CRC option (XMODEM)    = OFF\r\n\r\n"
    "\tD - Display Method         = DOTS\r\n"
    "\tO - Name Conflict Option   = REPLACE\r\n\r\n"
    "\tS - Send File and Return to Link\r\n"
    "\tR - Receive File and Return to Link\r\n\r\n"
    "\tX - Exit to Main Menu\r\n\r\n"
    "Enter option: ";

// The whole program: start-up loads ZARN.PAR or the first argument, and the
// main menu's L and S reach the loader and the saver.
struct Program {
  explicit Program(std::vector<std::string> args = {}) : args_(std::move(args)) {
    rig.app().install.defaultEmulationName.fill(' ');
  }
  void Start() {
    rig.Run([&] { app::StartUp(rig.app(), app::CommandLine{args_}); });
    rig.app().params.expandTabsConsole = 0;
  }
  void RunModes() {
    rig.Run([&] { app::RunModes(rig.app()); });
  }
  fakes::Rig rig;

 private:
  std::vector<std::string> args_;
};

std::string SavedFile(std::string_view siteId) {
  fakes::Rig maker;
  maker.OpenPort();
  settings::SetTextField(maker.app().params.siteId, settings::kSiteIdWidth, siteId);
  maker.Keys("\r");
  maker.Run([&] { settings::SaveParameterFile(maker.app(), "X"); });
  return maker.ReadFile("X.PAR");
}

TEST(StartUpLoad, ReadsZarnParOrTheFileNamedFirst) {
  {
    Program p;
    p.rig.WriteFile("ZARN.PAR", SavedFile("default file"));
    p.Start();
    EXPECT_EQ(settings::TextField(p.rig.app().params.siteId), "default file");
  }
  {
    Program p({"MYSET"});
    p.rig.WriteFile("MYSET.PAR", SavedFile("named file"));
    p.Start();
    EXPECT_EQ(settings::TextField(p.rig.app().params.siteId), "named file");
  }
  {
    Program p;
    p.rig.app().install.installConnectType = 3;
    p.Start();
    EXPECT_THAT(p.rig.screen(), Not(HasSubstr("Unable to find"))) << "ZARN.PAR is optional";
    EXPECT_EQ(p.rig.app().params.directConnect, 1) << "a failed load with connect type 3";
  }
  {
    Program p({"MYSET"});
    p.rig.app().install.installConnectType = 3;
    p.Start();
    EXPECT_THAT(p.rig.screen(), HasSubstr("Unable to find file A:MYSET   .PAR\r\n")) << "a named file is missed";
    EXPECT_EQ(p.rig.app().params.directConnect, 1);
  }
}

// zarn DEVICE without a record: today's line and transfer settings, unless
// a parameter file says otherwise, byte for byte.
TEST(StartUpLoad, AFirstRunStartsWithZmodemAndCrcAndAFileKeepsItsOwn) {
  const auto start = [](Program& p) {
    app::CommandLine line;
    line.firstRunLine = true;
    p.rig.Run([&] { app::StartUp(p.rig.app(), line); });
  };
  {
    Program p;
    start(p);
    EXPECT_EQ(p.rig.app().params.protocolCode, settings::kProtocolCodeZmodem);
    EXPECT_EQ(p.rig.app().params.crcOption, 1);
    EXPECT_EQ(settings::BaudRate(p.rig.app().params), 115200U);
    EXPECT_EQ(p.rig.screen().find("Unable to find"), std::string::npos);
  }
  {
    Program p;
    p.rig.WriteFile("ZARN.PAR", SavedFile("stored"));  // saved with XMODEM, CRC off
    start(p);
    EXPECT_EQ(settings::TextField(p.rig.app().params.siteId), "stored");
    EXPECT_EQ(p.rig.app().params.protocolCode, 0);
    EXPECT_EQ(p.rig.app().params.crcOption, 0);
  }
}

TEST(MainMenuParameterKeys, SaveWithSAndLoadWithL) {
  Program p;
  p.Start();
  std::vector<std::string> systemCommands;
  p.rig.app().hooks.runSystemCommand = [&](std::string_view line) { systemCommands.emplace_back(line); };
  settings::SetTextField(p.rig.app().params.siteId, settings::kSiteIdWidth, "saved");
  p.rig.Keys("sMINE\r\r");
  p.RunModes();
  ASSERT_TRUE(p.rig.FileExists("MINE.PAR"));

  settings::SetTextField(p.rig.app().params.siteId, settings::kSiteIdWidth, "changed");
  p.rig.ClearScreen();
  p.rig.Keys("lmine\r");
  p.RunModes();
  EXPECT_EQ(settings::TextField(p.rig.app().params.siteId), "saved");
  EXPECT_THAT(p.rig.screen(),
              HasSubstr("LOAD PARAMETER FILE MENU\r\n\r\nCurrent Parameter Files: \r\n\r\n"
                        "\r\n\r\nEnter Filename: mine\r\n"));
  EXPECT_EQ(systemCommands, std::vector<std::string>{"DIRW *.PAR"});
}

TEST(MainMenuKeys, BOpensTheTransferMenuUnechoed) {
  XferRig x;
  app::StartUp(x.app(), app::CommandLine{});
  x.app().params.expandTabsConsole = 0;
  x.rig.ClearScreen();
  x.rig.Keys("bx");
  x.rig.Run([&] { app::RunModes(x.app()); });
  EXPECT_THAT(x.screen(), HasSubstr("Enter option (? for help): \x1b[2J"));
  EXPECT_THAT(x.screen(), HasSubstr(std::string(kTransferMenu) + "X"));
  EXPECT_THAT(x.screen(), EndsWith("Enter option (? for help): "));
}

TEST(Handlers, ExitTypedLocallyEndsTheProgramWithoutAskingFirst) {
  CommandRig r;
  try {
    // The command leaves for the mode loop, which ends the program.
    try {
      r.Dispatch("EXITNOW", "n");
    } catch (const core::SwitchMode& to) {
      r.rig.Run([&] { (void)app::RunMode(r.app(), to.next); });
    }
    FAIL() << "the program went on";
  } catch (const core::EndProgram& end) {
    EXPECT_EQ(end.exitStatus, 0);
  }
  EXPECT_THAT(r.rig.screen(), testing::Not(HasSubstr("Are you sure")));
  EXPECT_THAT(r.rig.screen(), HasSubstr("Carrier still present. Hangup (Y/N)? n"));
}

// A ZRINIT or ZRQINIT that comes just after an auto-started session is the
// peer's late answer, not a new start; one that comes later is. The online
// loop leaves for the session, and the loop of modes runs it.
TEST(ZmodemAutoStart, AHeaderJustAfterASessionStartsNothingButALaterOneDoes) {
  XferRig x;
  ZmodemSenderPeer peer(x.rig.peer(), {{"one.txt", "one"}});
  // The mode the online loop leaves for; none when it was still online as
  // the script ran out.
  const auto online = [&](std::string_view bytes) {
    x.rig.peer().Send(std::string(bytes));
    std::optional<core::Mode> mode;
    x.rig.Run([&] { mode = app::RunMode(x.app(), core::Mode::Online); });
    return mode;
  };
  constexpr std::string_view kZrqinit = "**\x18" "B00000000000000\r\x8a\x11";
  constexpr std::string_view kZrinit = "**\x18" "B0100000023be50\r\x8a\x11";
  ASSERT_EQ(online(kZrqinit), core::Mode::ZmodemAutoReceive);
  std::optional<core::Mode> after;
  x.rig.Run([&] { after = app::RunMode(x.app(), core::Mode::ZmodemAutoReceive); });
  EXPECT_EQ(after, core::Mode::Online) << "back online after the session";
  EXPECT_EQ(x.rig.ReadFile("ONE.TXT"), "one");
  EXPECT_THAT(x.screen(), HasSubstr("ZMODEM download started by the remote\r\n"));
  EXPECT_THAT(x.screen(), HasSubstr("\aResuming Link\r\n"));
  x.rig.ClearScreen();
  EXPECT_EQ(online(std::string(kZrinit) + std::string(kZrqinit)), std::nullopt);
  EXPECT_THAT(x.screen(), Not(HasSubstr("Enter Filename")));
  x.rig.clock().Delay(platform::Seconds(3));
  EXPECT_EQ(online(kZrqinit), core::Mode::ZmodemAutoReceive)
      << "auto-start works again once the session's peer is quiet";
}

}  // namespace
