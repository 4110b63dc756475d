// What a command starts at the prompt is not run inside the online loop:
// the loop leaves for it, the loop of modes runs it in the command's
// context and goes back online.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/program.h"
#include "core/modes.h"
#include "tests/fakes/rig.h"

namespace {

using core::Mode;
using testing::HasSubstr;
using testing::Not;

constexpr std::uint8_t kCommandTrigger = 0x0B;
constexpr std::uint8_t kRemoteTrigger = 0x12;

// A started program with a call up and a short text file to upload.
struct Call {
  Call() {
    rig.app().install.defaultEmulationName.fill(' ');
    app::StartUp(rig.app(), {});
    rig.app().params.expandTabsConsole = 0;
    rig.app().params.endOfLineHandshake = 0;
    rig.app().params.commandTrigger = kCommandTrigger;
    rig.app().params.remoteTrigger = kRemoteTrigger;
    rig.WriteFile("NOTES.TXT", "hello\r\n");
    rig.peer().SetCarrier(true);
    rig.ClearScreen();
  }
  // One step of the loop of modes; none when the script ran out first.
  std::optional<Mode> Step(Mode mode) {
    std::optional<Mode> next;
    rig.Run([&] { next = app::RunMode(rig.app(), mode); });
    rig.machine().FlushOutput();
    return next;
  }
  fakes::Rig rig;
};

TEST(CommandAction, TheLocalUploadLeavesTheOnlineLoopAndTheModeLoopRunsItThenGoesBackOnline) {
  Call c;
  c.rig.Keys(std::string(1, static_cast<char>(kCommandTrigger)) + "READ NOTES.TXT\r");
  ASSERT_EQ(c.Step(Mode::Online), Mode::CommandAction);
  EXPECT_THAT(c.rig.screen(), HasSubstr("Local Command (or ?): READ NOTES.TXT\r\n"));
  EXPECT_EQ(c.rig.peer().sent(), "") << "nothing uploaded yet";

  EXPECT_EQ(c.Step(Mode::CommandAction), Mode::Online);
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("hello\r"));
  EXPECT_THAT(c.rig.screen(), HasSubstr("Transmission Complete"));

  // Online again: typed keys go to the line.
  c.rig.peer().ClearSent();
  c.rig.Keys("x");
  EXPECT_EQ(c.Step(Mode::Online), std::nullopt) << "still online as the keys ran out";
  EXPECT_EQ(c.rig.peer().sent(), "x");
}

// The caller's upload asks the caller for the name, as the prompt did, and
// then uploads locally; remote mode is off between the two and after.
TEST(CommandAction, TheCallersUploadRunsInTheCallersContext) {
  Call c;
  c.rig.app().params.role = 1;
  c.rig.peer().Send(std::string(1, static_cast<char>(kRemoteTrigger)) + "UPLO\r");
  ASSERT_EQ(c.Step(Mode::Online), Mode::CommandAction);
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("Remote Command (or ?): UPLO\r\n"));
  EXPECT_THAT(c.rig.peer().sent(), Not(HasSubstr("Enter Filename")));
  EXPECT_FALSE(c.rig.app().state.remoteMode);
  EXPECT_FALSE(c.rig.app().state.callersCommand);

  c.rig.peer().ClearSent();
  c.rig.peer().On("Enter Filename: ").Reply("NOTES.TXT\r", platform::Milliseconds(50));
  EXPECT_EQ(c.Step(Mode::CommandAction), Mode::Online);
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("Enter Filename: NOTES.TXT"));
  EXPECT_THAT(c.rig.peer().sent(), HasSubstr("hello\r"));
  EXPECT_FALSE(c.rig.app().state.remoteMode);
  EXPECT_FALSE(c.rig.app().state.callersCommand);
}

// A caller who hangs up while its action waits for it ends the action: the
// loop of modes goes back online, where the carrier loss is seen.
TEST(CommandAction, AHangUpDuringTheCallersActionGoesBackOnline) {
  Call c;
  c.rig.app().params.role = 1;
  c.rig.peer().Send(std::string(1, static_cast<char>(kRemoteTrigger)) + "SEND\r");
  ASSERT_EQ(c.Step(Mode::Online), Mode::CommandAction);
  c.rig.clock().After(platform::Milliseconds(500), [&] { c.rig.peer().SetCarrier(false); });
  std::optional<Mode> next;
  c.rig.Run([&] {
    try {
      next = app::RunMode(c.rig.app(), Mode::CommandAction);
    } catch (const core::SwitchMode& to) {
      next = to.next;
    }
  });
  EXPECT_EQ(next, Mode::Online);
  EXPECT_FALSE(c.rig.app().state.remoteMode);
  EXPECT_FALSE(c.rig.app().state.callersCommand);
}

}  // namespace
