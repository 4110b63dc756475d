// The zarn table on the rig: the scripted peer answers on the virtual clock,
// so a 30-second time-out costs nothing.
#include "script/script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "tests/fakes/rig.h"

namespace {

using platform::Milliseconds;
using platform::Seconds;
using script::Console;
using script::ScriptEnd;
using testing::HasSubstr;

// The port is opened on construction, so each script starts with a line it can use.
struct ScriptRig {
  fakes::Rig rig;
  ScriptRig() { rig.OpenPort(); }

  ScriptEnd Run(const std::string& text, Console console = Console::Headless) {
    const std::string file = (rig.DriveDir() / "test.lua").string();
    // The temporary stream is closed at the end of this statement, so the script is fully on disk
    // before RunScript opens it. A second run on the same rig replaces the file.
    std::ofstream(file) << text;
    return script::RunScript(rig.app(), {file, console, script::Received::Shown});
  }
};

void ExpectFinished(const ScriptEnd& end) {
  // The message is checked first: when an assert inside the script fails, its text appears here
  // and tells which one.
  EXPECT_EQ(end.message, "");
  EXPECT_EQ(end.kind, ScriptEnd::Kind::Finished);
  EXPECT_EQ(end.exitStatus, 0);
}

TEST(ScriptExpect, SendsAsGivenAndMatchesWhatTheAnswerBrings) {
  ScriptRig r;
  r.rig.peer().On("user\r").Reply("Password: ", Milliseconds(300));
  ExpectFinished(r.Run(
      "zarn.send('user\\r')\n"
      "assert(zarn.expect('Pass%a+:') == 'Password:')\n"));
  // The script's \r reaches Lua as an escape and goes out as one carriage return, with nothing
  // added. The match itself is the text found, without the blank that follows the colon.
  EXPECT_EQ(r.rig.peer().sent(), "user\r");
  // Headless, what the line brings goes to the terminal's stream as it is.
  EXPECT_THAT(r.rig.screen(), HasSubstr("Password: "));
}

TEST(ScriptExpect, ATableAnswersTheFirstPatternToAppearAndBeforeHoldsTheTextAhead) {
  ScriptRig r;
  // The earliest match in the text wins, not the first in the list: 'motd' is third in the table
  // but comes first on the line. It is then used up, so before() later holds only what lies
  // between it and 'login:'.
  r.rig.peer().Send("motd line\r\nlogin: ", Seconds(1));
  ExpectFinished(r.Run(
      "local i, m = zarn.expect({'Password:', 'login:', 'motd'}, 5)\n"
      "assert(i == 3 and m == 'motd', tostring(i))\n"
      "i, m = zarn.expect({'Password:', 'login:'}, 5)\n"
      "assert(i == 2 and m == 'login:', tostring(i))\n"
      "assert(zarn.before() == ' line\\r\\n', zarn.before())\n"));
}

TEST(ScriptExpect, TimesOutWithNilAtItsDeadlineAndKeepsTheTextForTheNextExpect) {
  ScriptRig r;
  r.rig.peer().Send("half ");
  r.rig.peer().Send("done", Seconds(20));
  // Taken as a baseline, so that only the time spent in the script is measured.
  const std::uint64_t start = r.rig.clock().Now();
  ExpectFinished(r.Run(
      "assert(zarn.expect('done', 2) == nil)\n"
      "assert(zarn.expect('half done') == 'half done')\n"));
  // The first gave up at 2 s; the second, with the default 30 s, ended
  // when the text came at 20 s, not at its deadline.
  EXPECT_GE(r.rig.clock().Now() - start, Seconds(20).iterations);
  EXPECT_LT(r.rig.clock().Now() - start, Seconds(21).iterations);
}

TEST(ScriptExpect, AFloodKeepsOnlyTheLastTextAndStillFindsWhatEndsIt) {
  ScriptRig r;
  std::string flood;
  for (int i = 0; i < 4000; ++i) flood += "line of noise " + std::to_string(i) + "\r\n";  // about 80 KiB
  r.rig.peer().Send(flood + "END");
  ExpectFinished(r.Run(
      "assert(zarn.expect('END', 60))\n"
      "local before = zarn.before()\n"
      "assert(#before <= 64 * 1024 and #before > 60000, #before)\n"
      "assert(before:find('line of noise 3999'), 'the newest text is kept')\n"
      "assert(not before:find('line of noise 10\\r'), 'the oldest text is gone')\n"));
}

TEST(ScriptWaits, CarrierLossIsAnErrorTheScriptCanCatch) {
  ScriptRig r;
  // With this at 0 the loss of carrier ends the wait. A time-out would give nil without an error,
  // so the failed pcall shows that the carrier ended it.
  r.rig.app().params.directConnect = 0;
  r.rig.peer().On("bye\r").DropCarrierAfter(Seconds(1));
  ExpectFinished(r.Run(
      "zarn.send('bye\\r')\n"
      "local ok, err = pcall(zarn.expect, 'never', 10)\n"
      "assert(not ok and err:find('carrier lost'), err)\n"
      "assert(zarn.line.carrier() == false)\n"));
}

TEST(ScriptWaits, EscEndsAWaitWithATerminalAndTheEscapeTriggerStopsTheScript) {
  ScriptRig r;
  // The key is queued before the script starts and is found by its first wait. This ends that wait
  // only, as an error the script can catch, and the script still finishes normally.
  r.rig.Keys("\x1b");
  ExpectFinished(r.Run(
      "local ok, err = pcall(zarn.sleep, 30)\n"
      "assert(not ok and err:find('ESC'), err)\n",
      Console::Terminal));

  // Unlike ESC, this key ends the whole script: catching the first error does not help, as the
  // next wait fails too and the send is never reached.
  r.rig.app().params.escapeTrigger = '\n';
  r.rig.Keys("\n");
  const ScriptEnd end = r.Run(
      "pcall(zarn.sleep, 30)\n"
      "pcall(zarn.sleep, 30)\n"  // the stop holds through a pcall
      "zarn.send('not sent')\n",
      Console::Terminal);
  EXPECT_EQ(end.kind, ScriptEnd::Kind::Stopped);
  EXPECT_THAT(r.rig.peer().sent(), testing::Not(HasSubstr("not sent")));
}

TEST(ScriptEnds, ExitAndErrorsGiveTheStatusAndTheScriptsLine) {
  // The message is the part that follows the file name, and an empty one means that no message may
  // be given.
  struct Case {
    std::string text;
    ScriptEnd::Kind kind;
    int status;
    std::string message;
  };
  const std::string file = "test.lua";
  const Case cases[] = {
      {"zarn.exit(4)\n", ScriptEnd::Kind::Exited, 4, ""},
      {"pcall(zarn.exit, 9)\nzarn.exit(2)\n", ScriptEnd::Kind::Exited, 9, ""},
      {"\n\nassert(false, 'nope')\n", ScriptEnd::Kind::Failed, 1, ":3: nope"},
      {"zarn.expect({})\n", ScriptEnd::Kind::Failed, 1, ":1: bad argument #1"},
      {"zarn.line.bits('9X1')\n", ScriptEnd::Kind::Failed, 1, ":1: bad argument #1"},
      {"zarn.send_files('A.BIN', 'NOSUCH')\n", ScriptEnd::Kind::Failed, 1, ":1: no protocol named NOSUCH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptRig r;
    const ScriptEnd end = r.Run(c.text);
    EXPECT_EQ(end.kind, c.kind);
    EXPECT_EQ(end.exitStatus, c.status);
    // An empty text needs an exact comparison, because a substring check would accept any message
    // that names the file.
    if (c.message.empty()) {
      EXPECT_EQ(end.message, "");
    } else {
      // A substring is enough because the script runs under its full path, which differs between
      // runs.
      EXPECT_THAT(end.message, HasSubstr(file + c.message));
    }
  }
}

TEST(ScriptLine, SetsTheSpeedTheBitsAndDtrThroughTheDriver) {
  ScriptRig r;
  ExpectFinished(r.Run(
      "assert(zarn.line.speed(9600))\n"
      "assert(not zarn.line.speed(12))\n"
      "zarn.line.bits('7E1')\n"
      "zarn.line.dtr(false)\n"
      "zarn.line.brk(100)\n"));
  // The refused speed of 12 must leave the earlier 9600 in force.
  EXPECT_EQ(r.rig.peer().settings().baud, 9600u);
  EXPECT_EQ(r.rig.peer().settings().dataBits, 7);
  EXPECT_EQ(r.rig.app().params.parityCode, 2);
  EXPECT_FALSE(r.rig.peer().dtr());
  // A break is a pair of changes, on and then off, so the line is not left in the break state.
  EXPECT_EQ(r.rig.peer().breakChanges(), (std::vector<bool>{true, false}));
}

TEST(ScriptCommand, RunsALineAsThePromptWouldAndAnswersWhatItPrinted) {
  ScriptRig r;
  ExpectFinished(r.Run(
      "assert(zarn.command('DBIT 7') == '')\n"
      "assert(zarn.command('DBIT 9') == 'Illegal Value\\n')\n"));
  // Code 0 is 7 data bits, set by the first command; the refused 9 has not changed it.
  EXPECT_EQ(r.rig.app().params.dataBitsCode, 0);
  // Headless, the command's text is the script's alone.
  EXPECT_THAT(r.rig.screen(), testing::Not(HasSubstr("Illegal Value")));
}

TEST(ScriptCommand, HeadlessAQuestionWithNoKeyToComeIsAnErrorAtTheScriptsLine) {
  struct Case {
    std::string line;
    std::string question;
  };
  const std::vector<Case> cases = {
      {"PROT", "the command asked for input: Enter new protocol code or CR for no change:"},
      {"CAPT ON", "the command asked for input: Enter Filename:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptRig r;
    // With the keyboard at its end no answer can come, so the question must become an error and
    // not a wait without end.
    r.rig.terminal().EndKeys();
    const ScriptEnd end = r.Run("\nzarn.command('" + c.line + "')\n");
    EXPECT_EQ(end.kind, ScriptEnd::Kind::Failed);
    EXPECT_EQ(end.exitStatus, 1);
    EXPECT_THAT(end.message, HasSubstr("test.lua:2: " + c.question));
  }

  // The error can be caught, and the script goes on; a key that is still
  // there answers the question.
  ScriptRig r;
  r.rig.terminal().EndKeys();
  // Keys queued ahead are still served although the keyboard has ended: "3\r" answers the first
  // PROT, and the second finds nothing left. The last command then shows that the failed one
  // leaves no text behind in the next answer.
  r.rig.Keys("3\r");
  ExpectFinished(r.Run(
      "zarn.command('PROT')\n"
      "local ok, err = pcall(zarn.command, 'PROT')\n"
      "assert(not ok and err:find('asked for input'), err)\n"
      "assert(zarn.command('DBIT 9') == 'Illegal Value\\n')\n"));
}

}  // namespace
