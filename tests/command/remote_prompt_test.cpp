#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command/command.h"
#include "core/modes.h"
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

}  // namespace
