#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "command/command.h"
#include "command/internal/handlers.h"
#include "core/modes.h"
#include "files/system_command.h"
#include "terminal/macro.h"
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
    actionEnd.reset();
    rig.Run([&] { actionEnd = RunStarted(command::RunCommandPromptFor(app(), true)); });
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

TEST(RemotePrompt, TheCallerSetsItsOwnTermsAndReadsHelp) {
  Caller c;
  c.Types("CAPS ON\r");
  EXPECT_EQ(c.app().params.capsLock, 1);
  c.Types("HELP P\r");
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("\r\n\r\nBAUD     number    Set baud rate\r\n"));
  c.Types("HELP\ro");
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("Enter first letter of topic: o\r\n\r\nETRIg    char "));
}

// Who controls the console, the line and the modem stays with the local
// operator; the caller cannot end the program, leave online mode here or
// start what only the local keyboard drives.
TEST(RemotePrompt, RefusesWhatBelongsToTheLocalOperator) {
  for (const std::string_view line :
       {"ROLE O", "ETRI", "ETRI ^Q", "CTRI", "BTRI", "RTRI", "DIRE ON", "BAUD 1200", "DBIT 7", "PARI N",
        "SBIT 2", "MINI ATS0=0", "NUMB 5551234", "MHDR ATDT", "DIAL", "EXIT", "EDIT NEWFILE.TXT", "edit", "SCRI LOGIN.LUA"}) {
    SCOPED_TRACE(line);
    Caller c;
    const std::string before = c.Record();
    const unsigned divisor = c.rig.uart().divisor();
    c.Types(std::string(line) + "\r");
    EXPECT_THAT(c.rig.peer().sent(), HasSubstr(std::string(line) + "\r\n\r\nCommand Error\r\n"));
    EXPECT_EQ(c.Record(), before);
    EXPECT_EQ(c.rig.uart().divisor(), divisor);
    EXPECT_FALSE(c.rig.FileExists("NEWFILE.TXT"));
  }
  // The local operator still may.
  commandtest::CommandRig local;
  local.Dispatch("BAUD 1200");
  EXPECT_EQ(local.app().params.baudRate.Get(), 1200);
  local.Dispatch("ETRI");
  EXPECT_EQ(local.app().params.escapeTrigger, 0);
}

// The exact list a caller is refused, each with its reason in the caller's
// help: the line settings and the answer role stay for the next caller, the
// triggers and the editor are the local user's, dialling is the local line's.
TEST(RemotePrompt, EachRefusedCommandHasItsReason) {
  std::string refused;
  for (const command::CommandEntry& entry : command::CommandTable()) {
    const std::string key(entry.key.data(), entry.key.size());
    SCOPED_TRACE(key);
    const bool isRefused = entry.forCaller == command::ForCaller::Refused;
    if (isRefused) refused += key + " ";
    EXPECT_EQ(command::internal::WhyRefusedToCaller(entry).empty(), !isRefused);
  }
  EXPECT_EQ(refused, "DIAL BAUD DBIT PARI SBIT ROLE NUMB MINI MHDR ETRI BTRI CTRI RTRI DIRE EXIT EDIT SCRI ");
}

TEST(RemotePrompt, TheCallersHelpSaysWhyACommandIsLocal) {
  Caller c;
  c.Types("HELP P\r");
  const std::string& sent = c.rig.peer().sent();
  EXPECT_THAT(sent, HasSubstr("BAUD     number    Set baud rate\r\n"
                              "                   Local only: the next caller would meet the wrong line settings\r\n"
                              "DBITs    7/8       Set number of data bits\r\n"));
  EXPECT_THAT(sent, HasSubstr("DUPLex   H/F       Set duplex to Half/Full\r\nREDIal"));
  EXPECT_THAT(sent, HasSubstr("MHDR     string    Set modem dial header string\r\n"
                              "                   Local only: how this system's modem dials out\r\n"
                              "DIAL               Dial the phone number\r\n"
                              "                   Local only: dials out on this line, away from the answer service\r\n"
                              "\r\n"));
  c.Types("HELP O\r");
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("MTRIg    char      Set macro trigger character\r\nBTRIg"));
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("Local only: the local user's break key\r\n"));
  // The local user's help is the plain one.
  commandtest::CommandRig local;
  EXPECT_THAT(local.Dispatch("HELP P"), Not(HasSubstr("Local only")));
}

// Nothing acts on the macro trigger, so the caller may set it, by command
// and by LOAD.
TEST(RemotePrompt, TheCallerMaySetTheMacroTrigger) {
  Caller c;
  c.Types("MTRI ^Q\r");
  EXPECT_EQ(c.app().params.macroTrigger, 0x11);
  EXPECT_THAT(c.rig.peer().sent(), Not(HasSubstr("Command Error")));
  settings::ParameterBlock& p = c.app().params;
  const settings::ParameterBlock original = p;
  p.macroTrigger = 'm';
  c.Dispatch("SAVE MTRIG", "\r");
  p = original;
  c.Types("LOAD MTRIG\r");
  EXPECT_EQ(p.macroTrigger, 'm');
  EXPECT_THAT(c.rig.peer().sent(), Not(HasSubstr("Command Error")));
}

// The caller's LOAD may change what the caller could change by command, and
// nothing else; the macros it loads stay the caller's.
TEST(RemotePrompt, TheCallersLoadKeepsTheLocalControls) {
  Caller c;
  settings::ParameterBlock& p = c.app().params;
  const settings::ParameterBlock original = p;
  auto saveWith = [&](std::string_view name, auto change) {
    change(p);
    c.Dispatch("SAVE " + std::string(name), "\r");  // locally, no password
    p = original;
  };
  saveWith("NOESC", [](settings::ParameterBlock& q) { q.escapeTrigger = 0; });
  saveWith("ORIGIN", [](settings::ParameterBlock& q) { q.role = 0; });
  saveWith("FAST", [](settings::ParameterBlock& q) { q.baudRate.Set(9600); });
  saveWith("MODULE", [](settings::ParameterBlock& q) { std::memcpy(q.emulationName.data(), "TYPER   ", 8); });
  saveWith("TIMING", [](settings::ParameterBlock& q) { q.msLoopConstant.Set(400); });
  // Every pause of the answer service would last 327 times as long.
  saveWith("HUGE", [](settings::ParameterBlock& q) { q.msLoopConstant.Set(0xFFFF); });
  saveWith("MACROS", [](settings::ParameterBlock& q) {
    q.capsLock = 1;
    q.macros[8].text = {'^', 'J', 'X', 'Y', 'Y'};
  });
  for (const std::string_view name : {"NOESC", "ORIGIN", "FAST", "MODULE", "TIMING", "HUGE"}) {
    SCOPED_TRACE(name);
    const std::string before = c.Record();
    c.Types("LOAD " + std::string(name) + "\r");
    EXPECT_THAT(c.rig.peer().sent(), HasSubstr("Command Error\r\n"));
    EXPECT_EQ(c.Record(), before);
  }
  c.Types("LOAD MACROS\r");
  EXPECT_EQ(p.capsLock, 1);
  EXPECT_TRUE(terminal::IsCallersMacro(c.app(), 8));
  EXPECT_FALSE(terminal::IsCallersMacro(c.app(), 0));
  c.Types("MACR 0 ^JX\r");
  EXPECT_TRUE(terminal::IsCallersMacro(c.app(), 0));
  c.Dispatch("MACR 0 ^JX");  // the same text set locally is the local user's
  EXPECT_FALSE(terminal::IsCallersMacro(c.app(), 0));
}

// Whatever the caller started ends when it hangs up, wherever it waits for
// the caller's keys: the online loop then takes the carrier loss.
TEST(RemotePrompt, AHangUpEndsWhatTheCallerStarted) {
  for (const std::string_view typed : {"DI", "ENTE NOTES.TXT\rfirst line\rsec", "HELP\r", "UPLO CON:\rtyped"}) {
    SCOPED_TRACE(typed);
    Caller c;
    c.rig.clock().After(platform::Milliseconds(500), [&] { c.rig.peer().SetCarrier(false); });
    try {
      c.Types(typed);
      ADD_FAILURE() << "the command waited on";
    } catch (const core::SwitchMode& to) {
      EXPECT_EQ(to.next, core::Mode::Online);
    }
    EXPECT_FALSE(c.app().state.remoteMode);
    EXPECT_FALSE(c.app().state.callersCommand);
  }
}

// CON: read for the caller is the caller's keyboard, and the upload's name
// question answered with nothing goes back online, not to a local menu.
TEST(RemotePrompt, TheCallersUploadReadsTheCallerAndEndsOnline) {
  Caller c;
  c.app().params.endOfLineHandshake = 0;
  // Typed after each prompt; ^Z ends the text.
  c.rig.peer().On("\r\n\r\n?").Reply("hello\r", platform::Milliseconds(100));
  c.rig.peer().On("hello\r\n?").Reply("\x1a\r", platform::Milliseconds(100));
  c.Types("UPLO CON:\r");
  EXPECT_EQ(c.actionEnd, core::Mode::Online) << "the upload ends in the online loop";
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("?hello\r\nhello\r"));
  c.Types("UPLO\r\r");
  EXPECT_EQ(c.actionEnd, core::Mode::Online) << "the upload ends in the online loop";
  EXPECT_FALSE(c.app().state.remoteMode);
  EXPECT_FALSE(c.app().state.callersCommand);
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
