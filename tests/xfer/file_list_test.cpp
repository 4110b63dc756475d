#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/xfer/xfer_rig.h"
#include "xfer/file_list.h"

namespace {

using testing::HasSubstr;
using xfer::FileListBuild;
using xfer::ListOutcome;
using xfer_test::XferRig;

struct Listed {
  ListOutcome outcome;
  std::vector<std::string> names;  // "DRIVE:NAME    EXT"
};

Listed Build(XferRig& x, std::string_view text) {
  std::array<files::FileListEntry, 129> list{};
  xfer::FileListResult r{};
  x.rig.Run([&] { r = FileListBuild(x.app(), text, list); });
  Listed out{r.outcome, {}};
  for (std::size_t i = 0; i < r.count; ++i) {
    out.names.push_back(std::string(1, static_cast<char>('@' + list[i].drive)) + ":" +
                        std::string(list[i].entry.name.data(), 8) + std::string(list[i].entry.extension.data(), 3));
  }
  if (r.outcome == ListOutcome::Built) {
    EXPECT_EQ(list[r.count].drive, files::kListEnd);
  }
  return out;
}

using Names = std::vector<std::string>;

TEST(FileListBuild, JoinsRemovesQuotesCarriesTheDriveAndDropsDuplicates) {
  struct Case {
    std::string_view text;
    Names names;
  };
  const Case kCases[] = {
      {"*.COM+*.EXE-OLD.EXE", {"A:A       COM", "A:NEW     EXE"}},
      {"*.EXE+NEW.EXE+*.EXE", {"A:NEW     EXE", "A:OLD     EXE"}},
      {"*.*-*.EXE-A.COM", {"A:A-B     TXT"}},
      {"\"A-B.TXT\"", {"A:A-B     TXT"}},
      {"A-B.TXT", {}},  // the minus ends A and removes B.TXT
      {"new.exe+B:X.DAT+Y.DAT", {"A:NEW     EXE", "B:X       DAT", "B:Y       DAT"}},
      {"NEW.EXE\r+OLD.EXE", {"A:NEW     EXE"}},
      {"NEW.EXE OLD.EXE", {"A:NEW     EXE"}},  // a blank stops the parse
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    XferRig x(fakes::RigOptions{.extraDrives = 1});
    for (const char* f : {"A.COM", "NEW.EXE", "OLD.EXE", "A-B.TXT"}) x.rig.WriteFile(f, "x");
    x.rig.WriteFile("X.DAT", "x", 1);
    x.rig.WriteFile("Y.DAT", "x", 1);
    Listed l = Build(x, c.text);
    EXPECT_EQ(l.outcome, ListOutcome::Built);
    std::sort(l.names.begin(), l.names.end());
    EXPECT_EQ(l.names, c.names);
  }
}

TEST(FileListBuild, PatternWithoutMatchesIsReportedAndTheOthersCount) {
  XferRig x;
  x.rig.WriteFile("A.COM", "x");
  const Listed l = Build(x, "NONE.*+A.COM");
  EXPECT_EQ(l.names, Names{"A:A       COM"});
  EXPECT_EQ(x.screen(), "No files match: A:NONE    .???\r\n");
}

TEST(FileListBuild, TwentyCharacterPatternOrBadNameFails) {
  for (const std::string_view text : {"ABCDEFGH.TXT+1234567890123456789", "A.COM+TOOLONGNAME.X"}) {
    SCOPED_TRACE(text);
    XferRig x;
    x.rig.WriteFile("A.COM", "x");
    EXPECT_EQ(Build(x, text).outcome, ListOutcome::FilenameError);
  }
  XferRig x;  // nineteen characters are still a pattern
  EXPECT_EQ(Build(x, "A:ABCDEFGH.TXT     ").outcome, ListOutcome::Built);
}

TEST(FileListBuild, TaggingKeepsYAndDropsNAndRubsOutOtherKeys) {
  XferRig x;
  for (const char* f : {"A.COM", "B.COM", "C.COM"}) x.rig.WriteFile(f, "x");
  x.rig.Keys("yqNy");
  Listed l = Build(x, "*.COM/t");
  std::sort(l.names.begin(), l.names.end());
  EXPECT_EQ(l.names.size(), 2U);
  EXPECT_THAT(x.screen(), HasSubstr("Tag desired files with Y\r\n"));
  EXPECT_THAT(x.screen(), HasSubstr(".COM? (Y/N) q\a\b \bN\r\n"));
}

TEST(FileListBuild, AnsweringNToEveryTagLeavesAnEmptyList) {
  XferRig x;
  x.rig.WriteFile("A.COM", "x");
  x.rig.WriteFile("B.COM", "x");
  x.rig.Keys("nn");
  EXPECT_EQ(Build(x, "*.COM/T").names, Names{});
  x.rig.ClearScreen();
  x.Name("*.COM/T");
  x.rig.Keys("nn");
  x.Send();
  EXPECT_THAT(x.screen(), HasSubstr("No Such File(s)\r\n"));
}

// Mended: the list holds 128 files and a search 256; past that the send is
// refused rather than overrunning.
TEST(FileListBuild, RefusesMoreThan128FilesOrMoreThan256Matches) {
  XferRig x;
  for (int i = 0; i < 257; ++i) x.rig.WriteFile("F" + std::to_string(i) + ".DAT", "x");
  EXPECT_EQ(Build(x, "F1*.DAT").outcome, ListOutcome::Built);  // 111 files
  EXPECT_EQ(Build(x, "F1*.DAT+F2*.DAT").outcome, ListOutcome::TooManyFiles);
  EXPECT_THAT(x.screen(), HasSubstr("Too Many Files - a send takes at most 128 files\r\n"));
  x.rig.ClearScreen();
  EXPECT_EQ(Build(x, "*.DAT").outcome, ListOutcome::TooManyFiles);
  EXPECT_EQ(x.screen(), "Too Many Files - more than 256 match A:????????.DAT\r\n");
}

}  // namespace

namespace {

// A word that is no 8.3 name is a host name when a file has it; quoted parts
// are host names as typed. Entries are the 8.3 names (aliases) that reach them.
TEST(FileListBuild, TakesLongNamesWholeOrQuotedAndMatchesHostNameWildcards) {
  struct Case {
    std::string_view text;
    Names names;
    std::string_view screen;
  };
  const Case kCases[] = {
      {"long-name-upload.bin", {"A:LONG-N~1BIN"}, ""},
      {"LONG-NAME-UPLOAD.BIN", {"A:LONG-N~1BIN"}, ""},
      {"\"Read Me.txt\"+A.COM", {"A:A       COM", "A:README~1TXT"}, ""},
      {"*.tar.gz", {"A:MY-REP~1GZ ", "A:MY-REP~2GZ "}, ""},
      {"*.gz-\"my-report-2027.final.tar.gz\"", {"A:MY-REP~1GZ "}, ""},
      {"\"nothing here.txt\"", {}, "No files match: A:nothing here.txt\r\n"},
      {"no-such-long-name.bin", {}, "No files match: A:NO      .   \r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    XferRig x;
    for (const char* f : {"A.COM", "long-name-upload.bin", "Read Me.txt", "my-report-2026.final.tar.gz",
                          "my-report-2027.final.tar.gz"}) {
      x.rig.WriteFile(f, "x");
    }
    Listed l = Build(x, c.text);
    EXPECT_EQ(l.outcome, ListOutcome::Built);
    std::sort(l.names.begin(), l.names.end());
    EXPECT_EQ(l.names, c.names);
    if (!c.screen.empty()) {
      EXPECT_THAT(x.screen(), HasSubstr(c.screen));
    }
  }
}

TEST(FileListBuild, AQuotedNameWithAPathOrADriveIsAFilenameError) {
  for (const std::string_view text : {"\"sub/Read Me.txt\"", "\"B:Read Me.txt\"", "\"..\\\\x y\""}) {
    SCOPED_TRACE(text);
    XferRig x;
    EXPECT_EQ(Build(x, text).outcome, ListOutcome::FilenameError);
  }
}

}  // namespace
