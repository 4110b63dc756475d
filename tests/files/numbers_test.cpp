// Numbers from text and into templates.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/file_layer.h"
#include "files/numbers.h"
#include "tests/fakes/rig.h"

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
    EXPECT_EQ(files::ParseNumber(c.text), c.value);
  }
}

TEST(ParseNumber, StopsAtANul) {
  EXPECT_EQ(files::ParseNumber(std::string_view("42\0xyz", 6)), 42);
}

TEST(FillDecimal, RightAlignsWithBlanksAndAlwaysShowsTheUnits) {
  std::string tmpl = "[nnnnn|nnn|XX]";
  std::size_t at = files::FillDecimal5(tmpl, 1, 0);
  EXPECT_EQ(at, 6u);
  at = files::FillDecimal3(tmpl, at + 1, 7);
  EXPECT_EQ(at, 10u);
  files::FillHexByte(tmpl, at + 1, 0x0A);
  EXPECT_EQ(tmpl, "[    0|  7|0A]");
  files::FillDecimal5(tmpl, 1, 65535);
  files::FillDecimal3(tmpl, 7, 255);
  files::FillHexByte(tmpl, 11, 0xFF);
  EXPECT_EQ(tmpl, "[65535|255|FF]");
}

TEST(PrintHexByte, PrintsTwoUpperCaseDigits) {
  fakes::Rig rig;
  files::PrintHexByte(rig.app(), 0x0B);
  files::PrintHexByte(rig.app(), 0xE0);
  EXPECT_EQ(rig.screen(), "0BE0");
}

TEST(KBytesRoundUp, CountsAPartKilobyteAsOne) {
  EXPECT_EQ(files::KBytesRoundUp(0), 0u);
  EXPECT_EQ(files::KBytesRoundUp(1), 1u);
  EXPECT_EQ(files::KBytesRoundUp(1024), 1u);
  EXPECT_EQ(files::KBytesRoundUp(1025), 2u);
  EXPECT_EQ(files::KBytesRoundUp(5000), 5u);
  EXPECT_EQ(files::KBytesRoundUp(64u * 1024 * 1024 - 1), 65536u);
}

}  // namespace
