#include "tools/tio_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <variant>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct ParsedRecord {
  std::uint8_t type;
  Bytes contents;
};

// Splits a module file into its records, checking each length and checksum.
std::vector<ParsedRecord> Records(const Bytes& file) {
  std::vector<ParsedRecord> records;
  std::size_t at = 0;
  while (at < file.size() && file[at] != tio::kModuleEnd) {
    EXPECT_LE(at + 3, file.size());
    const std::size_t length = file[at + 1] | file[at + 2] << 8;
    EXPECT_LT(length, 256U);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < length + 3; ++i) sum = static_cast<std::uint8_t>(sum + file[at + i]);
    EXPECT_EQ(sum, 0) << "record at " << at;
    records.push_back({file[at], Bytes(file.begin() + at + 3, file.begin() + at + 3 + length - 1)});
    at += length + 3;
  }
  EXPECT_EQ(at + 1, file.size()) << "the 1Ah byte ends the file";
  return records;
}

TEST(FindFixups, WordsThatMoveWithTheOriginAreFixups) {
  const Bytes atZero = {0xE9, 0x10, 0x00, 0x2E, 0xA0, 0x34, 0x12, 0x90};
  const Bytes moved = {0xE9, 0x10, 0x00, 0x2E, 0xA0, 0x44, 0x22, 0x90};
  const auto found = tio::FindFixups(atZero, moved, 0x1010);
  ASSERT_TRUE(std::holds_alternative<tio::ModuleImage>(found));
  const tio::ModuleImage& image = std::get<tio::ModuleImage>(found);
  EXPECT_EQ(image.bytes, atZero);
  EXPECT_THAT(image.fixups, testing::ElementsAre(5));
}

TEST(FindFixups, RefusesWhatNoWordFixupCanExpress) {
  struct Case {
    const char* what;
    Bytes atZero, moved;
  };
  const Case cases[] = {
      {"a byte that moves alone", {0xB0, 0x34, 0x90}, {0xB0, 0x44, 0x90}},
      {"a word that moves by another distance", {0xB8, 0x34, 0x12}, {0xB8, 0x35, 0x12}},
      {"a difference in the last byte", {0x90, 0x34}, {0x90, 0x44}},
      {"assemblies of different lengths", {0x90}, {0x90, 0x90}},
      {"more than the module area", Bytes(tio::kModuleAreaSize + 1, 0x90), Bytes(tio::kModuleAreaSize + 1, 0x90)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(std::holds_alternative<tio::Error>(tio::FindFixups(c.atZero, c.moved, 0x1010)));
  }
}

TEST(WriteModule, HeaderDataFixupsEndAndTheFinalByte) {
  tio::ModuleImage image{Bytes(600, 0x90), {2, 300}};
  const std::vector<ParsedRecord> records = Records(tio::WriteModule("VT52", image));
  ASSERT_EQ(records.size(), 7U);
  EXPECT_EQ(records[0].type, tio::kTheadr);
  EXPECT_EQ(records[0].contents, (Bytes{4, 'V', 'T', '5', '2'}));
  // 250 + 250 + 100 bytes, each LEDATA with segment index, offset, data.
  EXPECT_EQ(records[1].type, tio::kLedata);
  EXPECT_EQ(records[1].contents.size(), 3 + 250U);
  EXPECT_EQ(records[2].type, tio::kFixupp);
  EXPECT_EQ(records[2].contents, (Bytes{0xC4, 2, 0x54, 1}));
  EXPECT_EQ(records[3].type, tio::kLedata);
  EXPECT_EQ(records[3].contents[1] | records[3].contents[2] << 8, 250);
  EXPECT_EQ(records[4].type, tio::kFixupp);
  EXPECT_EQ(records[4].contents[1], 300 - 250);
  EXPECT_EQ(records[5].type, tio::kLedata);
  EXPECT_EQ(records[5].contents.size(), 3 + 100U);
  EXPECT_EQ(records[6].type, tio::kModend);
}

TEST(WriteModule, NeverSplitsAFixupWordBetweenRecords) {
  // A word at 249-250 would straddle the first 250 bytes: that record ends at 249.
  tio::ModuleImage image{Bytes(400, 0x90), {249}};
  const std::vector<ParsedRecord> records = Records(tio::WriteModule("X", image));
  ASSERT_GE(records.size(), 4U);
  EXPECT_EQ(records[1].contents.size(), 3 + 249U);
  EXPECT_EQ(records[2].type, tio::kLedata) << "no fixup in the first record";
  EXPECT_EQ(records[3].type, tio::kFixupp);
  EXPECT_EQ(records[3].contents[1], 0) << "the word opens the second record";
}

}  // namespace
