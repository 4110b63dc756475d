#include "platform/pc/text_screen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::pc::CursorPosition;
using platform::pc::TextScreen;
using platform::pc::Window;

struct Screen {
  std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(1 << 20, 0xEE);
  TextScreen screen{memory};
  void Type(std::string_view text) {
    for (const char c : text) screen.Teletype(static_cast<std::uint8_t>(c));
  }
  // Puts row numbers in the first column of every row.
  void NumberRows() {
    for (std::uint8_t row = 0; row < 25; ++row) {
      screen.SetCursor(0, {row, 0});
      screen.WriteCharAttribute(static_cast<std::uint8_t>('A' + row), 0x07, 1);
    }
  }
};

TEST(TextScreen, StartsBlankWithTheCursorHomeInTheBiosDataArea) {
  Screen s;
  for (unsigned row = 0; row < 25; ++row) EXPECT_EQ(s.screen.RowText(row), "");
  EXPECT_EQ(s.screen.Attribute(24, 79), 0x07);
  s.screen.SetCursor(0, {12, 34});
  EXPECT_EQ(s.memory[0x450], 34);
  EXPECT_EQ(s.memory[0x451], 12);
  s.memory[0x450] = 5;  // a module may move it directly
  EXPECT_EQ(s.screen.ReadCursor(0).column, 5);
  s.memory[0x451] = 200;
  EXPECT_EQ(s.screen.cursor().row, 24) << "kept on the screen";
}

TEST(TextScreen, TeletypeWrapsScrollsAndKeepsAttributes) {
  Screen s;
  s.screen.SetCursor(0, {24, 0});
  s.screen.WriteCharAttribute(' ', 0x1F, 80);  // the bottom line is white on blue
  s.screen.SetCursor(0, {24, 78});
  s.Type("xyz");
  EXPECT_EQ(s.screen.RowText(23), std::string(78, ' ') + "xy") << "the line went up";
  EXPECT_EQ(s.screen.RowText(24), "z");
  EXPECT_EQ(s.screen.Attribute(24, 0), 0x1F) << "the character keeps the cell's attribute";
  EXPECT_EQ(s.screen.Attribute(24, 5), 0x1F) << "the new line takes the attribute under the cursor";
  s.Type("\b\b\b\rq\a\a");
  EXPECT_EQ(s.screen.RowText(24), "q");
  EXPECT_EQ(s.screen.TakeBells(), 2U);
  EXPECT_EQ(s.screen.TakeBells(), 0U);
}

TEST(TextScreen, ScrollsOnlyInsideTheWindow) {
  Screen s;
  s.NumberRows();
  s.screen.ScrollUp(2, 0x70, Window{1, 0, 5, 0});
  EXPECT_EQ(s.screen.RowText(0), "A");
  EXPECT_EQ(s.screen.RowText(1), "D");
  EXPECT_EQ(s.screen.RowText(3), "F");
  EXPECT_EQ(s.screen.RowText(4), "");
  EXPECT_EQ(s.screen.Attribute(5, 0), 0x70);
  EXPECT_EQ(s.screen.RowText(6), "G");

  s.screen.ScrollDown(1, 0x07, Window{0, 0, 24, 79});
  EXPECT_EQ(s.screen.RowText(0), "");
  EXPECT_EQ(s.screen.RowText(1), "A");
  EXPECT_EQ(s.screen.RowText(24), "X");

  s.screen.ScrollUp(0, 0x07, Window{10, 0, 200, 200});  // 0 lines blanks the window, cut to the screen
  EXPECT_EQ(s.screen.RowText(9), "I");
  EXPECT_EQ(s.screen.RowText(10), "");
  EXPECT_EQ(s.screen.RowText(24), "");
}

TEST(TextScreen, WriteRunsStopAtTheEndOfTheScreen) {
  Screen s;
  s.screen.SetCursor(0, {24, 78});
  s.screen.WriteCharAttribute('#', 0x4E, 500);
  EXPECT_EQ(s.screen.RowText(24), std::string(78, ' ') + "##");
  EXPECT_EQ(s.memory[0xB8000 + 4000], 0xEE) << "nothing written past the screen";
  EXPECT_EQ(s.screen.cursor().column, 78) << "the cursor stays";
  s.screen.WriteChar('-', 1);
  EXPECT_EQ(s.screen.ReadCharAttribute(), 0x4E00 | '-');
}

}  // namespace
