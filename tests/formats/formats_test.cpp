// Numbers from text, and the template fillers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "formats/formats.h"

namespace {

struct RadixCase {
  std::string_view text;
  std::optional<std::uint16_t> value;
};

constexpr RadixCase kRadixCases[] = {
    {"1234", 1234},  {"100D", 100},   {"1AH", 26},    {"1ah", 26},         {"777Q", 511},
    {"17O", 15},     {"101B", 5},     {"-1", 0xFFFF}, {"+12", 12},         {"1BH", 0x1B},
    {"65536", 0},    {"70000", 4464}, {"12D34", 12},  {"FF", std::nullopt}, {"12 ", std::nullopt},
    {"1200X", std::nullopt}, {"19Q", std::nullopt},   {"102B", std::nullopt}, {"", std::nullopt},
    {"-", std::nullopt},     {"G0H", std::nullopt},
};

TEST(ParseNumber, TakesTheRadixFromTheLastCharacter) {
  for (const RadixCase& c : kRadixCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formats::ParseNumber(c.text), c.value);
  }
}

TEST(ParseNumber, StopsAtANul) {
  EXPECT_EQ(formats::ParseNumber(std::string_view("42\0xyz", 6)), 42);
}

TEST(FillDecimal, RightAlignsWithBlanksAndAlwaysShowsTheUnits) {
  std::string tmpl = "[nnnnn|nnn|XX]";
  std::size_t at = formats::FillDecimal5(tmpl, 1, 0);
  EXPECT_EQ(at, 6u);
  at = formats::FillDecimal3(tmpl, at + 1, 7);
  EXPECT_EQ(at, 10u);
  formats::FillHexByte(tmpl, at + 1, 0x0A);
  EXPECT_EQ(tmpl, "[    0|  7|0A]");
  formats::FillDecimal5(tmpl, 1, 65535);
  formats::FillDecimal3(tmpl, 7, 255);
  formats::FillHexByte(tmpl, 11, 0xFF);
  EXPECT_EQ(tmpl, "[65535|255|FF]");
}

TEST(TemplateFillers, WriteTheirWords) {
  formats::DisplayWords words{};
  std::copy(formats::kDefaultDisplayWords.begin(), formats::kDefaultDisplayWords.end(), words.begin());
  std::string t(16, '.');
  std::size_t at = formats::FillCharDisplay(t, 0, 0x0D);
  at = formats::FillCharDisplay(t, at, 'A');
  at = formats::FillOnOff(words, t, at, 1);
  at = formats::FillDuplex(words, t, at, 0);
  at = formats::FillParity(words, t, at, 1);
  EXPECT_EQ(t, "^MA ON HALFODD .");
  EXPECT_EQ(at, 15U);
  const std::array<char, 4> field{'a', '\0', 'b', 'c'};
  std::string u(4, '.');
  formats::FillTemplate(u, 0, field, 4);
  EXPECT_EQ(u, "a bc");
}

}  // namespace

namespace {

TEST(DisplaySafe, ShowsControlsAndC1BytesAsTextAndTheRestAsItIs) {
  const struct {
    std::string_view in, shown;
  } cases[] = {
      {"BBS one", "BBS one"},
      {"", ""},
      {"\x1b]52;c;eA==\x07", "^[]52;c;eA==^G"},
      {std::string_view("\0\x1f\x7f", 3), "^@^_^?"},
      {"\x80\x9b\x9f", "\\x80\\x9B\\x9F"},
      {"\xa0\xb3\xff\x7e", "\xa0\xb3\xff\x7e"},  // the PC's glyphs from A0h up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(formats::DisplaySafe(c.in), c.shown);
  }
}

}  // namespace
