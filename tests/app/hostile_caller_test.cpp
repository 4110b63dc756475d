// The whole program in the answer role against a scripted caller that tries
// to end it: whatever the caller sends, the program goes on serving it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "core/console.h"
#include "tests/fakes/rig.h"

namespace {

using testing::HasSubstr;

constexpr std::string_view kRemotePrompt = "Remote Command (or ?): ";

// A started program online in the answer role, the call up; the caller
// opens the remote prompt for each of its lines in turn, then sends `after`.
struct AnsweredCall {
  explicit AnsweredCall(std::vector<std::string> lines, std::string after = {}) : lines_(std::move(lines)) {
    rig.app().install.defaultEmulationName.fill(' ');
    app::StartUp(rig.app(), {});
    rig.app().params.role = 1;
    rig.Keys("G");
    rig.peer().On(std::string(kRemotePrompt)).Repeatedly().Then([this] {
      if (next_ < lines_.size()) rig.peer().Send(lines_[next_++] + "\r", platform::Milliseconds(50));
    });
    rig.peer().On("Remote Trigger Character").Then([this, after] {
      // The greeting is over: the caller's commands, each when the last one
      // has had its time, then the rest.
      for (std::size_t i = 0; i < lines_.size(); ++i) {
        rig.peer().Send("\x12", platform::Seconds(1 + 2 * i));
      }
      rig.peer().Send(after, platform::Seconds(1 + 2 * lines_.size()));
      rig.peer().Send("\x12", platform::Seconds(3 + 2 * lines_.size()));  // and the prompt once more
    });
    rig.peer().SetCarrier(false);
    rig.clock().After(platform::Milliseconds(10), [this] { rig.peer().SetCarrier(true); });
  }
  // The program's exit status, if it ended.
  std::optional<int> Run() {
    try {
      rig.Run([&] { app::RunModes(rig.app()); });
    } catch (const core::EndProgram& end) {
      return end.exitStatus;
    }
    return std::nullopt;
  }
  std::size_t PromptsSent() {
    rig.machine().FlushOutput();
    const std::string& sent = rig.peer().sent();
    std::size_t n = 0;
    for (std::size_t at = sent.find(kRemotePrompt); at != std::string::npos; at = sent.find(kRemotePrompt, at + 1)) ++n;
    return n;
  }
  fakes::Rig rig;

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

TEST(HostileCaller, TheAnswerBackMacroGoesToTheLineAndTheProgramGoesOn) {
  // The installed escape trigger is ^J: played as keys, this would leave
  // online mode and answer the exit's questions.
  AnsweredCall call({"TWX ON", "MACR 8 ^JXYY"}, "\x05");
  EXPECT_EQ(call.Run(), std::nullopt) << "the program ended";
  EXPECT_THAT(call.rig.peer().sent(), HasSubstr("\nXYY"));
  EXPECT_EQ(call.PromptsSent(), 3U) << "still online for the caller";
}

TEST(HostileCaller, AFullDiskDuringTheCallersCaptureEndsOnlyTheCapture) {
  AnsweredCall call({"FILE CAP.TXT", "CAPT ON"}, std::string(3000, 'x'));
  call.rig.dos().SetCapacity(0, 256);
  EXPECT_EQ(call.Run(), std::nullopt) << "the program ended";
  EXPECT_THAT(call.rig.screen(), HasSubstr("Disk Full - Job Aborted"));
  EXPECT_EQ(call.PromptsSent(), 3U) << "still online for the caller";
}

TEST(HostileCaller, AFullDirectoryForTheCallersFileEndsOnlyTheCommandAndTheCallerIsTold) {
  AnsweredCall call({"FILE CAP.TXT"});
  call.rig.dos().SetDirectorySlots(0, 0);
  EXPECT_EQ(call.Run(), std::nullopt) << "the program ended";
  call.rig.machine().FlushOutput();
  EXPECT_THAT(call.rig.peer().sent(), HasSubstr("Disk Full - Job Aborted\r\n"));
  EXPECT_EQ(call.PromptsSent(), 2U) << "still online for the caller";
}

TEST(HostileCaller, TheCallerCannotTakeTheControlsAway) {
  AnsweredCall call({"ROLE O", "ETRI", "CTRI", "BTRI", "RTRI", "DIRE ON", "EXIT"});
  const settings::ParameterBlock before = call.rig.app().params;
  EXPECT_EQ(call.Run(), std::nullopt);
  const settings::ParameterBlock& after = call.rig.app().params;
  EXPECT_EQ(after.role, 1);
  EXPECT_EQ(after.escapeTrigger, before.escapeTrigger);
  EXPECT_EQ(after.commandTrigger, before.commandTrigger);
  EXPECT_EQ(after.breakTrigger, before.breakTrigger);
  EXPECT_EQ(after.remoteTrigger, before.remoteTrigger);
  EXPECT_EQ(after.directConnect, before.directConnect);
  EXPECT_EQ(call.PromptsSent(), 8U);
}

}  // namespace
