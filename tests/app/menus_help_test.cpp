// The "?" of the main menu and of the settings menus, through start-up's
// help hook, with a small help file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/program.h"
#include "tests/fakes/rig.h"

namespace {

using testing::HasSubstr;

// Each topic in a record of its own from record 4 on; the others point at
// an empty one.
std::string HelpFile(const std::map<int, std::string>& topics) {
  // The index holds 256 two-byte entries, low byte first, and fills 512 bytes. That is four
  // records of 128, so the text after it begins at record 4.
  std::string index(512, '\0');
  // Record 4 holds nothing but end-of-text marks, and topics without a text point here.
  std::string body(128, '\x1A');
  for (int t = 0; t < 256; ++t) index[2 * t] = 4;
  for (const auto& [topic, text] : topics) {
    // The body is a whole number of records here, so the division is exact. The first topic gets 4
    // + 128/128 = 5, the next 6 if the first fits one record. The high byte stays zero.
    index[2 * topic] = static_cast<char>(4 + body.size() / 128);
    body += text + "\x1A";
    // The padding keeps the next topic on a record boundary. A text that already ends on one gets
    // a full record more, which does no harm.
    body.append(128 - body.size() % 128, '\x1A');
  }
  return index + body;
}

TEST(MenuHelp, StartUpWiresTheMainMenuAndTheSettingsMenusToTheViewer) {
  fakes::Rig rig;
  rig.WriteFile("ZARN.HLP", HelpFile({{0, "Going online."}, {84, "General."}, {14, "Baud."}, {24, "Escape."},
                                     {146, "Break."}}));
  rig.app().install.defaultEmulationName.fill(' ');
  app::StartUp(rig.app(), app::CommandLine{});
  rig.ClearScreen();
  // The blank after each topic key answers the "Press any key" pause, without which the next key
  // would be swallowed. X leaves a settings menu before the next one is opened.
  rig.Keys("?G ?? P?B X O?e X T?b ");
  rig.Run([&] { app::RunModes(rig.app()); });
  for (const std::string_view text : {"Going online.", "General.", "Baud.", "Escape.", "Break."}) {
    EXPECT_THAT(rig.screen(), HasSubstr(std::string(text) + "\r\n - Press any key to continue -"));
  }
}

TEST(MenuHelp, WithoutAHelpFileEveryQuestionMarkSaysWhereItMustBe) {
  fakes::Rig rig;
  rig.app().install.defaultEmulationName.fill(' ');
  app::StartUp(rig.app(), app::CommandLine{});
  rig.ClearScreen();
  rig.Keys("? P? ");
  rig.Run([&] { app::RunModes(rig.app()); });
  const std::string missing =
      "\r\nFor the interactive help feature to work, ZARN.HLP must\r\nbe on the currently logged disk.\r\n\r\n"
      " - Press any key to continue - ";
  EXPECT_THAT(rig.screen(), HasSubstr("(? for help): ?" + missing));
  std::size_t shown = 0;
  // Stepping by the length of the message counts each showing once.
  for (std::size_t at = 0; (at = rig.screen().find(missing, at)) != std::string::npos; at += missing.size()) ++shown;
  EXPECT_EQ(shown, 2u) << "the main menu's and the parameter menu's";
}

}  // namespace
