#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/modes.h"
#include "tests/terminal/terminal_rig.h"
#include "text/upload.h"

namespace {

using core::Mode;
using terminal_test::kStatusScreen;
using testing::EndsWith;
using testing::HasSubstr;

constexpr std::string_view kMenuWithDefaults =
    "TEXT FILE UPLOAD MENU\r\n\r\n\tU - Upload Text File\r\n\r\n\tD - Interchar. Delay    =   0 milliseconds (.001)\r\n"
    "\tE - Await Char. Echo    = OFF\r\n\r\n\tL - End of Line Delay   =   0 deciseconds (.1)\r\n"
    "\tH - CR/LF Handshaking   = ON \r\n\tT - Turnaround Char.    = 00H = ^@\r\n\tG - Garbage Char. Count =   0\r\n\r\n"
    "\tS - Strip Control Chars = ON \r\n\tQ - Expand Tabs         = OFF\r\n\r\n\tX - Exit to Main Menu\r\n\r\n"
    "Enter Option (? for help): ";

struct Menu : terminal_test::OpenRig {
  std::optional<Mode> Run() {
    std::optional<Mode> left;
    rig.Run([&] {
      Mode m = Mode::UploadMenu;
      while (m == Mode::UploadMenu) m = text::UploadMenu(app());
      left = m;
    });
    return left;
  }
};

TEST(UploadMenu, ShowsTheSettingsInItsTemplate) {
  Menu m;
  m.rig.Keys("X");
  EXPECT_EQ(m.Run(), Mode::MainMenu);
  EXPECT_EQ(m.rig.screen(), std::string(kStatusScreen) + std::string(kMenuWithDefaults) + "X");
}

TEST(UploadMenu, NumberEntryTakesZeroTo255AndRefusesTheRest) {
  Menu m;
  m.rig.Keys("d250\rl1FH\rg7\r" "d256\rd-1\rdx\rd\r");
  m.Run();
  const settings::ParameterBlock& p = m.app().params;
  EXPECT_EQ(p.interCharDelayMs, 250);
  EXPECT_EQ(p.endOfLineDelay, 0x1F);
  EXPECT_EQ(p.garbageCount, 7);
  EXPECT_THAT(m.rig.screen(), HasSubstr("D\r\nEnter new value: 256\r\nIllegal Value\r\n"));
  EXPECT_THAT(m.rig.screen(), HasSubstr("D - Interchar. Delay    = 250 milliseconds"));
  EXPECT_THAT(m.rig.screen(), HasSubstr("L - End of Line Delay   =  31 deciseconds"));
  // A 2 s pause after each refusal (and the script's end, a moment later).
  EXPECT_GE(m.rig.clock().Now(), platform::Seconds(6).iterations);
  EXPECT_LT(m.rig.clock().Now(), platform::Seconds(7).iterations);
}

TEST(UploadMenu, TogglesAndTheTurnaroundCharacter) {
  Menu m;
  m.rig.Keys("ehsqt>\r");
  m.Run();
  const settings::ParameterBlock& p = m.app().params;
  EXPECT_EQ(p.waitForEcho, 1);
  EXPECT_EQ(p.endOfLineHandshake, 0);
  EXPECT_EQ(p.stripControl, 0);
  EXPECT_EQ(p.expandTabsUpload, 1);
  EXPECT_EQ(p.turnaroundChar, '>');
  EXPECT_THAT(m.rig.screen(), HasSubstr("T - Turnaround Char.    = 3EH = > \r\n"));
}

TEST(UploadMenu, UploadAsksForTheFileAndEndsOnline) {
  Menu m;
  m.app().params.endOfLineHandshake = 0;
  m.rig.WriteFile("SEND.TXT", "data");
  m.rig.Keys("usend.txt\r");
  EXPECT_EQ(m.Run(), Mode::Online);
  EXPECT_EQ(m.Sent(), "data");
  EXPECT_THAT(m.rig.screen(), HasSubstr("U\r\nEnter Filename: send.txt\r\ndata"));
}

TEST(UploadMenu, UnknownKeysRingTheBellWithoutARedraw) {
  Menu m;
  m.rig.Keys("zz");
  m.Run();
  EXPECT_THAT(m.rig.screen(), EndsWith("(? for help): \a\a"));
}

}  // namespace
