// Directories, handle reads, delete by path and the directory search of the
// DOS stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/fakes/rig.h"
#include "tests/platform/dos_test_util.h"

namespace {

using platform::dos::DosError;
using platform::dos::FindData;
using testing::ElementsAre;

class DosPaths : public testing::Test {
 protected:
  DosPaths() { dos().SetTransferAddress(dta); }
  platform::dos::Dos& dos() { return rig.dos(); }
  std::filesystem::path Dir(unsigned drive = 0) { return rig.DriveDir(drive); }

  FindData Found() const {
    FindData data;
    std::memcpy(&data, dta.data(), sizeof data);
    return data;
  }
  std::vector<std::string> FindAll(std::string_view pattern, std::uint8_t attributes = 0xFF) {
    std::vector<std::string> names;
    for (DosError e = dos().FindFirst(pattern, attributes); e == DosError::None; e = dos().FindNext()) {
      names.emplace_back(Found().name.data());
    }
    return names;
  }

  fakes::Rig rig{fakes::RigOptions{.extraDrives = 1}};
  std::array<std::uint8_t, 128> dta{};
};

TEST_F(DosPaths, EachDriveKeepsItsOwnCurrentDirectory) {
  ASSERT_EQ(dos().MakeDirectory("SUB"), DosError::None);
  ASSERT_EQ(dos().MakeDirectory("SUB\\DEEP"), DosError::None);
  ASSERT_EQ(dos().MakeDirectory("B:\\OTHER"), DosError::None);
  EXPECT_TRUE(std::filesystem::is_directory(Dir() / "SUB" / "DEEP"));

  EXPECT_EQ(dos().ChangeDirectory("sub\\deep"), DosError::None);
  EXPECT_EQ(dos().GetCurrentDirectory(0), "SUB\\DEEP");
  EXPECT_EQ(dos().ChangeDirectory("B:OTHER"), DosError::None);
  EXPECT_EQ(dos().GetCurrentDirectory(2), "OTHER");
  EXPECT_EQ(dos().GetCurrentDirectory(0), "SUB\\DEEP") << "B: has a directory of its own";
  EXPECT_EQ(dos().CurrentDrive(), 0);

  EXPECT_EQ(dos().ChangeDirectory(".."), DosError::None);
  EXPECT_EQ(dos().GetCurrentDirectory(1), "SUB");
  EXPECT_EQ(dos().ChangeDirectory("\\"), DosError::None);
  EXPECT_EQ(dos().GetCurrentDirectory(0), "");
  EXPECT_EQ(dos().ChangeDirectory("NOWHERE"), DosError::PathNotFound);
  EXPECT_EQ(dos().ChangeDirectory(""), DosError::PathNotFound);
  EXPECT_EQ(dos().GetCurrentDirectory(9), std::nullopt);
}

TEST_F(DosPaths, SelectDriveIgnoresADriveThatIsNotThere) {
  EXPECT_EQ(dos().SelectDrive(1), 2);
  EXPECT_EQ(dos().CurrentDrive(), 1);
  dos().SelectDrive(7);
  EXPECT_EQ(dos().CurrentDrive(), 1);
}

TEST_F(DosPaths, FindFirstReportsAttributesSizeAndPackedDateAndTime) {
  dostest::Write(Dir() / "test.txt", std::string(5000, 'x'));
  dostest::SetLocalMtime(Dir() / "test.txt", 1986, 3, 5, 14, 7, 30);
  ASSERT_EQ(dos().FindFirst("TEST.TXT", 0), DosError::None);
  const FindData data = Found();
  EXPECT_STREQ(data.name.data(), "TEST.TXT");
  EXPECT_EQ(data.size.Get(), 5000u);
  EXPECT_EQ(data.attribute, platform::dos::kAttrArchive);
  EXPECT_EQ(data.date.Get(), (1986 - 1980) << 9 | 3 << 5 | 5);
  EXPECT_EQ(data.time.Get(), 14 << 11 | 7 << 5 | 15);
  EXPECT_EQ(dos().FindNext(), DosError::NoMoreFiles);
}

TEST_F(DosPaths, FindHonoursTheAttributeMaskAndListsDotEntriesInASubdirectory) {
  dostest::Write(Dir() / "SUB" / "A.TXT", "a");
  dostest::Write(Dir() / "SUB" / "HIDDEN.TXT", "h");
  dostest::Write(Dir() / "SUB" / "NOEXT", "n");
  std::filesystem::create_directory(Dir() / "SUB" / "INNER");
  dos().SetHiddenSystem(0, "SUB/HIDDEN.TXT", platform::dos::kAttrHidden);

  EXPECT_THAT(FindAll("SUB\\*.*"), ElementsAre(".", "..", "A.TXT", "HIDDEN.TXT", "INNER", "NOEXT"));
  EXPECT_THAT(FindAll("\\SUB\\*.*", 0), ElementsAre("A.TXT", "NOEXT"));
  EXPECT_THAT(FindAll("SUB\\*", 0), ElementsAre("NOEXT")) << "'*' alone means no extension, as in DOS";
  EXPECT_THAT(FindAll("A:SUB\\?.TXT", 0), ElementsAre("A.TXT"));
  EXPECT_THAT(FindAll("*.*"), ElementsAre("SUB")) << "the root has no dot entries";
  EXPECT_EQ(dos().FindFirst("SUB\\", 0xFF), DosError::FileNotFound);
  EXPECT_EQ(dos().FindFirst("NONE\\*.*", 0xFF), DosError::PathNotFound);
  EXPECT_EQ(dos().FindFirst("Q:*.*", 0xFF), DosError::InvalidDrive);
}

TEST_F(DosPaths, HandleReadsAFileInBlocks) {
  dostest::Write(Dir(1) / "SUB" / "Read.Me", "0123456789");
  DosError error = DosError::None;
  const std::optional<std::uint16_t> handle = dos().OpenHandle("b:\\sub\\read.me", &error);
  ASSERT_TRUE(handle) << static_cast<int>(error);
  EXPECT_GE(*handle, 5);
  std::array<std::uint8_t, 4> block{};
  EXPECT_EQ(dos().ReadHandle(*handle, block), 4u);
  EXPECT_EQ(block[0], '0');
  EXPECT_EQ(dos().ReadHandle(*handle, block), 4u);
  EXPECT_EQ(dos().ReadHandle(*handle, block), 2u);
  EXPECT_EQ(dos().ReadHandle(*handle, block), 0u);
  EXPECT_EQ(dos().CloseHandle(*handle), DosError::None);
  EXPECT_EQ(dos().ReadHandle(*handle, block), std::nullopt);
  EXPECT_EQ(dos().CloseHandle(*handle), DosError::InvalidHandle);

  EXPECT_FALSE(dos().OpenHandle("B:\\SUB", &error));
  EXPECT_EQ(error, DosError::AccessDenied);
  EXPECT_FALSE(dos().OpenHandle("B:\\SUB\\*.*", &error));
  EXPECT_FALSE(dos().OpenHandle("MISSING.TXT", &error));
  EXPECT_EQ(error, DosError::FileNotFound);
}

TEST_F(DosPaths, DeletePathRemovesOneFileButNoDirectoryOrReadOnlyFile) {
  dostest::Write(Dir() / "GO.TXT", "x");
  dostest::Write(Dir() / "RO.TXT", "x");
  dostest::MakeReadOnly(Dir() / "RO.TXT");
  std::filesystem::create_directory(Dir() / "SUB");
  EXPECT_EQ(dos().DeletePath("go.txt"), DosError::None);
  EXPECT_FALSE(std::filesystem::exists(Dir() / "GO.TXT"));
  EXPECT_EQ(dos().DeletePath("RO.TXT"), DosError::AccessDenied);
  EXPECT_EQ(dos().DeletePath("SUB"), DosError::AccessDenied);
  EXPECT_EQ(dos().DeletePath("*.TXT"), DosError::FileNotFound);
  EXPECT_EQ(dos().DeletePath("GO.TXT"), DosError::FileNotFound);
}

TEST_F(DosPaths, RemoveDirectoryRefusesTheRootTheCurrentDirectoryAndAFullOne) {
  std::filesystem::create_directories(Dir() / "FULL");
  dostest::Write(Dir() / "FULL" / "F.TXT", "x");
  std::filesystem::create_directories(Dir() / "HERE");
  std::filesystem::create_directories(Dir() / "EMPTY");
  EXPECT_EQ(dos().RemoveDirectory("FULL"), DosError::AccessDenied);
  EXPECT_EQ(dos().RemoveDirectory("\\"), DosError::AccessDenied);
  ASSERT_EQ(dos().ChangeDirectory("HERE"), DosError::None);
  EXPECT_EQ(dos().RemoveDirectory("\\HERE"), DosError::CurrentDirectory);
  EXPECT_EQ(dos().RemoveDirectory("..\\EMPTY"), DosError::None);
  EXPECT_FALSE(std::filesystem::exists(Dir() / "EMPTY"));
  EXPECT_EQ(dos().MakeDirectory("\\FULL"), DosError::AccessDenied) << "the name is taken";
}

TEST_F(DosPaths, FreeSpaceFitsSixteenBitClustersAndShowsACapacity) {
  const platform::dos::DiskFree space = dos().GetFreeSpace(0);
  EXPECT_EQ(space.bytesPerSector, 512);
  EXPECT_GT(space.totalClusters, 0);
  EXPECT_LE(space.freeClusters, space.totalClusters);
  dos().SetCapacity(0, 0);
  EXPECT_EQ(dos().GetFreeSpace(1).freeClusters, 0);
  EXPECT_EQ(dos().GetFreeSpace(9).sectorsPerCluster, 0xFFFF);
}

}  // namespace
