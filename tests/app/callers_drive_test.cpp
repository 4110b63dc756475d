// The whole program answering a caller with a callers' drive: what the
// caller lists and writes is on that drive, through a full disk, and the
// user has his own drive again once the call is left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "core/console.h"
#include "tests/fakes/rig.h"

namespace {

using testing::HasSubstr;
using testing::Not;

constexpr std::string_view kRemotePrompt = "Remote Command (or ?): ";
constexpr std::string_view kEscapeTrigger = "\n";  // the installed ^J

// Started in the answer role with B: as the callers' drive; once greeted,
// the caller sends each of its lines at the remote prompt, two seconds apart,
// then `after`.
struct CallersDriveCall {
  explicit CallersDriveCall(std::vector<std::string> lines, std::string after = {}) : rig(fakes::RigOptions{.extraDrives = 1}) {
    rig.app().install.defaultEmulationName.fill(' ');
    rig.app().install.callersDrive = 'B';
    app::StartUp(rig.app(), {});
    rig.app().params.role = 1;
    rig.Keys("G");
    rig.peer().On("Remote Trigger Character").Then([this, lines, after] {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        rig.peer().Send("\x12", platform::Seconds(1 + 2 * i));
        rig.peer().Send(lines[i] + "\r", platform::Milliseconds(1500 + 2000 * i));
      }
      rig.peer().Send(after, platform::Seconds(1 + 2 * lines.size()));
      rig.clock().After(platform::Seconds(1 + 2 * lines.size()), [this] { ended = true; });
    });
    rig.peer().SetCarrier(false);
    rig.clock().After(platform::Milliseconds(10), [this] { rig.peer().SetCarrier(true); });
  }
  void Run() { rig.Run([&] { app::RunModes(rig.app()); }); }
  std::string Sent() {
    rig.machine().FlushOutput();
    return rig.peer().sent();
  }
  fakes::Rig rig;
  bool ended = false;
};

TEST(CallersDrive, TheCallerListsItAndTheUserHasHisDriveAfterTheEscapeTrigger) {
  CallersDriveCall call({"DIR"});
  call.rig.WriteFile("USERS.TXT", "mine", 0);
  call.rig.WriteFile("PUBLIC.TXT", "for callers", 1);
  call.rig.clock().After(platform::Seconds(5), [&] { call.rig.Keys(kEscapeTrigger); });
  call.Run();
  EXPECT_TRUE(call.ended);
  EXPECT_THAT(call.Sent(), HasSubstr("PUBLIC"));
  EXPECT_THAT(call.Sent(), Not(HasSubstr("USERS")));
  EXPECT_THAT(call.rig.screen(), HasSubstr("Enter option (? for help): "));
  EXPECT_EQ(call.rig.dos().CurrentDrive(), 0);
}

TEST(CallersDrive, AFullDiskKeepsTheCallOnItAndAHangUpGivesTheUsersBack) {
  CallersDriveCall call({"FILE CAP.TXT", "DIR"});
  call.rig.WriteFile("PUBLIC.TXT", "for callers", 1);
  call.rig.dos().SetDirectorySlots(1, 0);
  call.rig.clock().After(platform::Seconds(9), [&] { call.rig.peer().SetCarrier(false); });
  call.Run();
  const std::string sent = call.Sent();
  const std::size_t full = sent.find("Disk Full - Job Aborted");
  ASSERT_NE(full, std::string::npos) << sent;
  EXPECT_NE(sent.find("PUBLIC", full), std::string::npos) << "the DIR after it lists B:";
  const std::size_t lost = call.rig.screen().find("Carrier Lost");
  ASSERT_NE(lost, std::string::npos);
  EXPECT_NE(call.rig.screen().find("Awaiting Incoming Call", lost), std::string::npos) << "the next caller's wait";
  EXPECT_EQ(call.rig.dos().CurrentDrive(), 0);
}

}  // namespace
