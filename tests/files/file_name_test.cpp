// Typed names into FCBs: drives, devices, wildcards, limits and cleaning.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/file_layer.h"

namespace {

struct NameCase {
  std::string_view text;
  bool ok;
  std::uint8_t drive = 0;
  std::string_view name11 = "           ";
  std::size_t next = 0;
};

std::string Name11(const files::FileRecord& record) {
  return std::string(record.fcb.fcb.name.begin(), record.fcb.fcb.name.end()) +
         std::string(record.fcb.fcb.extension.begin(), record.fcb.fcb.extension.end());
}

const NameCase kNameCases[] = {
    {"*.*", true, 0, "???????????", 3},
    {"", true, 0, "           ", 0},
    {"    ", true, 0, "           ", 4},
    {"LST:", true, 0x83, "           ", 4},
    {"con:", true, 0x80, "           ", 4},
    {"NUL:", true, 0x84, "           ", 4},
    {"b:x.y", true, 2, "X       Y  ", 5},
    {"LONGNAME1.TXT", false},
    {"NAME.TEXT", false},
    {"NAME.TX*", true, 0, "NAME    TX?", 8},
    {"FILE_1.DAT", true, 0, "FILE!1  DAT", 10},
    {"A*", true, 0, "A???????   ", 2},
    {"*AB", true, 0, "AB??????   ", 3},
    {"AB*.T*", true, 0, "AB??????T??", 6},
    {"EIGHTCHR.EXT", true, 0, "EIGHTCHREXT", 12},
    {"a:b:c", true, 2, "C          ", 5},
    {"  OLD.TXT NEW.TXT", true, 0, "OLD     TXT", 10},
    {"OLD.TXT=NEW.TXT", true, 0, "OLD     TXT", 8},
    {"OLD=NEW", true, 0, "OLD        ", 4},
    {"NAME\rREST", true, 0, "NAME       ", 4},
    {"A\"B;C.<,>", true, 0, "A!B!C   !!!", 9},
    {"\x01\x7F\xC1.\xE2", true, 0, "!!A     b  ", 5},
};

TEST(FileParseName, FollowsTheNameRules) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    files::FileRecord record;
    record.fcb.fcb.drive = 9;
    const files::ParseResult result = files::FileParseName(c.text, 0, record);
    ASSERT_EQ(result.ok, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(record.drive(), c.drive);
    EXPECT_EQ(Name11(record), c.name11);
    EXPECT_EQ(result.next, c.next);
  }
}

// Choices where the rules leave it open: refused like any other bad name.
TEST(FileParseName, RefusesAnAsteriskRunPastEightAndANonLetterDrive) {
  for (std::string_view text : {"*ABCDEFGHI", "ABCD*EFGHI.TXT", "1:FOO", "?:FOO", ":FOO", "*:FOO"}) {
    SCOPED_TRACE(text);
    files::FileRecord record;
    EXPECT_FALSE(files::FileParseName(text, 0, record).ok);
  }
  files::FileRecord record;
  EXPECT_TRUE(files::FileParseName("*ABCDEFGH", 0, record).ok) << "eight after the asterisk still fit";
  EXPECT_EQ(Name11(record), "ABCDEFGH   ");
}

TEST(FileParseName, ParsesASecondNameFromWhereTheFirstEnded) {
  const std::string_view line = "OLD.TXT NEW.TXT";
  files::FileRecord first;
  files::FileRecord second;
  const files::ParseResult a = files::FileParseName(line, 0, first);
  const files::ParseResult b = files::FileParseName(line, a.next, second);
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(Name11(second), "NEW     TXT");
  EXPECT_EQ(b.next, line.size());
}

}  // namespace
