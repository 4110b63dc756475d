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

namespace {

constexpr NameCase kLongNameCases[] = {
    {"my-report-2026.final.tar.gz", "my-report-2026.final.tar.gz"},
    {"Read Me first.txt", "Read Me first.txt"},
    {"/home/u/Read Me.txt", "Read Me.txt"},
    {"C:\\Users\\x\\Long Name.doc", "Long Name.doc"},
    {"B:Long Name.doc", "Long Name.doc"},
    {"tab\there\x01.txt", "tabhere.txt"},
    {"bad\xFF\xC3(utf8.txt", "bad__(utf8.txt"},
    {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5.txt", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5.txt"},
    {"wild*card?.\"q\"", "wild_card_._q_"},
    {"...hidden", "hidden"},
    {"trailing. . ", "trailing"},
    {"...", std::nullopt},
    {" . ", std::nullopt},
    {"CON.txt", std::nullopt},
    {"dir/nul.tar.gz", std::nullopt},
    {"Con .txt", std::nullopt},
    {"", std::nullopt},
    {std::string_view("nul\0byte.txt", 12), "nulbyte.txt"},
};

TEST(CleanLongReceivedName, KeepsTheSendersNameButNothingUnsafe) {
  for (const NameCase& c : kLongNameCases) {
    SCOPED_TRACE(c.peer);
    EXPECT_EQ(xfer::CleanLongReceivedName(c.peer), c.cleaned);
  }
}

TEST(CleanLongReceivedName, CutsAHugeNameTo255BytesKeepingTheExtensionAndWholeCharacters) {
  const std::optional<std::string> ascii = xfer::CleanLongReceivedName(std::string(10'000, 'a') + ".txt");
  ASSERT_TRUE(ascii);
  EXPECT_EQ(*ascii, std::string(251, 'a') + ".txt");

  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xE6\x97\xA5";  // three bytes each
  const std::optional<std::string> cut = xfer::CleanLongReceivedName(wide + ".dat");
  ASSERT_TRUE(cut);
  EXPECT_LE(cut->size(), 255u);
  EXPECT_EQ(cut->substr(cut->size() - 4), ".dat");
  EXPECT_EQ((cut->size() - 4) % 3, 0u) << "no character is split";
}

}  // namespace
