// Nothing outside a drive's root can be reached: not by "..", an absolute
// path, a drive trick or a symlink, with openat2 and with the component walk
// that stands in for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/dos/internal/host_fs.h"
#include "tests/fakes/rig.h"
#include "tests/platform/dos_test_util.h"

namespace {

using platform::dos::DosError;
using platform::dos::FindData;

enum class Resolution { Beneath, ComponentWalk };

class DosConfinement : public testing::TestWithParam<Resolution> {
 protected:
  DosConfinement() {
    platform::dos::internal::UseBeneathResolution(GetParam() == Resolution::Beneath);
    dos().SetTransferAddress(dta);
    // Beside drive A: a secret directory the drive must never reach.
    outside = Dir().parent_path() / "OUTSIDE";
    dostest::Write(outside / "SECRET.TXT", "secret");
    dostest::Write(Dir() / "INSIDE.TXT", "inside");
    std::filesystem::create_directory_symlink(outside, Dir() / "LINKDIR");
    std::filesystem::create_symlink(outside / "SECRET.TXT", Dir() / "LINK.TXT");
    std::filesystem::create_symlink("../OUTSIDE/SECRET.TXT", Dir() / "REL.TXT");
  }
  ~DosConfinement() override { platform::dos::internal::UseBeneathResolution(true); }

  platform::dos::Dos& dos() { return rig.dos(); }
  std::filesystem::path Dir() { return rig.DriveDir(0); }

  std::vector<std::string> FindAll(std::string_view pattern) {
    std::vector<std::string> names;
    for (DosError e = dos().FindFirst(pattern, 0xFF); e == DosError::None; e = dos().FindNext()) {
      FindData data;
      std::memcpy(&data, dta.data(), sizeof data);
      names.emplace_back(data.name.data());
    }
    return names;
  }

  fakes::Rig rig;
  std::filesystem::path outside;
  std::array<std::uint8_t, 128> dta{};
};

TEST_P(DosConfinement, NoPathLeadsOutOfTheRoot) {
  const char* paths[] = {
      "..\\OUTSIDE\\SECRET.TXT", "\\..\\OUTSIDE\\SECRET.TXT", "../OUTSIDE/SECRET.TXT", "A:..\\OUTSIDE\\SECRET.TXT",
      "LINKDIR\\SECRET.TXT",     "LINK.TXT",                  "REL.TXT",               "/etc/passwd",
      "C:\\etc\\passwd",         "1:SECRET.TXT",              "A:\\.\\..\\SECRET.TXT", "\\\\OUTSIDE\\SECRET.TXT",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(dos().OpenHandle(path));
    EXPECT_NE(dos().FindFirst(path, 0xFF), DosError::None);
    EXPECT_NE(dos().DeletePath(path), DosError::None);
  }
  for (const char* path : {"..", "\\..", "..\\OUTSIDE", "LINKDIR", "/tmp"}) {
    SCOPED_TRACE(path);
    EXPECT_NE(dos().ChangeDirectory(path), DosError::None);
    EXPECT_NE(dos().MakeDirectory(std::string(path) + "\\NEW"), DosError::None);
  }
  EXPECT_EQ(dostest::Read(outside / "SECRET.TXT"), "secret");
  EXPECT_FALSE(std::filesystem::exists(outside / "NEW"));
  EXPECT_EQ(dos().GetCurrentDirectory(0), "");
}

TEST_P(DosConfinement, LinksThatLeaveTheRootAreNotListedOrOpened) {
  EXPECT_THAT(FindAll("*.*"), testing::ElementsAre("INSIDE.TXT"));
  for (std::string_view name : {"LINK    TXT", "REL     TXT", "LINKDIR    "}) {
    SCOPED_TRACE(name);
    platform::dos::ExtendedFcb fcb = dostest::Fcb(name, 0, true, 0x17);
    EXPECT_EQ(dos().OpenFile(fcb), 0xFF);
    EXPECT_EQ(dos().SearchFirst(fcb), 0xFF);
    EXPECT_EQ(dos().CreateFile(fcb), 0xFF) << "the link's name is taken, and its target is out of reach";
  }
  EXPECT_EQ(dostest::Read(outside / "SECRET.TXT"), "secret");
}

TEST_P(DosConfinement, FcbNamesCannotCarryAPath) {
  for (std::string_view name : {"..\\SECRE TXT", "../SECRETTXT", "/TMP/X  TXT", "A:X     TXT"}) {
    SCOPED_TRACE(name);
    platform::dos::ExtendedFcb fcb = dostest::Fcb(name);
    EXPECT_EQ(dos().CreateFile(fcb), 0xFF);
  }
  std::array<std::uint8_t, 44> rename{};
  std::memcpy(rename.data() + 1, "INSIDE  TXT", 11);
  std::memcpy(rename.data() + platform::dos::kRenameNewNameOffset, "../OUTSIXYZ", 11);
  EXPECT_EQ(dos().RenameFile(rename), 0xFF);
  EXPECT_TRUE(std::filesystem::exists(Dir() / "INSIDE.TXT"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);
}

TEST_P(DosConfinement, ADirectorySwappedForALinkAfterCdIsNotFollowed) {
  std::filesystem::create_directory(Dir() / "SUB");
  ASSERT_EQ(dos().ChangeDirectory("SUB"), DosError::None);
  std::filesystem::remove(Dir() / "SUB");
  std::filesystem::create_directory_symlink(outside, Dir() / "SUB");
  EXPECT_THAT(FindAll("*.*"), testing::IsEmpty());
  EXPECT_FALSE(dos().OpenHandle("SECRET.TXT"));
  platform::dos::ExtendedFcb fcb = dostest::Fcb("SECRET  TXT");
  EXPECT_EQ(dos().OpenFile(fcb), 0xFF);
  platform::dos::ExtendedFcb fresh = dostest::Fcb("PLANTED TXT");
  EXPECT_EQ(dos().CreateFile(fresh), 0xFF);
  EXPECT_FALSE(std::filesystem::exists(outside / "PLANTED.TXT"));
}

INSTANTIATE_TEST_SUITE_P(BothResolutions, DosConfinement,
                         testing::Values(Resolution::Beneath, Resolution::ComponentWalk),
                         [](const testing::TestParamInfo<Resolution>& info) {
                           return info.param == Resolution::Beneath ? "Openat2" : "ComponentWalk";
                         });

// A link that stays inside the drive is followed where openat2 can check it.
TEST(DosConfinementInside, ALinkBeneathTheRootIsVisibleWithOpenat2) {
  if (!platform::dos::internal::BeneathResolutionAvailable()) GTEST_SKIP() << "no openat2 here";
  fakes::Rig rig;
  dostest::Write(rig.DriveDir() / "REAL.TXT", "real");
  std::filesystem::create_symlink("REAL.TXT", rig.DriveDir() / "ALIAS.TXT");
  const std::optional<std::uint16_t> handle = rig.dos().OpenHandle("ALIAS.TXT");
  ASSERT_TRUE(handle);
  std::array<std::uint8_t, 8> bytes{};
  EXPECT_EQ(rig.dos().ReadHandle(*handle, bytes), 4u);
}

}  // namespace
