// The FCB functions of the DOS stand-in, on a temporary drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "tests/fakes/rig.h"
#include "tests/platform/dos_test_util.h"

namespace {

using dostest::Fcb;
using platform::dos::ExtendedFcb;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

class DosFcb : public testing::Test {
 protected:
  DosFcb() { dos().SetTransferAddress(dta); }
  platform::dos::Dos& dos() { return rig.dos(); }
  std::filesystem::path Dir(unsigned drive = 0) { return rig.DriveDir(drive); }

  // Every name an FCB search finds, in order.
  std::vector<std::string> SearchAll(ExtendedFcb pattern) {
    std::vector<std::string> names;
    const std::size_t at = pattern.flag == platform::dos::kExtendedFcbFlag ? 8 : 1;
    for (std::uint8_t r = dos().SearchFirst(pattern); r == 0; r = dos().SearchNext(pattern)) {
      names.push_back(dostest::FoundName(dta, at));
    }
    return names;
  }

  fakes::Rig rig{fakes::RigOptions{.extraDrives = 1}};
  std::array<std::uint8_t, 128> dta{};
};

TEST_F(DosFcb, ReadsWholeRecordsThenAZeroPaddedPartRecordThenTheEnd) {
  dostest::Write(Dir() / "DATA.BIN", std::string(128, 'a') + "bc");
  ExtendedFcb f = Fcb("DATA    BIN");
  ASSERT_EQ(dos().OpenFile(f), 0);
  EXPECT_EQ(f.fcb.recordSize.Get(), 128);
  EXPECT_EQ(f.fcb.fileSize.Get(), 130u);
  EXPECT_EQ(f.fcb.drive, 1) << "DOS puts the real drive in place of 0";
  f.fcb.currentRecord = 0;

  EXPECT_EQ(dos().SequentialRead(f), 0);
  EXPECT_EQ(dta[127], 'a');
  dta.fill(0xEE);
  EXPECT_EQ(dos().SequentialRead(f), 3);
  EXPECT_EQ(dta[0], 'b');
  EXPECT_EQ(dta[1], 'c');
  EXPECT_EQ(dta[2], 0);
  EXPECT_EQ(dta[127], 0);
  EXPECT_EQ(dos().SequentialRead(f), 1);
  EXPECT_EQ(dos().SequentialRead(f), 1);
  EXPECT_EQ(f.fcb.currentRecord, 2);
}

TEST_F(DosFcb, RecordPositionCarriesIntoTheBlockAndRandomReadFindsAnyRecord) {
  ExtendedFcb f = Fcb("BIG     DAT");
  ASSERT_EQ(dos().CreateFile(f), 0);
  f.fcb.currentRecord = 0;
  for (int r = 0; r < 129; ++r) {
    dta.fill(static_cast<std::uint8_t>(r));
    ASSERT_EQ(dos().SequentialWrite(f), 0);
  }
  EXPECT_EQ(f.fcb.currentBlock.Get(), 1);
  EXPECT_EQ(f.fcb.currentRecord, 1);
  ASSERT_EQ(dos().CloseFile(f), 0);
  EXPECT_EQ(std::filesystem::file_size(Dir() / "BIG.DAT"), 129u * 128);

  ExtendedFcb g = Fcb("BIG     DAT");
  ASSERT_EQ(dos().OpenFile(g), 0);
  g.fcb.randomRecord.Set(128);
  EXPECT_EQ(dos().RandomRead(g), 0);
  EXPECT_EQ(dta[0], 128);
  EXPECT_EQ(g.fcb.currentBlock.Get(), 1);
  EXPECT_EQ(g.fcb.currentRecord, 0);
  g.fcb.randomRecord.Set(129);
  EXPECT_EQ(dos().RandomRead(g), 1);
}

TEST_F(DosFcb, NamesAreFoundInEitherCaseAndCreatedFromTheFcbBytes) {
  dostest::Write(Dir() / "hello.txt", "hi");
  ExtendedFcb open = Fcb("HELLO   TXT");
  EXPECT_EQ(dos().OpenFile(open), 0);

  ExtendedFcb lower = Fcb("batch   dat");  // a name as a batch sender sent it
  ASSERT_EQ(dos().CreateFile(lower), 0);
  ASSERT_EQ(dos().CloseFile(lower), 0);
  ExtendedFcb bare = Fcb("NOEXT      ");
  ASSERT_EQ(dos().CreateFile(bare), 0);
  ASSERT_EQ(dos().CloseFile(bare), 0);
  EXPECT_TRUE(std::filesystem::exists(Dir() / "batch.dat"));
  EXPECT_TRUE(std::filesystem::exists(Dir() / "NOEXT"));

  // Creating over an existing name empties that host file, whatever its case.
  ExtendedFcb again = Fcb("HELLO   TXT");
  ASSERT_EQ(dos().CreateFile(again), 0);
  ASSERT_EQ(dos().CloseFile(again), 0);
  EXPECT_EQ(std::filesystem::file_size(Dir() / "hello.txt"), 0u);
  EXPECT_FALSE(std::filesystem::exists(Dir() / "HELLO.TXT"));
}

// Names that fit 8.3 show as they are; every other one gets an alias, and
// only the host's hidden files (a leading dot) stay out of sight.
TEST_F(DosFcb, EveryHostNameIsVisibleByItsOwnNameOrAnAlias) {
  for (const char* name : {"ok.t", "EIGHTCHR.EXT", "LONGNAME1.TXT", "NAME.TEXT", "a.b.c", ".profile", "trail.",
                           "sp ace.txt", "plus+.txt"}) {
    dostest::Write(Dir() / name, "x");
  }
  EXPECT_THAT(SearchAll(Fcb("???????????", 0, true, 7)),
              ElementsAre("AB~1    C  ", "EIGHTCHREXT", "LONGNA~1TXT", "NAME~1  TEX", "OK      T  ", "PLUS~1  TXT",
                          "SPACE~1 TXT", "TRAIL~1    "));
}

TEST_F(DosFcb, SearchWithAttributeSevenListsHiddenSystemAndReadOnlyButNoDirectories) {
  for (const char* name : {"A.TXT", "B.TXT", "C.DAT", "H.TXT", "S.TXT", "R.TXT"}) dostest::Write(Dir() / name, "x");
  std::filesystem::create_directory(Dir() / "D.TXT");
  dos().SetHiddenSystem(0, "H.TXT", platform::dos::kAttrHidden);
  dos().SetHiddenSystem(0, "S.TXT", platform::dos::kAttrSystem);
  dostest::MakeReadOnly(Dir() / "R.TXT");

  EXPECT_THAT(SearchAll(Fcb("????????TXT", 0, true, 7)),
              ElementsAre("A       TXT", "B       TXT", "H       TXT", "R       TXT", "S       TXT"));
  EXPECT_THAT(SearchAll(Fcb("????????TXT", 0, false)), ElementsAre("A       TXT", "B       TXT", "R       TXT"));

  // The extended header comes first in the transfer area, then the drive.
  ExtendedFcb x = Fcb("A       TXT", 0, true, 7);
  ASSERT_EQ(dos().SearchFirst(x), 0);
  EXPECT_EQ(dta[0], 0xFF);
  EXPECT_EQ(dta[7], 1);
  EXPECT_EQ(dos().SearchNext(x), 0xFF);
}

TEST_F(DosFcb, SearchLooksInTheNamedDrivesCurrentDirectory) {
  dostest::Write(Dir(1) / "SUB" / "DEEP.TXT", "x");
  dostest::Write(Dir(1) / "TOP.TXT", "x");
  ASSERT_EQ(dos().ChangeDirectory("B:\\SUB"), platform::dos::DosError::None);
  EXPECT_THAT(SearchAll(Fcb("????????TXT", 2, true, 7)), ElementsAre("DEEP    TXT"));
  EXPECT_EQ(dos().CurrentDrive(), 0);
}

TEST_F(DosFcb, DeleteTakesWildcardsAndSparesReadOnlyFilesAndDirectories) {
  for (const char* name : {"A.TXT", "B.TXT", "C.DAT", "R.TXT"}) dostest::Write(Dir() / name, "x");
  std::filesystem::create_directory(Dir() / "D.TXT");
  dostest::MakeReadOnly(Dir() / "R.TXT");
  ExtendedFcb pattern = Fcb("????????TXT");
  EXPECT_EQ(dos().DeleteFile(pattern), 0);
  EXPECT_FALSE(std::filesystem::exists(Dir() / "A.TXT"));
  EXPECT_FALSE(std::filesystem::exists(Dir() / "B.TXT"));
  EXPECT_TRUE(std::filesystem::exists(Dir() / "C.DAT"));
  EXPECT_TRUE(std::filesystem::exists(Dir() / "R.TXT"));
  EXPECT_TRUE(std::filesystem::is_directory(Dir() / "D.TXT"));
  EXPECT_EQ(dos().DeleteFile(pattern), 0xFF) << "nothing left to delete";
}

// The rename FCB: old name after the drive byte, new name at offset 11h.
std::array<std::uint8_t, 44> RenameFcb(std::string_view old11, std::string_view new11) {
  std::array<std::uint8_t, 44> bytes{};
  std::memcpy(bytes.data() + 1, old11.data(), 11);
  std::memcpy(bytes.data() + platform::dos::kRenameNewNameOffset, new11.data(), 11);
  return bytes;
}

TEST_F(DosFcb, RenameKeepsOldCharactersWhereTheNewNameHasWildcards) {
  for (const char* name : {"ONE.TXT", "TWO.TXT", "KEEP.DAT"}) dostest::Write(Dir() / name, name);
  auto fcb = RenameFcb("????????TXT", "????????BAK");
  EXPECT_EQ(dos().RenameFile(fcb), 0);
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Dir())) names.insert(e.path().filename().string());
  EXPECT_THAT(names, UnorderedElementsAre("ONE.BAK", "TWO.BAK", "KEEP.DAT"));
  EXPECT_EQ(dostest::Read(Dir() / "ONE.BAK"), "ONE.TXT");
}

TEST_F(DosFcb, RenameRefusesAnExistingNameAMissingFileAndABlankName) {
  dostest::Write(Dir() / "A.TXT", "a");
  dostest::Write(Dir() / "b.txt", "b");
  auto conflict = RenameFcb("A       TXT", "B       TXT");
  EXPECT_EQ(dos().RenameFile(conflict), 0xFF);
  auto missing = RenameFcb("NONE    TXT", "C       TXT");
  EXPECT_EQ(dos().RenameFile(missing), 0xFF);
  auto blank = RenameFcb("A       TXT", "           ");
  EXPECT_EQ(dos().RenameFile(blank), 0xFF);
  EXPECT_EQ(dostest::Read(Dir() / "A.TXT"), "a");
  EXPECT_EQ(dostest::Read(Dir() / "b.txt"), "b");
}

TEST_F(DosFcb, ADriveByteCapacityMakesWritesReportDiskFull) {
  dos().SetCapacity(0, 200);
  ExtendedFcb f = Fcb("FULL    DAT");
  ASSERT_EQ(dos().CreateFile(f), 0);
  f.fcb.currentRecord = 0;
  EXPECT_EQ(dos().SequentialWrite(f), 0);
  EXPECT_EQ(dos().SequentialWrite(f), 1) << "a second record does not fit in 200 bytes";
  EXPECT_EQ(std::filesystem::file_size(Dir() / "FULL.DAT"), 128u);
  // Rewriting a record that is there already takes no new space.
  f.fcb.currentRecord = 0;
  EXPECT_EQ(dos().SequentialWrite(f), 0);
}

TEST_F(DosFcb, DirectorySlotsRunOutAndDeletingGivesOneBack) {
  dos().SetDirectorySlots(0, 1);
  ExtendedFcb first = Fcb("FIRST   TXT");
  ASSERT_EQ(dos().CreateFile(first), 0);
  ASSERT_EQ(dos().CloseFile(first), 0);
  ExtendedFcb second = Fcb("SECOND  TXT");
  EXPECT_EQ(dos().CreateFile(second), 0xFF);
  ExtendedFcb again = Fcb("FIRST   TXT");
  EXPECT_EQ(dos().CreateFile(again), 0) << "replacing a file needs no new entry";
  ASSERT_EQ(dos().CloseFile(again), 0);
  ASSERT_EQ(dos().DeleteFile(first), 0);
  EXPECT_EQ(dos().CreateFile(second), 0);
}

TEST_F(DosFcb, CreateRefusesWildcardsDirectoriesAndReadOnlyFiles) {
  std::filesystem::create_directory(Dir() / "SUB");
  dostest::Write(Dir() / "RO.TXT", "keep");
  dostest::MakeReadOnly(Dir() / "RO.TXT");
  for (std::string_view name : {"A?      TXT", "SUB        ", "RO      TXT", "A B     TXT", "        TXT"}) {
    SCOPED_TRACE(name);
    ExtendedFcb f = Fcb(name);
    EXPECT_EQ(dos().CreateFile(f), 0xFF);
  }
  EXPECT_EQ(dostest::Read(Dir() / "RO.TXT"), "keep");
}

// A replacement is written where no listing sees it; the old file stays as
// it was until the close puts the new one in its place, in the host name's
// own case, and a discard leaves the old one for good.
TEST_F(DosFcb, AReplacementTakesTheNameOnlyAtItsClose) {
  for (const bool close : {true, false}) {
    SCOPED_TRACE(close ? "closed" : "discarded");
    dostest::Write(Dir() / "notes.txt", "old");
    dostest::Write(Dir() / "OTHER.TXT", "x");
    ExtendedFcb f = Fcb("NOTES   TXT");
    ASSERT_EQ(dos().CreateReplacement(f), 0);
    f.fcb.currentRecord = 0;
    dta.fill('n');
    ASSERT_EQ(dos().SequentialWrite(f), 0);
    EXPECT_EQ(dostest::Read(Dir() / "notes.txt"), "old");
    EXPECT_THAT(SearchAll(Fcb("???????????")), ElementsAre("NOTES   TXT", "OTHER   TXT"));
    EXPECT_EQ(close ? dos().CloseFile(f) : dos().DiscardFile(f), 0);
    EXPECT_EQ(dostest::Read(Dir() / "notes.txt"), close ? std::string(128, 'n') : "old");
    std::set<std::string> hostNames;
    for (const auto& e : std::filesystem::directory_iterator(Dir())) hostNames.insert(e.path().filename().string());
    EXPECT_EQ(hostNames, (std::set<std::string>{"notes.txt", "OTHER.TXT"})) << "no temporary is left";
  }
  dta.fill('m');
  ExtendedFcb fresh = Fcb("FRESH   TXT");
  ASSERT_EQ(dos().CreateReplacement(fresh), 0);
  fresh.fcb.currentRecord = 0;
  ASSERT_EQ(dos().SequentialWrite(fresh), 0);
  ASSERT_EQ(dos().CloseFile(fresh), 0);
  EXPECT_EQ(dostest::Read(Dir() / "FRESH.TXT"), std::string(128, 'm')) << "a name not there is simply made";
  dostest::Write(Dir() / "RO.TXT", "keep");
  dostest::MakeReadOnly(Dir() / "RO.TXT");
  ExtendedFcb readOnly = Fcb("RO      TXT");
  EXPECT_EQ(dos().CreateReplacement(readOnly), 0xFF) << "what a create may not empty, a replacement may not replace";
}

// 57h's date and time for an FCB file take effect at its close; a date or
// time out of range changes nothing, and a file not open cannot be stamped.
TEST_F(DosFcb, AFileStampedBeforeItsCloseGetsThatDateAndTime) {
  struct Case {
    std::uint16_t date, time;
    bool taken;
  };
  const Case cases[] = {
      {(21 << 9) | (9 << 5) | 9, (1 << 11) | (46 << 5) | 20, true},  // 2001-09-09 01:46:40
      {(44 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29, true},  // 2024-02-29 23:59:58
      {(43 << 9) | (2 << 5) | 29, 0, false},                           // 2023 is no leap year
      {(21 << 9) | (13 << 5) | 1, 0, false},                           // month 13
      {(21 << 9) | (1 << 5) | 0, 0, false},                            // day 0
      {(21 << 9) | (1 << 5) | 1, (24 << 11), false},                   // hour 24
      {(21 << 9) | (1 << 5) | 1, (60 << 5), false},                    // minute 60
      {(21 << 9) | (1 << 5) | 1, 30, false},                           // second 60
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.date << " " << c.time);
    std::filesystem::remove(Dir() / "STAMP.DAT");
    ExtendedFcb f = Fcb("STAMP   DAT");
    ASSERT_EQ(dos().CreateFile(f), 0);
    EXPECT_EQ(dos().SequentialWrite(f), 0);
    EXPECT_EQ(dos().SetFileDateTime(f, c.date, c.time), c.taken ? 0 : 0xFF);
    ASSERT_EQ(dos().CloseFile(f), 0);
    ExtendedFcb found = Fcb("STAMP   DAT");
    ASSERT_EQ(dos().OpenFile(found), 0);
    if (c.taken) {
      EXPECT_EQ(found.fcb.date.Get(), c.date);
      EXPECT_EQ(found.fcb.time.Get(), c.time);
    } else {
      EXPECT_GE(found.fcb.date.Get(), 44 << 9) << "the time of the write";
    }
  }
  ExtendedFcb closed = Fcb("STAMP   DAT");
  EXPECT_EQ(dos().SetFileDateTime(closed, (21 << 9) | (9 << 5) | 9, 0), 0xFF);
}

TEST_F(DosFcb, CloseOfAnFcbThatWasNeverOpenedFails) {
  ExtendedFcb f = Fcb("NEVER   TXT");
  EXPECT_EQ(dos().CloseFile(f), 0xFF);
  EXPECT_EQ(dos().SequentialWrite(f), 1);
  EXPECT_EQ(dos().SequentialRead(f), 1);
}

TEST_F(DosFcb, FilesOnlyReadAreNeverClosedYetOpensDoNotRunOut) {
  dostest::Write(Dir() / "READ.TXT", std::string(128, 'r'));
  ExtendedFcb writing = Fcb("OUT     TXT");
  ASSERT_EQ(dos().CreateFile(writing), 0);
  writing.fcb.currentRecord = 0;
  for (int i = 0; i < 500; ++i) {
    ExtendedFcb reader = Fcb("READ    TXT");
    ASSERT_EQ(dos().OpenFile(reader), 0) << i;
    reader.fcb.currentRecord = 0;
    ASSERT_EQ(dos().SequentialRead(reader), 0) << i;
  }
  EXPECT_EQ(dos().SequentialWrite(writing), 0) << "the file being written kept its slot";
  EXPECT_EQ(dos().CloseFile(writing), 0);
}

}  // namespace
