#include <gtest/gtest.h>

#include <cstring>

#include "settings/parameter_block.h"

namespace {

TEST(ParameterBlock, DefaultRecordHoldsTheDocumentedBytes) {
  const settings::ParameterBlock p = settings::MakeDefaultParameterBlock();
  std::array<std::uint8_t, sizeof p> bytes;
  std::memcpy(bytes.data(), &p, sizeof p);
  struct Golden {
    std::size_t offset;
    std::uint8_t value;
  };
  constexpr Golden kGolden[] = {
      {0x000, 0x00}, {0x03D, 0x2C}, {0x03E, 0x01}, {0x03F, 0},    {0x040, 2},    {0x043, 1},    {0x045, ' '},
      {0x063, 0x00}, {0x064, ' '},  {0x078, 0},    {0x079, ' '},  {0x08E, 0xE0}, {0x090, 0xE9}, {0x091, 0xE8},
      {0x092, 0x12}, {0x097, 1},    {0x0A5, 1},    {0x0A8, 1},    {0x0B4, 1},    {0x0B6, 1},    {0x0B7, 0x11},
      {0x0B8, 0x13}, {0x350, 0x7F}, {0x351, 0},    {0x364, 0x1A}, {0x36E, 150},  {0x36F, 0},    {0x370, 45},
      {0x371, 20},   {0x372, 200},  {0x373, 0},    {0x374, ' '},  {0x37C, 0},    {0x37E, ' '},  {0x386, 0},
      {0x3A6, 0},    {0x3A7, 'O'},  {0x3DB, 'E'},
  };
  for (const Golden& g : kGolden) {
    SCOPED_TRACE(g.offset);
    EXPECT_EQ(bytes[g.offset], g.value);
  }
  EXPECT_EQ(std::string_view(p.displayWords.data(), 53), "OFFON HALFFULLNONEODD EVENANSORGDIRECT ONLINE OFFLINE");
}

TEST(SetTextField, FillsWithBlanksAndEndsShortTextsWithNul) {
  std::array<char, 6> field{};
  settings::SetTextField(field, 5, "ab");
  EXPECT_EQ(std::string(field.data(), 6), std::string("ab\0  \0", 6));
  EXPECT_EQ(settings::TextField(field), "ab");
  settings::SetTextField(field, 5, "abcdefg");
  EXPECT_EQ(std::string(field.data(), 6), std::string("abcde\0", 6));
  EXPECT_EQ(settings::TextField(field), "abcde");
}

TEST(Word, ReadsTheFixedWords) {
  const settings::ParameterBlock p = settings::MakeDefaultParameterBlock();
  EXPECT_EQ(formats::Word(p.displayWords, formats::DisplayWord::Odd), "ODD ");
  EXPECT_EQ(formats::Word(p.displayWords, formats::DisplayWord::Offline), "OFFLINE");
  EXPECT_EQ(formats::Word(p.displayWords, formats::DisplayWord::Answer), "ANS");
}

}  // namespace
