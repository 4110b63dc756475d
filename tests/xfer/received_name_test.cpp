// What a batch sender's file names become on our drive.
#include "xfer/received_name.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
  std::string_view peer;
  std::optional<std::string_view> cleaned;
};

constexpr NameCase kNameCases[] = {
    {"report.txt", "report.txt"},
    {"/etc/passwd", "passwd"},
    {"../../x.bin", "x.bin"},
    {"C:\\DOS\\COMMAND.COM", "COMMAND.COM"},
    {"B:SECRET.DAT", "SECRET.DAT"},
    {"averylongfilename.text", "averylon.tex"},
    {"archive.tar.gz", "archive.gz"},
    {".profile", "profile"},
    {"name.", "name"},
    {"wild*card?.t*", "wild!car.t!"},
    {"two words.txt", "two!word.txt"},
    {"con", std::nullopt},
    {"dir/NUL.txt", std::nullopt},
    {"COM1", std::nullopt},
    {"", std::nullopt},
    {"dir/", std::nullopt},
    {"..", std::nullopt},
};

TEST(CleanReceivedName, KeepsTheLastPartCutTo83AndRefusesDevices) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.peer);
    const std::optional<std::string> got = xfer::CleanReceivedName(c.peer);
    if (c.cleaned) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.cleaned);
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
}

TEST(NameReceivedFile, AlwaysLandsOnTheCurrentDrive) {
  files::FileRecord record;
  ASSERT_TRUE(xfer::NameReceivedFile("C:/tmp/a+b.txt", record));
  EXPECT_EQ(record.drive(), 0);
  EXPECT_EQ(std::string_view(record.fcb.fcb.name.data(), 8), "A!B     ");
  EXPECT_EQ(std::string_view(record.fcb.fcb.extension.data(), 3), "TXT");
}

}  // namespace
