// The commands that start another subsystem's operation: they reach it with
// their argument, and end where that operation ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "core/modes.h"
#include "tests/command/command_rig.h"
#include "text/capture_buffer.h"

namespace {

using commandtest::CommandRig;
using core::Mode;
using testing::HasSubstr;

// Runs a line whose command leaves the prompt for another mode: by the
// action it started and where that ends, or by a switch from deep inside.
Mode DispatchSwitching(CommandRig& r, std::string_view line, std::string_view keys = "") {
  try {
    r.Dispatch(line, keys);
  } catch (const core::SwitchMode& to) {
    r.rig.machine().FlushOutput();
    return to.next;
  }
  r.rig.machine().FlushOutput();
  if (r.actionEnd) return *r.actionEnd;
  ADD_FAILURE() << line << " came back to the prompt";
  return Mode::Exit;
}

// The prompt only records what these start: the online loop under it
// leaves, and the loop of modes runs the action. Nothing of it shows yet.
TEST(StartedActions, ThePromptAnswersTheActionWithoutRunningIt) {
  for (const std::string_view line :
       {"READ NOTES.TXT", "UPLO", "SEND NOTES.TXT", "SEND", "RECV IN.TXT", "RC", "DIAL", "EDIT NOTES.TXT", "EDIT"}) {
    SCOPED_TRACE(line);
    CommandRig r;
    r.rig.WriteFile("NOTES.TXT", "hello\r\n");
    r.rig.Keys(std::string(line) + "\r");
    std::optional<Mode> leaveFor;
    r.rig.Run([&] { leaveFor = command::RunCommandPromptFor(r.app(), false); });
    r.rig.machine().FlushOutput();
    EXPECT_EQ(leaveFor, Mode::CommandAction);
    EXPECT_EQ(r.rig.screen(), "\r\nLocal Command (or ?): " + std::string(line) + "\r\n\r\n");
    EXPECT_EQ(r.rig.peer().sent(), "");
    EXPECT_FALSE(r.rig.FileExists("IN.TXT"));
  }
}

// Online the triggers act and never go; at the local prompt a line of just
// that character sends it. A caller's line is a command as ever.
TEST(CommandPrompt, ALineOfOneControlCharacterGoesToTheRemoteSide) {
  for (const std::string_view trigger : {"\x1d", "\x1c", "\x1e"}) {
    SCOPED_TRACE(static_cast<int>(trigger[0]));
    CommandRig r;
    r.rig.Keys(std::string(trigger) + "\r");
    std::optional<Mode> leaveFor;
    r.rig.Run([&] { leaveFor = command::RunCommandPromptFor(r.app(), false); });
    r.rig.machine().FlushOutput();
    EXPECT_EQ(leaveFor, std::nullopt);
    EXPECT_EQ(r.rig.peer().sent(), trigger);
    EXPECT_THAT(r.rig.screen(), testing::Not(testing::HasSubstr("System Command Error")));
  }
}

// The line that starts an action is its last word: a line after it that
// starts nothing leaves nothing to run.
TEST(StartedActions, OnlyTheLineThatStartedAnActionLeavesForIt) {
  CommandRig r;
  r.rig.WriteFile("NOTES.TXT", "hello\r\n");
  auto dispatchOnly = [&](std::string_view line) {
    auto& text = r.app().inputLine.text;
    text.fill('\0');
    std::copy(line.begin(), line.end(), text.begin());
    std::optional<Mode> leaveFor;
    r.rig.Run([&] { leaveFor = command::DispatchCommand(r.app()); });
    return leaveFor;
  };
  EXPECT_EQ(dispatchOnly("READ NOTES.TXT"), Mode::CommandAction);
  EXPECT_EQ(dispatchOnly("CAPS ON"), std::nullopt);
  EXPECT_EQ(dispatchOnly("READ BAD.NAME.TXT"), std::nullopt) << "a refused name starts nothing";
  EXPECT_EQ(r.rig.peer().sent(), "");
}

TEST(DialCommand, ComesBackOnceCarrierIsThere) {
  CommandRig r;
  r.app().params.dialTimeoutSec = 1;
  const std::string shown = r.Dispatch("DIAL");  // the line has carrier already
  EXPECT_THAT(shown, HasSubstr("Carrier Detected\r\n"));
  EXPECT_TRUE(r.rig.uart().dtr());
}

TEST(DialCommand, EndsAtTheMainMenuWhenNoCarrierComes) {
  CommandRig r;
  r.rig.peer().NeverRaiseCarrier();
  r.app().params.dialTimeoutSec = 1;
  EXPECT_EQ(DispatchSwitching(r, "DIAL"), Mode::MainMenu);
  EXPECT_THAT(r.rig.screen(), HasSubstr("No Carrier Detected"));
}

TEST(UploadCommands, StartTheUploadAndEndOnline) {
  CommandRig r;
  r.app().params.endOfLineHandshake = 0;
  r.rig.WriteFile("NOTES.TXT", "hello\r\n");
  EXPECT_EQ(DispatchSwitching(r, "READ notes.txt"), Mode::Online);
  EXPECT_THAT(r.rig.peer().sent(), HasSubstr("hello"));
  // Without a name the upload asks; an empty answer leads to the upload menu.
  EXPECT_EQ(DispatchSwitching(r, "UPLO", "\r"), Mode::UploadMenu);
  EXPECT_THAT(r.rig.screen(), HasSubstr("Enter Filename: "));
}

TEST(TransferCommands, HandTheirArgumentToTheTransfer) {
  CommandRig r;
  // With no argument the transfer asks for the name; an empty answer ends it.
  const std::string shown = r.Dispatch("SEND", "\r");
  EXPECT_THAT(shown, HasSubstr("Enter Filename: "));
  EXPECT_THAT(shown, HasSubstr("Resuming Link\r\n"));
  r.Dispatch("PROT xmodem/b");
  EXPECT_EQ(r.app().params.protocolCode, 6);
  EXPECT_THAT(r.Dispatch("PROT KERMITX"), HasSubstr("Illegal Value"));
}

TEST(CaptureCommands, WriteAndAppendTheBufferToTheCaptureFile) {
  CommandRig r;
  std::array<std::uint8_t, 1024> storage{};
  text::CaptureBuffer& capture = text::Capture(r.app());
  capture.storage = storage;
  capture.size = storage.size();
  r.Dispatch("FILE LOG.TXT");
  const std::string_view first = "first\r\n";
  std::copy(first.begin(), first.end(), storage.begin());
  capture.count = static_cast<std::uint16_t>(first.size());
  r.Dispatch("APPE");
  EXPECT_TRUE(capture.fileOpen);
  EXPECT_EQ(capture.count, 0);
  const std::string_view second = "second\r\n";
  std::copy(second.begin(), second.end(), storage.begin());
  capture.count = static_cast<std::uint16_t>(second.size());
  r.Dispatch("WRIT");
  EXPECT_FALSE(capture.fileOpen);
  EXPECT_EQ(r.rig.ReadFile("LOG.TXT").substr(0, 15), "first\r\nsecond\r\n");
}

}  // namespace
