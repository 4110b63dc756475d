// The files ZARN loads: which names the check takes for them, by the name
// typed and by the host file it reaches.
#include "files/own_files.h"

#include <gtest/gtest.h>

#include "files/file_layer.h"
#include "tests/fakes/rig.h"
#include "tests/platform/dos_test_util.h"

namespace {

struct OwnCase {
  std::string_view path;
  bool own;
};
constexpr OwnCase kOwnCases[] = {
    {"ZARN.PAR", true},     {"zarn.par", true},         {"Zarn.Hlp", true},  {"ANSI.TIO", true},
    {"vt52.tio", true},     {"B:\\SUB\\ANSI.TIO", true}, {"B:ZARN.PAR", true}, {"ZARN.BAK", false},
    {"ZARN", false},        {"TIO.TXT", false},         {"NOTES.TXT", false}, {"ZARN.PA", false},
};

TEST(IsOwnFile, TakesTheNamesZarnLoadsInAnyCaseDriveAndDirectory) {
  fakes::Rig rig{fakes::RigOptions{.extraDrives = 1}};
  for (const OwnCase& c : kOwnCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files::IsOwnFile(rig.app(), c.path), c.own);
  }
}

// A remembered file (the parameter file named at start, the installation
// record) is found by the host file, whatever name or case reaches it; and
// a symlink of an innocent name reaches the file it points to.
TEST(IsOwnFile, FollowsTheHostFileARememberedFileOrASymlinkReaches) {
  fakes::Rig rig{fakes::RigOptions{.extraDrives = 1}};
  core::App& app = rig.app();
  dostest::Write(rig.DriveDir() / "sub" / "my.cfg", "settings");
  dostest::Write(rig.DriveDir(1) / "install", "record");
  files::FileRecord named;
  ASSERT_EQ(app.dos.ChangeDirectory("SUB"), platform::dos::DosError::None);
  ASSERT_TRUE(files::FileParseName("MY.CFG", 0, named).ok);
  files::RememberOwnFile(app, named);
  files::RememberOwnFile(app, rig.DriveDir(1) / "install");
  dostest::Write(rig.DriveDir() / "sub" / "ANSI.TIO", "module");
  std::filesystem::create_symlink("ANSI.TIO", rig.DriveDir() / "sub" / "LINK.TXT");
  std::filesystem::create_symlink("my.cfg", rig.DriveDir() / "sub" / "ALSO.TXT");
  const OwnCase cases[] = {
      {"MY.CFG", true},       {"my.cfg", true},     {"A:\\SUB\\MY.CFG", true}, {"B:INSTALL", true},
      {"LINK.TXT", true},     {"ALSO.TXT", true},   {"A:\\MY.CFG", false},    {"B:INSTALL.TXT", false},
      {"OTHER.CFG", false},
  };
  for (const OwnCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files::IsOwnFile(app, c.path), c.own);
  }
  ASSERT_TRUE(files::FileParseName("B:INSTALL", 0, named).ok);
  EXPECT_TRUE(files::IsOwnFile(app, named)) << "a record names it as a path does";
}

}  // namespace
