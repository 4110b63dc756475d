#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "command/command.h"
#include "core/modes.h"
#include "files/system_command.h"
#include "tests/command/command_rig.h"

namespace {

using commandtest::CommandRig;
using testing::HasSubstr;
using testing::Not;

// The caller in the answer role: its bytes are the keys, and everything the
// command prints goes down the line too, without the highlighting braces.
struct Caller : CommandRig {
  Caller() { app().params.role = 1; }
  void Types(std::string_view line) {
    rig.peer().ClearSent();
    rig.ClearScreen();
    rig.peer().Send(line);
    rig.Run([&] { command::RunCommandPromptFor(app(), true); });
  }
};

TEST(RemotePrompt, ExitIsRefusedAndTheProgramGoesOn) {
  Caller c;
  EXPECT_NO_THROW(c.Types("EXIT\r"));
  const std::string expected = "\r\nRemote Command (or ?): EXIT\r\n\r\nCommand Error\r\n";
  EXPECT_EQ(c.rig.peer().sent(), expected);
  EXPECT_EQ(c.rig.screen(), expected);
  EXPECT_FALSE(c.app().state.remoteMode);
  c.Types("exitnow\r");
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("Command Error\r\n"));
}

TEST(RemotePrompt, TheCallerSetsTheLineAndReadsHelp) {
  Caller c;
  c.Types("BAUD 1200\r");
  EXPECT_EQ(c.app().params.baudRate.Get(), 1200);
  EXPECT_EQ(c.rig.uart().divisor(), 96);
  c.Types("HELP P\r");
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("\r\n\r\nBAUD     number    Set baud rate\r\n"));
  c.Types("HELP\ro");
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("Enter first letter of topic: o\r\n\r\nETRIg    char "));
}

TEST(RemotePrompt, HalfDuplexLeavesTheEchoToTheCaller) {
  Caller c;
  c.app().params.duplex = 0;
  c.Types("DUPL H\r");
  // Neither the typed line nor the line end that closes it is sent back.
  EXPECT_EQ(c.rig.peer().sent(), "\r\nRemote Command (or ?): \r\n");
  EXPECT_THAT(c.rig.screen(), HasSubstr("Remote Command (or ?): DUPL H\r\n"));
}

TEST(RemotePrompt, RemoteModeEndsWithTheCommandHoweverItLeaves) {
  Caller c;
  c.app().hooks.runSystemCommand = [](std::string_view) { throw core::SwitchMode{core::Mode::MainMenu}; };
  EXPECT_THROW(c.Types("ELSEWHERE\r"), core::SwitchMode);
  EXPECT_FALSE(c.app().state.remoteMode);
}

TEST(RemotePrompt, APasswordTypedByTheCallerIsNeverEchoed) {
  Caller c;
  c.Types("SAVE SAFE\rhidden\r");
  EXPECT_TRUE(c.rig.FileExists("SAFE.PAR"));
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("Enter Access Password (or <CR> for None): ******\r\n"));
  EXPECT_THAT(c.rig.peer().sent(), Not(HasSubstr("hidden")));
}

// The caller's file names reach the real system command line, and it keeps
// them inside the drive: nothing beside the drive's root is listed or typed.
TEST(RemotePrompt, TheCallerStaysInsideTheDrives) {
  Caller c;
  c.app().hooks.runSystemCommand = [&c](std::string_view line) { files::RunSystemCommand(c.app(), line); };
  c.rig.WriteFile("NOTES.TXT", "inside\r\n");
  std::ofstream(c.rig.DriveDir().parent_path() / "SECRET.TXT") << "outside\r\n";
  c.Types("TYPE NOTES.TXT\r");
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("inside\r\n"));
  for (const std::string_view line : {"TYPE ..\\SECRET.TXT\r", "TYPE ../SECRET.TXT\r", "TYPE \\..\\SECRET.TXT\r"}) {
    SCOPED_TRACE(line);
    c.Types(line);
    EXPECT_THAT(c.rig.peer().sent(), Not(HasSubstr("outside")));
  }
  for (const std::string_view line : {"DIR ..\\*.*\r", "CD ..\r", "DIR\r"}) {
    SCOPED_TRACE(line);
    c.Types(line);
    EXPECT_THAT(c.rig.peer().sent(), Not(HasSubstr("SECRET")));
  }
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("NOTES")) << "the listing after CD .. is the drive's root";
  // The connect command's DO is no command either.
  c.Types("DO LOGIN\r");
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("DO LOGIN\r\n\r\nSystem Command Error\r\n\r\n"));
}

}  // namespace
