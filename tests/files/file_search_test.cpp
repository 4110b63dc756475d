// Searching into a file list, printing names, creating after a question.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "files/file_layer.h"
#include "tests/fakes/rig.h"
#include "tests/platform/dos_test_util.h"

namespace {

using files::FileListEntry;
using files::FileMode;
using files::FileRecord;
using testing::ElementsAre;

class FileSearch : public testing::Test {
 protected:
  core::App& app() { return rig.app(); }
  FileRecord Named(std::string_view name) {
    FileRecord record;
    EXPECT_TRUE(files::FileParseName(name, 0, record).ok) << name;
    return record;
  }
  static std::string EntryName(const FileListEntry& e) {
    return std::string(e.entry.name.begin(), e.entry.name.end()) +
           std::string(e.entry.extension.begin(), e.entry.extension.end());
  }
  std::vector<std::string> Names(const files::SearchResult& result) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < result.count; ++i) out.push_back(EntryName(list[i]));
    return out;
  }

  fakes::Rig rig{fakes::RigOptions{.extraDrives = 1}};
  std::vector<FileListEntry> list = std::vector<FileListEntry>(files::kListCapacity + 1);
  std::array<std::uint8_t, 512> buffer{};
};

TEST_F(FileSearch, ListsMatchingFilesWithTheRecordsDriveByteAndAnEndMark) {
  rig.WriteFile("ONE.TXT", std::string(300, '1'));
  rig.WriteFile("TWO.TXT", "2");
  rig.WriteFile("HID.TXT", "h");
  rig.WriteFile("RO.TXT", "r");
  rig.WriteFile("OTHER.DAT", "o");
  std::filesystem::create_directory(rig.DriveDir() / "DIR.TXT");
  rig.dos().SetHiddenSystem(0, "HID.TXT", platform::dos::kAttrHidden);
  dostest::MakeReadOnly(rig.DriveDir() / "RO.TXT");

  FileRecord pattern = Named("*.TXT");
  const files::SearchResult result = files::FileSearch(app(), pattern, list);
  EXPECT_THAT(Names(result), ElementsAre("HID     TXT", "ONE     TXT", "RO      TXT", "TWO     TXT"));
  EXPECT_FALSE(result.overflow);
  EXPECT_EQ(list[1].entry.size.Get(), 300u);
  EXPECT_EQ(list[0].drive, 0);
  EXPECT_EQ(list[4].drive, files::kListEnd);

  FileRecord none = Named("*.XYZ");
  EXPECT_EQ(files::FileSearch(app(), none, list).count, 0);
  EXPECT_EQ(list[0].drive, files::kListEnd) << "an empty list is the end mark alone";
}

TEST_F(FileSearch, SearchesAnotherDriveAndSelectsTheCurrentOneBack) {
  dostest::Write(rig.DriveDir(1) / "ON-B.TXT", "b");
  rig.WriteFile("ON-A.TXT", "a");
  FileRecord pattern = Named("B:*.*");
  const files::SearchResult result = files::FileSearch(app(), pattern, list);
  EXPECT_THAT(Names(result), ElementsAre("ON-B    TXT"));
  EXPECT_EQ(list[0].drive, 2);
  EXPECT_EQ(rig.dos().CurrentDrive(), 0);

  // An entry names its file for opening, as the transfer lists use it.
  FileRecord file;
  files::NameFromEntry(file, list[0]);
  ASSERT_EQ(files::FileOpenRead(app(), file, buffer, FileMode::Text), 0);
  EXPECT_EQ(files::FileReadByte(app(), file), 'b');
}

TEST_F(FileSearch, ADeviceIsItsOwnOneEntryList) {
  FileRecord lst = Named("LST:");
  const files::SearchResult result = files::FileSearch(app(), lst, list);
  EXPECT_EQ(result.count, 1);
  EXPECT_EQ(list[0].drive, files::kDeviceLst);
  EXPECT_EQ(list[1].drive, files::kListEnd);
}

// The list holds 256 names; past that the search says so instead of
// silently dropping names.
TEST_F(FileSearch, KeepsTheFirst256NamesAndFlagsTheRest) {
  for (int i = 0; i < 300; ++i) rig.WriteFile("F" + std::to_string(i) + ".DAT", "");
  FileRecord pattern = Named("*.DAT");
  const files::SearchResult result = files::FileSearch(app(), pattern, list);
  EXPECT_EQ(result.count, 256);
  EXPECT_TRUE(result.overflow);
  EXPECT_EQ(list[256].drive, files::kListEnd);
}

TEST_F(FileSearch, PrintsDriveNameAndExtensionBlanksIncluded) {
  FileRecord foo = Named("FOO.TXT");
  files::FilePrintName(app(), foo);
  rig.dos().SelectDrive(1);
  files::FilePrintName(app(), foo);
  FileRecord onA = Named("A:X");
  files::FilePrintName(app(), onA);
  FileRecord lst = Named("LST:");
  files::FilePrintName(app(), lst);
  EXPECT_EQ(rig.screen(), "A:FOO     .TXTB:FOO     .TXTA:X       .   LST:");
}

TEST_F(FileSearch, CreateFileConfirmedAsksBeforeReplacingAFile) {
  rig.WriteFile("KEEP.TXT", "old");
  rig.Keys("n");
  FileRecord keep = Named("KEEP.TXT");
  EXPECT_EQ(files::CreateFileConfirmed(app(), keep, buffer, FileMode::Text), files::CreateResult::Declined);
  EXPECT_EQ(rig.ReadFile("KEEP.TXT"), "old");
  EXPECT_EQ(keep.drive(), 0) << "the search left the drive byte alone";
  EXPECT_EQ(rig.screen(), "There is already a file with that name. Overwrite it (Y/N)? n\r\n");

  rig.ClearScreen();
  rig.Keys("y");
  FileRecord replace = Named("KEEP.TXT");
  EXPECT_EQ(files::CreateFileConfirmed(app(), replace, buffer, FileMode::Binary), files::CreateResult::Created);
  files::FileCloseWrite(app(), replace);
  EXPECT_EQ(rig.ReadFile("KEEP.TXT"), "");

  rig.ClearScreen();
  FileRecord fresh = Named("FRESH.TXT");
  EXPECT_EQ(files::CreateFileConfirmed(app(), fresh, buffer, FileMode::Text), files::CreateResult::Created);
  FileRecord nul = Named("NUL:");
  EXPECT_EQ(files::CreateFileConfirmed(app(), nul, buffer, FileMode::Text), files::CreateResult::Created);
  EXPECT_EQ(rig.screen(), "") << "no question for a new file or a device";
}

}  // namespace
