#include "help/help.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/fakes/rig.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

constexpr std::string_view kClear = "\x1b[2J\x1b[1;1H";
constexpr std::string_view kGeneralPrompt =
    "\r\nFor help on a particular menu option press the letter\r\nof the option.  For general help press \"?\" : ";
constexpr std::string_view kProtocolPrompt =
    "\r\nZARN supports a variety of binary file transfer protocols.\r\n"
    "For more information press the letter of the protocol: ";
constexpr std::string_view kMissing =
    "\r\nFor the interactive help feature to work, ZARN.HLP must\r\nbe on the currently logged disk.\r\n\r\n"
    " - Press any key to continue -";
constexpr std::string_view kContinue = "\r\n - Press any key to continue -";

// A help file: topic texts placed from record 4 on, each starting on a
// record of its own; a text without its 1Ah is written as it is.
std::string HelpFile(const std::map<int, std::string>& topics, std::uint16_t unlisted = 4) {
  std::string index(512, '\0');
  std::string body;
  for (int t = 0; t < 256; ++t) {
    index[2 * t] = static_cast<char>(unlisted & 0xFF);
    index[2 * t + 1] = static_cast<char>(unlisted >> 8);
  }
  for (const auto& [topic, text] : topics) {
    const std::size_t record = 4 + body.size() / 128;
    index[2 * topic] = static_cast<char>(record & 0xFF);
    index[2 * topic + 1] = static_cast<char>(record >> 8);
    body += text;
    if (body.size() % 128 != 0) body.append(128 - body.size() % 128, '\x1A');
  }
  return index + body;
}

struct HelpRig {
  HelpRig() {
    rig.OpenPort();
    rig.app().params.expandTabsConsole = 0;
  }
  void Install(const std::string& file) { rig.WriteFile("ZARN.HLP", file); }
  void Open() {
    help::OpenHelpFile(rig.app());
    rig.ClearScreen();
  }
  void Ask(std::uint8_t menuCode, std::string_view keys) {
    rig.Keys(keys);
    rig.Run([&] { help::ShowMenuHelp(rig.app(), menuCode); });
  }
  fakes::Rig rig;
};

TEST(ShowMenuHelp, PromptsThenShowsTheTopicOfTheKeyOnAClearedScreen) {
  HelpRig h;
  h.Install(HelpFile({{14, "Baud rate help.\r\nSecond line.\r\n\x1A"}}));
  h.Open();
  h.Ask(1, "B ");
  EXPECT_EQ(h.rig.screen(), std::string(kGeneralPrompt) + "B\r\n" + std::string(kClear) +
                                "Baud rate help.\r\nSecond line.\r\n" + std::string(kContinue) + " ");
}

TEST(ShowMenuHelp, KeysAreAcceptedInLowerCase) {
  HelpRig h;
  h.Install(HelpFile({{14, "Baud.\x1A"}}));
  h.Open();
  h.Ask(1, "b ");
  EXPECT_THAT(h.rig.screen(), HasSubstr("Baud." + std::string(kContinue)));
}

TEST(ShowMenuHelp, AKeyWithNoTopicReturnsAtOnce) {
  HelpRig h;
  h.Install(HelpFile({{14, "Baud.\x1A"}}));
  h.Open();
  h.rig.Keys("Z");
  EXPECT_FALSE(h.rig.Run([&] { help::ShowMenuHelp(h.rig.app(), 1); })) << "returned without waiting";
  EXPECT_EQ(h.rig.screen(), std::string(kGeneralPrompt) + "Z");
}

TEST(ShowMenuHelp, TheProtocolChoiceHasItsOwnPrompt) {
  HelpRig h;
  h.Install(HelpFile({{91, "Batch.\x1A"}}));
  h.Open();
  h.Ask(6, "B.");
  EXPECT_EQ(h.rig.screen(),
            std::string(kProtocolPrompt) + "B\r\n" + std::string(kClear) + "Batch." + std::string(kContinue) + ".");
}

TEST(ShowHelpTopic, ATextRunsOnAcrossRecordsUpToItsEnd) {
  HelpRig h;
  const std::string longText = std::string(200, 'a') + "\r\n" + std::string(100, 'b');
  h.Install(HelpFile({{30, longText + "\x1A"}, {31, "next topic\x1A"}}));
  h.Open();
  h.rig.Keys(" ");
  h.rig.Run([&] { help::ShowHelpTopic(h.rig.app(), 30); });
  EXPECT_EQ(h.rig.screen(), longText + std::string(kContinue) + " ");
}

TEST(ShowHelpTopic, AnEmptyTextShowsOnlyTheContinuePrompt) {
  HelpRig h;
  h.Install(HelpFile({{20, "\x1A"}}));
  h.Open();
  h.rig.Keys(" ");
  h.rig.Run([&] { help::ShowHelpTopic(h.rig.app(), 20); });
  EXPECT_EQ(h.rig.screen(), std::string(kContinue) + " ");
}

TEST(ShowHelpTopic, ATextThatReachesTheEndOfTheFileWithoutItsEndStopsThere) {
  HelpRig h;
  std::string file = HelpFile({{5, "first\x1A"}});  // records 0 to 4
  file[2 * 6] = 5;
  file += std::string(128, 'x') + "unended";
  h.Install(file);
  h.Open();
  h.rig.Keys(" ");
  h.rig.Run([&] { help::ShowHelpTopic(h.rig.app(), 6); });
  EXPECT_EQ(h.rig.screen(), std::string(128, 'x') + "unended" + std::string(kContinue) + " ");
}

TEST(ShowMenuHelp, AFileMissingAtStartUpIsLookedForAgain) {
  HelpRig h;
  h.Open();  // no file yet: nothing printed
  EXPECT_EQ(h.rig.screen(), "");
  h.Ask(1, "x");
  EXPECT_EQ(h.rig.screen(), std::string(kMissing) + "x");
  h.Install(HelpFile({{14, "Found now.\x1A"}}));
  h.rig.ClearScreen();
  h.Ask(1, "B ");
  EXPECT_THAT(h.rig.screen(), HasSubstr("Found now." + std::string(kContinue)));
}

TEST(ShowMenuHelp, AFileRemovedSinceStartUpGivesTheMissingMessage) {
  HelpRig h;
  h.Install(HelpFile({{14, "Baud.\x1A"}}));
  h.Open();
  std::filesystem::remove(h.rig.DriveDir() / "ZARN.HLP");
  h.Ask(1, "Bx");
  EXPECT_EQ(h.rig.screen(), std::string(kGeneralPrompt) + "B\r\n" + std::string(kClear) + std::string(kMissing) + "x");
}

// The menu-code table, spelled out: every key of every menu shows its topic.
TEST(ShowMenuHelp, EveryMenuKeyShowsItsTopic) {
  const std::map<int, std::string_view> table = {
      {0, "G0 H1 I2 L3 S4 P5 O6 U7 D8 C11 T145 M10 F12 B9 X13 R163 ?84"},
      {1, "B14 D15 P16 S17 R18 M19 A20 N21 I22 H23 X83 ?85"},
      {2, "E24 M25 B26 K27 R28 C29 L30 T31 D32 Q33 X83 ?86"},
      {3, "U34 D35 E36 L139 H37 T38 G39 S123 Q140 X83 ?87"},
      {4, "C40 I41 A42 W43 R44 P45 T46 F47 Q48 S49 X83 ?88"},
      {5, "P50 C90 D141 S51 R52 X83 ?89"},
      {6, "X58 B91 Y150 C151 T57 Z56 G160 K161 I162"},
      {9, "A74 C155 D65 E67 L66 P68 R69 S73 T75 X83 ?11"},
      {11, "B146 D147 R148 M149 X83 ?145"},
  };
  std::map<int, std::string> topics;
  for (int t = 0; t < 256; ++t) topics[t] = "<topic " + std::to_string(t) + ">\x1A";
  HelpRig h;
  h.Install(HelpFile(topics));
  h.Open();
  std::size_t entries = 0;
  for (const auto& [code, keys] : table) {
    std::istringstream words{std::string(keys)};
    for (std::string word; words >> word;) {
      SCOPED_TRACE("menu " + std::to_string(code) + " key " + word);
      h.rig.ClearScreen();
      h.Ask(static_cast<std::uint8_t>(code), word.substr(0, 1) + " ");
      EXPECT_THAT(h.rig.screen(), EndsWith("<topic " + word.substr(1) + ">" + std::string(kContinue) + " "));
      ++entries;
    }
  }
  std::size_t tableEntries = 0;
  for (const help::MenuHelp& menu : help::MenuHelpTable()) tableEntries += menu.keys.size();
  EXPECT_EQ(tableEntries, entries) << "the program's table has keys this one lacks";
}

}  // namespace
