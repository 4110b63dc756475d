#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/modes.h"
#include "tests/terminal/terminal_rig.h"
#include "text/capture.h"

namespace {

using core::Mode;
using terminal_test::kStatusScreen;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using text::Capture;

constexpr std::string_view kMenuWithDefaults =
    "TEXT FILE DOWNLOAD MENU\r\n\r\n\tC - Capture Mode        = OFF    File = *NONE*        \r\n"
    "\tI - Capture Indicator   = ON \r\n\tA - Append Captured Data\r\n\tW - Write Captured Data\r\n"
    "\tR - Reset Capture Buffer\r\n\tP - Printer Echo        = OFF\r\n\tT - Type Capture Buffer\r\n\r\n"
    "\tF - Flow Control        = ON \r\n\tQ - Flow Start Char     = 11H = ^Q\r\n\tS - Flow Stop Char      = 13H = ^S\r\n"
    "\r\n\tX - Exit to Main Menu\r\n\r\nEnter Option (? for help): ";

// The menu as the loop of modes runs it: each handled key redraws it.
struct Menu : terminal_test::OpenRig {
  Menu() {
    Capture(app()).storage = storage;
    Capture(app()).size = static_cast<std::uint16_t>(storage.size());
  }
  // Runs the menu until it leaves for another mode or the keys run out.
  std::optional<Mode> Run() {
    std::optional<Mode> left;
    rig.Run([&] {
      for (Mode m = Mode::DownloadMenu; m == Mode::DownloadMenu;) m = text::DownloadMenu(app());
      left = Mode::MainMenu;
    });
    return left;
  }
  std::array<std::uint8_t, 8192> storage{};
};

TEST(DownloadMenu, ShowsTheSettingsInItsTemplate) {
  Menu m;
  m.rig.Keys("x");
  EXPECT_EQ(m.Run(), Mode::MainMenu);
  EXPECT_EQ(m.rig.screen(), std::string(kStatusScreen) + std::string(kMenuWithDefaults) + "X");
}

TEST(DownloadMenu, UnknownKeysRingTheBellWithoutARedraw) {
  Menu m;
  m.rig.Keys("zz");
  m.Run();
  EXPECT_THAT(m.rig.screen(), EndsWith("(? for help): \a\a"));
}

TEST(DownloadMenu, TogglesAndFlowCharacters) {
  Menu m;
  m.rig.Keys("ipfq^A\rs2\r");
  m.Run();
  const settings::ParameterBlock& p = m.app().params;
  EXPECT_EQ(p.captureIndicator, 0);
  EXPECT_EQ(p.printerEcho, 1);
  EXPECT_EQ(p.flowControl, 0);
  EXPECT_EQ(p.flowStartChar, 0x01);
  EXPECT_EQ(p.flowStopChar, 0x02);
  EXPECT_THAT(m.rig.screen(), EndsWith("Q - Flow Start Char     = 01H = ^A\r\n\tS - Flow Stop Char      = 02H = ^B\r\n"
                                       "\r\n\tX - Exit to Main Menu\r\n\r\nEnter Option (? for help): "));
  EXPECT_THAT(m.rig.screen(), HasSubstr("I - Capture Indicator   = OFF"));
}

TEST(DownloadMenu, CaptureKeyOpensAFileThenPausesAndResumesIt) {
  Menu m;
  m.rig.Keys("clog.txt\r");
  m.Run();
  const text::CaptureBuffer& c = Capture(m.app());
  EXPECT_TRUE(c.fileOpen);
  EXPECT_TRUE(c.captureOn);
  EXPECT_THAT(m.rig.screen(), HasSubstr("C\r\nEnter Filename: log.txt\r\n"));
  EXPECT_THAT(m.rig.screen(), HasSubstr("Capture Mode        = ON     File = A:LOG     .TXT\r\n"));
  m.rig.Keys("c");
  m.Run();
  EXPECT_FALSE(c.captureOn);
  EXPECT_TRUE(c.fileOpen);
  m.rig.ClearScreen();
  m.rig.Keys("c");
  m.Run();
  EXPECT_TRUE(c.captureOn);
  EXPECT_THAT(m.rig.screen(), Not(HasSubstr("Filename")));
}

TEST(DownloadMenu, ANewCaptureFileDropsWhatTheBufferHeld) {
  Menu m;
  Capture(m.app()).count = 100;
  m.rig.Keys("cnew.txt\r");
  m.Run();
  EXPECT_EQ(Capture(m.app()).count, 0);
  EXPECT_TRUE(m.rig.FileExists("NEW.TXT"));
}

TEST(DownloadMenu, BadOrDeclinedNamesChangeNothing) {
  struct NameCase {
    std::string_view keys;
    std::string_view shown;
  };
  for (const NameCase& c : {NameCase{"ctoolongname.txt\r", "Filename Error\r\n"},
                            {"c   \r", "Filename Error\r\n"},
                            {"cold.txt\rn", "There is already a file with that name. Overwrite it (Y/N)? n\r\n"},
                            {"c\r", "Enter Filename: \r\n"}}) {
    SCOPED_TRACE(c.keys);
    Menu m;
    m.rig.WriteFile("OLD.TXT", "keep me");
    m.rig.Keys(c.keys);
    m.Run();
    EXPECT_FALSE(Capture(m.app()).fileOpen);
    EXPECT_FALSE(Capture(m.app()).captureOn);
    EXPECT_THAT(m.rig.screen(), HasSubstr(c.shown));
    EXPECT_EQ(m.rig.ReadFile("OLD.TXT"), "keep me");
  }
}

TEST(DownloadMenu, AppendKeepsTheFileWriteClosesIt) {
  Menu m;
  m.rig.Keys("ccap.txt\r");
  m.Run();
  text::CaptureChar(m.app(), 'x');
  m.rig.Keys("a");
  m.Run();
  EXPECT_THAT(m.rig.screen(), EndsWith(std::string(kStatusScreen) + "TEXT FILE DOWNLOAD MENU\r\n\r\n"
                                       "\tC - Capture Mode        = ON     File = A:CAP     .TXT\r\n" +
                                       std::string(kMenuWithDefaults.substr(kMenuWithDefaults.find("\tI")))));
  m.rig.Keys("w");
  m.Run();
  EXPECT_THAT(m.rig.screen(), HasSubstr("File = *NONE*        \r\n"));
  EXPECT_EQ(m.rig.ReadFile("CAP.TXT").substr(0, 1), "x");
}

TEST(DownloadMenu, ResetEmptiesTheBufferAndSaysSo) {
  Menu m;
  Capture(m.app()).count = 10;
  m.rig.Keys("r");
  m.Run();
  EXPECT_EQ(Capture(m.app()).count, 0);
  EXPECT_THAT(m.rig.screen(), HasSubstr("R\r\nCapture Buffer Reset to Empty\r\n"));
}

TEST(DownloadMenu, TypeShowsTheBufferTwentyThreeLinesAtATime) {
  Menu m;
  std::string text;
  for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\r\n";
  text.copy(reinterpret_cast<char*>(m.storage.data()), text.size());
  Capture(m.app()).count = static_cast<std::uint16_t>(text.size());
  m.rig.Keys("t !");  // a key after 23 lines, then one to go back to the menu
  m.Run();
  EXPECT_THAT(m.rig.screen(), HasSubstr("line 22\r\n line 23\r\n"));
  EXPECT_THAT(m.rig.screen(), HasSubstr("line 29\r\n\r\nType <CR> to continue!" + std::string(kStatusScreen)));

  Menu esc;
  text.copy(reinterpret_cast<char*>(esc.storage.data()), text.size());
  Capture(esc.app()).count = static_cast<std::uint16_t>(text.size());
  esc.rig.Keys("t\x1b");
  esc.Run();
  EXPECT_THAT(esc.rig.screen(), Not(HasSubstr("line 23")));
  EXPECT_THAT(esc.rig.screen(), EndsWith("(? for help): "));
}

TEST(DownloadMenu, TypeWithAnEmptyBufferOnlyAsksForAKey) {
  Menu m;
  m.rig.Keys("t\r");
  m.Run();
  EXPECT_THAT(m.rig.screen(), HasSubstr("(? for help): T\r\nType <CR> to continue\r" + std::string(kStatusScreen)));
}

}  // namespace
