// The system command line: lookup and split, and every command's output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/system_command.h"
#include "tests/fakes/rig.h"
#include "tests/platform/dos_test_util.h"

namespace {

using testing::HasSubstr;
using testing::Not;

class SystemCommand : public testing::Test {
 protected:
  // Runs one line and answers what it printed.
  std::string Run(std::string_view line) {
    rig.ClearScreen();
    files::RunSystemCommand(rig.app(), line);
    return rig.screen();
  }
  std::filesystem::path Dir(unsigned drive = 0) { return rig.DriveDir(drive); }
  void File(const std::filesystem::path& path, std::size_t size, int year = 1986, int month = 3, int day = 5,
            int hour = 14, int minute = 7) {
    dostest::Write(path, std::string(size, 'x'));
    dostest::SetLocalMtime(path, year, month, day, hour, minute);
  }

  fakes::Rig rig{fakes::RigOptions{.extraDrives = 1}};
};

TEST_F(SystemCommand, EveryKeyOfTheTableRunsItsCommand) {
  dostest::Write(Dir() / "A.TXT", "a");
  for (std::string_view line : {"CD \\", "CHDIR \\", "DIR", "DIRW", "DEL NONE", "DRIVE", "ERA NONE", "ERASE NONE",
                                "HELP", "LIST A.TXT", "MKDIR M1", "REN A.TXT B.TXT", "RENAME B.TXT A.TXT", "RMDIR M1",
                                "SIZE", "SPACE", "TIME", "TYPE A.TXT", "dir", "Size A.TXT"}) {
    SCOPED_TRACE(line);
    EXPECT_THAT(Run(line), Not(HasSubstr("System Command Error")));
  }
}

TEST_F(SystemCommand, AnUnknownOrTooLongWordIsASystemCommandError) {
  for (std::string_view line : {"CHDIRX", "DIRECTORY", "RENAMES A B", "", " DIR", "D", "XYZZY *.*"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Run(line), "System Command Error\r\n");
  }
}

TEST_F(SystemCommand, DirShowsSizeDateAndTwelveHourTime) {
  File(Dir() / "TEST.TXT", 5000);
  File(Dir() / "midnite.dat", 1, 1999, 12, 31, 0, 5);
  File(Dir() / "NOON", 77, 2024, 1, 9, 12, 30);
  File(Dir() / "LATE.TXT", 123456, 2003, 11, 20, 23, 59);
  File(Dir() / "HIDE.TXT", 1);
  rig.dos().SetHiddenSystem(0, "HIDE.TXT", platform::dos::kAttrSystem);
  std::filesystem::create_directory(Dir() / "SUB");
  dostest::SetLocalMtime(Dir() / "SUB", 2001, 10, 2, 9, 0);
  EXPECT_EQ(Run("DIR"),
            "LATE.TXT       123456  11-20-03  11:59p\r\n"
            "MIDNITE.DAT         1  12-31-99  12:05a\r\n"
            "NOON               77   1-09-24  12:30p\r\n"
            "SUB          <DIR>     10-02-01   9:00a\r\n"
            "TEST.TXT         5000   3-05-86   2:07p\r\n"
            "\r\n");
}

TEST_F(SystemCommand, DirCompletesADriveOrDirectoryAndListsDotEntries) {
  File(Dir() / "SUB" / "IN.TXT", 10);
  dostest::SetLocalMtime(Dir() / "SUB", 1986, 3, 5, 14, 7);
  dostest::SetLocalMtime(Dir(), 1986, 3, 5, 14, 7);
  File(Dir(1) / "ONB.TXT", 20);
  const std::string sub = Run("DIR \\SUB\\");
  EXPECT_EQ(sub,
            ".            <DIR>      3-05-86   2:07p\r\n"
            "..           <DIR>      3-05-86   2:07p\r\n"
            "IN.TXT             10   3-05-86   2:07p\r\n"
            "\r\n");
  EXPECT_THAT(Run("DIR B:"), HasSubstr("ONB.TXT"));
  EXPECT_THAT(Run("DIR b:*.txt"), HasSubstr("ONB.TXT"));
  // Two blanks end an empty first argument: the current directory is listed.
  EXPECT_THAT(Run("DIR  B:"), HasSubstr("SUB"));
  EXPECT_EQ(Run("DIR *.XYZ"), "No such file(s)\r\n");
}

TEST_F(SystemCommand, ANumberTooWideForItsFieldWidensIt) {
  dostest::Write(Dir() / "HUGE.DAT", "");
  std::filesystem::resize_file(Dir() / "HUGE.DAT", 100'000'000);
  dostest::SetLocalMtime(Dir() / "HUGE.DAT", 1986, 3, 5, 14, 7);
  EXPECT_EQ(Run("DIR"), "HUGE.DAT     100000000   3-05-86   2:07p\r\n\r\n");
  EXPECT_THAT(Run("SIZE"), HasSubstr("HUGE.DAT       97657K   61035m  37s   15299m  35s\r\n"));
}

TEST_F(SystemCommand, DirwListsFiveOrdinaryFilesToALine) {
  for (const char* name : {"A1", "A2.TXT", "A3.T", "A4.TXT", "A5.TXT", "A6.LONGEX", "A7.TXT"}) {
    dostest::Write(Dir() / name, "x");
  }
  dostest::Write(Dir() / "H.TXT", "h");
  rig.dos().SetHiddenSystem(0, "H.TXT", platform::dos::kAttrHidden);
  std::filesystem::create_directory(Dir() / "ADIR");
  EXPECT_EQ(Run("DIRW"),
            "A1             A2.TXT         A3.T           A4.TXT         A5.TXT         \r\n"
            "A6.LONGEX      A7.TXT         \r\n")
      << "a name with an alias is shown by its host name";
  EXPECT_EQ(Run("DIRW *.NONE"), "No such file(s)\r\n");
}

TEST_F(SystemCommand, SizeShowsKilobytesTransferTimesAndTotals) {
  File(Dir() / "TEST.TXT", 5000);
  File(Dir() / "ONE.TXT", 1);
  std::filesystem::create_directory(Dir() / "SUB.TXT");
  EXPECT_EQ(Run("SIZE *.TXT"),
            "Filename         Size    300 Baud   1200 Baud\r\n\r\n"
            "ONE.TXT            1K     0m  37s     0m   9s\r\n"
            "TEST.TXT           5K     3m   7s     0m  47s\r\n"
            "               ------   ---- ----   ---- ----\r\n"
            "Total Size         5K     3m  44s     0m  56s\r\n");
}

TEST_F(SystemCommand, SizeWithNothingFoundPrintsNoTotals) {
  File(Dir() / "SUB" / "IN.TXT", 1);
  const std::string heading = "Filename         Size    300 Baud   1200 Baud\r\n\r\n";
  EXPECT_EQ(Run("SIZE *.NONE"), heading + "No such file(s)\r\n");
  EXPECT_EQ(Run("SIZE \\SUB\\"), heading + "No such file(s)\r\n") << "SIZE adds no *.* after a backslash";
  EXPECT_THAT(Run("SIZE \\SUB\\*.*"), HasSubstr("IN.TXT"));
}

TEST_F(SystemCommand, SpaceShowsFreeAndTotalBytes) {
  rig.dos().SetCapacity(1, 0);
  const platform::dos::DiskFree space = rig.dos().GetFreeSpace(2);
  const std::uint64_t total = std::uint64_t{space.sectorsPerCluster} * space.bytesPerSector * space.totalClusters;
  std::string totalText = std::to_string(total);
  if (totalText.size() < 8) totalText.insert(0, 8 - totalText.size(), ' ');
  EXPECT_EQ(Run("SPACE B:"), "       0 bytes available on disk\r\n" + totalText + " bytes total disk space\r\n");
  EXPECT_THAT(Run("SPACE"), HasSubstr(" bytes available on disk\r\n"));
  EXPECT_EQ(Run("SPACE Q:"), "System Command Error\r\n");
}

TEST_F(SystemCommand, TimeShowsTheDateAndTime) {
  std::tm local{};
  local.tm_year = 2009 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 2;
  local.tm_hour = 3;
  local.tm_min = 4;
  local.tm_sec = 5;
  local.tm_isdst = -1;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&local));
  rig.dos().SetWallClock([at] { return at; });
  EXPECT_EQ(Run("TIME"), "Date = 01/02/09    Time = 03:04:05\r\n");
}

TEST_F(SystemCommand, CdAndDriveShowTheLocation) {
  std::filesystem::create_directories(Dir() / "SUB" / "DEEP");
  std::filesystem::create_directories(Dir(1) / "BSUB");
  EXPECT_EQ(Run("CD SUB\\DEEP"), "Current drive/directory = A:\\SUB\\DEEP\r\n");
  EXPECT_EQ(Run("CHDIR \\"), "Current drive/directory = A:\r\n");
  EXPECT_EQ(Run("CD NOPE"), "System Command Error\r\nCurrent drive/directory = A:\r\n");
  EXPECT_EQ(Run("CD"), "System Command Error\r\nCurrent drive/directory = A:\r\n");
  EXPECT_EQ(Run("CD B:\\BSUB"), "Current drive/directory = A:\r\n") << "B: moved, the current drive did not";
  EXPECT_EQ(rig.dos().GetCurrentDirectory(2), "BSUB");
  EXPECT_EQ(Run("DRIVE B:"), "Current drive/directory = B:\\BSUB\r\n");
  EXPECT_EQ(Run("DRIVE Q"), "Current drive/directory = B:\\BSUB\r\n");
  EXPECT_EQ(Run("DRIVE"), "Current drive/directory = B:\\BSUB\r\n");
  EXPECT_EQ(Run("DRIVE a"), "Current drive/directory = A:\r\n");
}

TEST_F(SystemCommand, EraseDeletesMatchesOnTheNamedDriveWithoutAWord) {
  for (const char* name : {"ONE.BAK", "TWO.BAK", "KEEP.TXT"}) {
    dostest::Write(Dir() / name, "a");
    dostest::Write(Dir(1) / name, "b");
  }
  dostest::Write(Dir(1) / "RO.BAK", "r");
  dostest::MakeReadOnly(Dir(1) / "RO.BAK");
  std::filesystem::create_directory(Dir(1) / "D.BAK");
  EXPECT_EQ(Run("ERASE B:\\*.BAK"), "");
  EXPECT_FALSE(std::filesystem::exists(Dir(1) / "ONE.BAK"));
  EXPECT_FALSE(std::filesystem::exists(Dir(1) / "TWO.BAK"));
  EXPECT_TRUE(std::filesystem::exists(Dir(1) / "RO.BAK"));
  EXPECT_TRUE(std::filesystem::exists(Dir(1) / "D.BAK"));
  EXPECT_TRUE(std::filesystem::exists(Dir() / "ONE.BAK")) << "A: is untouched";
  EXPECT_EQ(Run("DEL B:*.BAK"), "") << "only what DOS refuses is left";
  EXPECT_EQ(Run("ERA *.NONE"), "No such file(s)\r\n");
  EXPECT_EQ(Run("DEL"), "No such file(s)\r\n") << "no argument erases nothing";
  dostest::Write(Dir() / "SUB" / "X.TMP", "x");
  EXPECT_EQ(Run("DEL SUB\\*.*"), "");
  EXPECT_FALSE(std::filesystem::exists(Dir() / "SUB" / "X.TMP"));
  EXPECT_TRUE(std::filesystem::exists(Dir() / "KEEP.TXT"));
}

TEST_F(SystemCommand, RenameRefusesAnExistingTargetAndTakesEitherSeparator) {
  dostest::Write(Dir() / "A.TXT", "a");
  dostest::Write(Dir() / "B.TXT", "b");
  EXPECT_EQ(Run("REN A.TXT B.TXT"), "Filename conflict\r\n");
  EXPECT_EQ(dostest::Read(Dir() / "A.TXT"), "a");
  EXPECT_EQ(Run("REN A.TXT=C.TXT"), "");
  EXPECT_EQ(dostest::Read(Dir() / "C.TXT"), "a");
  EXPECT_EQ(Run("RENAME c.txt d.txt"), "");
  EXPECT_EQ(dostest::Read(Dir() / "D.TXT"), "a");
  EXPECT_EQ(Run("REN NONE.TXT E.TXT"), "No such file(s)\r\n");
  dostest::Write(Dir() / "SUB" / "F.TXT", "f");
  EXPECT_EQ(Run("REN SUB\\F.TXT G.TXT"), "No such file(s)\r\n") << "FCB names carry no path";
  dostest::Write(Dir(1) / "ON.B", "b");
  EXPECT_EQ(Run("REN B:ON.B B:OFF.B"), "");
  EXPECT_TRUE(std::filesystem::exists(Dir(1) / "OFF.B"));
}

// A caller may not erase or rename the files ZARN loads, neither renaming
// one away nor giving one's name to another file; the local user may, and
// the caller's other files go as ever.
TEST_F(SystemCommand, ACallerCannotEraseOrRenameTheFilesZarnLoads) {
  dostest::Write(Dir() / "ZARN.PAR", "settings");
  dostest::Write(Dir() / "zarn.hlp", "help");
  dostest::Write(Dir() / "ANSI.TIO", "module");
  dostest::Write(Dir() / "X.TXT", "x");
  dostest::Write(Dir() / "JUNK.TXT", "j");
  rig.app().state.callersCommand = true;
  struct Case {
    std::string_view line;
    std::string_view said;
  };
  const Case cases[] = {
      {"ERA ZARN.PAR", "Protected File - skipped ZARN.PAR\r\n"},
      {"DEL A:\\zarn.par", "Protected File - skipped ZARN.PAR\r\n"},
      {"REN ZARN.HLP X.HLP", "Protected File - skipped ZARN.HLP\r\n"},
      {"REN X.TXT ZARN.PAR", "Filename conflict\r\n"},
      {"REN JUNK.TXT VT52.TIO", "Protected File - skipped VT52.TIO\r\n"},
      {"REN ZARN.* OLD.*", "Protected File - skipped ZARN.HLP\r\n"},
      {"REN *.TIO *.OLD", "Protected File - skipped ANSI.TIO\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Run(c.line), c.said);
  }
  EXPECT_EQ(Run("ERA *.*"), "Protected File - skipped ANSI.TIO\r\nProtected File - skipped ZARN.HLP\r\n"
                            "Protected File - skipped ZARN.PAR\r\n");
  EXPECT_EQ(dostest::Read(Dir() / "ZARN.PAR"), "settings");
  EXPECT_EQ(dostest::Read(Dir() / "zarn.hlp"), "help");
  EXPECT_EQ(dostest::Read(Dir() / "ANSI.TIO"), "module");
  EXPECT_FALSE(std::filesystem::exists(Dir() / "X.TXT")) << "the caller's own files go";
  EXPECT_FALSE(std::filesystem::exists(Dir() / "JUNK.TXT"));
  EXPECT_FALSE(std::filesystem::exists(Dir() / "VT52.TIO"));

  rig.app().state.callersCommand = false;
  dostest::Write(Dir() / "NOTES.TXT", "n");
  EXPECT_EQ(Run("ERA NOTES.TXT"), "");
  EXPECT_FALSE(std::filesystem::exists(Dir() / "NOTES.TXT"));
  EXPECT_EQ(Run("REN ZARN.HLP OLD.HLP"), "") << "the local user may";
  EXPECT_TRUE(std::filesystem::exists(Dir() / "OLD.HLP"));
}

TEST_F(SystemCommand, TypeShowsEightBitTextUpToCtrlZWithHostLineEnds) {
  // 9Ah (a PC glyph) is not a Ctrl-Z, nor 8Dh a CR: all 8 bits are text.
  dostest::Write(Dir() / "NOTE.TXT", "one\ntwo\r\n\xC1\x9A\x8D" "c\x1a" "after");
  EXPECT_EQ(Run("TYPE NOTE.TXT"), "one\r\ntwo\r\n\xC1\x9A\x8D" "c\r\n");
  EXPECT_EQ(Run("TYPE NONE.TXT"), "No such file(s)\r\n");
  EXPECT_EQ(Run("TYPE"), "No such file(s)\r\n");
}

TEST_F(SystemCommand, ListSendsTheFileToThePrinter) {
  std::string printed;
  rig.dos().SetPrinter(std::make_unique<dostest::CaptureSink>(printed));
  std::string big(600, 'p');
  big += "\nend";
  dostest::Write(Dir() / "PRINT.ME", big);
  EXPECT_EQ(Run("LIST PRINT.ME"), "");
  EXPECT_EQ(printed, std::string(600, 'p') + "\r\nend\r\n");
}

TEST_F(SystemCommand, MkdirAndRmdirReportRefusals) {
  EXPECT_EQ(Run("MKDIR NEW"), "");
  EXPECT_TRUE(std::filesystem::is_directory(Dir() / "NEW"));
  EXPECT_EQ(Run("MKDIR NEW"), "System Command Error\r\n");
  EXPECT_EQ(Run("RMDIR NEW"), "");
  EXPECT_EQ(Run("RMDIR NEW"), "System Command Error\r\n");
  EXPECT_EQ(Run("MKDIR"), "System Command Error\r\n");
}

TEST_F(SystemCommand, AFirstArgumentIsCutAtSixtyCharacters) {
  dostest::Write(Dir() / "A.TX", "x");
  dostest::Write(Dir() / "A.TXT", "x");
  std::string prefix;
  for (int i = 0; i < 28; ++i) prefix += ".\\";
  ASSERT_EQ((prefix + "A.TX").size(), 60u);
  const std::string listing = Run("DIRW " + prefix + "A.TXT");
  EXPECT_EQ(listing, "A.TX           \r\n");
}

TEST_F(SystemCommand, HelpListsTheCommands) {
  rig.app().params.expandTabsConsole = 0;  // the TABs as the text has them
  EXPECT_EQ(Run("HELP"),
            "Available commands:\r\n\r\n\tCHDIR pn\tchange working directory\r\n\tDIR pn\t\tlist files in directory\r\n"
            "\tDIRW pn\t\tlist files in directory, wide\r\n\tDRIVE d:\tlogin new drive\r\n"
            "\tERASE pn\terase file(s) [alias: ERA,DEL]\r\n\tHELP \t\tprint available commands\r\n"
            "\tLIST pn\t\tlist file to printer\r\n\tMKDIR pn\tmake new directory\r\n"
            "\tRENAME old new\trename file [alias: REN]\r\n\tRMDIR pn\tremove directory\r\n"
            "\tSIZE pn   \tdisplay size of files(s)\r\n\tSPACE d:\tdisplay space remaining on disk\r\n"
            "\tTIME\t\tdisplay current date & time\r\n\tTYPE pn  \ttype file to console\r\n\r\n"
            "d: = drive name, pn = pathname\r\n");
}

// What a remote caller may type in the answer role: nothing reaches past the
// drives.
TEST_F(SystemCommand, NoCommandReachesOutsideTheDrives) {
  const std::filesystem::path outside = Dir().parent_path() / "OUTSIDE";
  dostest::Write(outside / "SECRET.TXT", "secret words");
  std::filesystem::create_directory_symlink(outside, Dir() / "LINKDIR");
  std::filesystem::create_symlink(outside / "SECRET.TXT", Dir() / "LINK.TXT");
  const char* attempts[] = {
      "TYPE ..\\OUTSIDE\\SECRET.TXT", "TYPE \\..\\OUTSIDE\\SECRET.TXT", "TYPE ../OUTSIDE/SECRET.TXT",
      "TYPE /etc/passwd",             "TYPE LINK.TXT",                  "TYPE LINKDIR\\SECRET.TXT",
      "LIST ..\\OUTSIDE\\SECRET.TXT", "DIR ..\\OUTSIDE\\*.*",           "DIR LINKDIR\\",
      "DIR /",                        "SIZE ..\\OUTSIDE\\*.*",          "DIRW C:",
      "CD ..",                        "CD LINKDIR",                     "CD /tmp",
      "DEL ..\\OUTSIDE\\*.*",         "ERASE LINKDIR\\SECRET.TXT",      "MKDIR ..\\OUTSIDE\\NEW",
      "RMDIR ..\\OUTSIDE",            "REN ..\\OUTSIDE\\SECRET.TXT X",  "TYPE 1:SECRET.TXT",
      "DRIVE Z",                      "TYPE Z:SECRET.TXT",
  };
  for (const char* line : attempts) {
    SCOPED_TRACE(line);
    const std::string shown = Run(line);
    EXPECT_THAT(shown, Not(HasSubstr("secret")));
    EXPECT_THAT(shown, Not(HasSubstr("SECRET")));
  }
  EXPECT_EQ(dostest::Read(outside / "SECRET.TXT"), "secret words");
  EXPECT_FALSE(std::filesystem::exists(outside / "NEW"));
  EXPECT_EQ(rig.dos().GetCurrentDirectory(0), "");
  EXPECT_EQ(rig.dos().CurrentDrive(), 0);
}

}  // namespace

namespace {

TEST_F(SystemCommand, DirShowsALongNameAfterTheColumnsOfItsAlias) {
  File(Dir() / "my-report-2026.final.tar.gz", 12);
  File(Dir() / "PLAIN.TXT", 3);
  File(Dir() / "lower.txt", 4);
  EXPECT_EQ(Run("DIR"),
            "LOWER.TXT           4   3-05-86   2:07p\r\n"
            "MY-REP~1.GZ        12   3-05-86   2:07p  my-report-2026.final.tar.gz\r\n"
            "PLAIN.TXT           3   3-05-86   2:07p\r\n\r\n");
  EXPECT_EQ(Run("DIR *.gz"), "MY-REP~1.GZ        12   3-05-86   2:07p  my-report-2026.final.tar.gz\r\n\r\n");
  EXPECT_EQ(Run("DIR \"*.tar.gz\""), "MY-REP~1.GZ        12   3-05-86   2:07p  my-report-2026.final.tar.gz\r\n\r\n");
  EXPECT_EQ(Run("DIRW"), "LOWER.TXT      my-report-2026.final.tar.gz   PLAIN.TXT      \r\n");
  EXPECT_THAT(Run("SIZE *.GZ"), HasSubstr("MY-REP~1.GZ        1K     0m  37s     0m   9s  my-report-2026.final.tar.gz\r\n"));
}

TEST_F(SystemCommand, QuotedNamesReachLongNamedFilesByTypeEraseAndRename) {
  dostest::Write(Dir() / "Read Me.txt", "hello\n");
  dostest::Write(Dir() / "Other Name.txt", "other");
  EXPECT_EQ(Run("TYPE \"read me.txt\""), "hello\r\n\r\n");
  EXPECT_EQ(Run("TYPE README~1.TXT"), "hello\r\n\r\n") << "the alias reaches it too";
  EXPECT_EQ(Run("REN \"Read Me.txt\" \"Read Me First.txt\""), "");
  EXPECT_TRUE(std::filesystem::exists(Dir() / "Read Me First.txt"));
  EXPECT_EQ(Run("REN \"Read Me First.txt\" \"other name.TXT\""), "Filename conflict\r\n");
  EXPECT_EQ(Run("ERA \"Read Me First.txt\""), "");
  EXPECT_FALSE(std::filesystem::exists(Dir() / "Read Me First.txt"));
  EXPECT_TRUE(std::filesystem::exists(Dir() / "Other Name.txt"));
  EXPECT_EQ(Run("TYPE \"Read Me First.txt\""), "No such file(s)\r\n");
}

TEST_F(SystemCommand, ACallerCannotReachZarnsFilesByALongNameEither) {
  dostest::Write(Dir() / "ansi.tio", "module");
  dostest::Write(Dir() / "Long Junk.txt", "j");
  rig.app().state.callersCommand = true;
  EXPECT_EQ(Run("ERA \"ANSI.tio\""), "Protected File - skipped ANSI.TIO\r\n");
  EXPECT_EQ(Run("REN \"Long Junk.txt\" \"vt52.Tio\""), "Protected File - skipped vt52.Tio\r\n");
  EXPECT_EQ(dostest::Read(Dir() / "ansi.tio"), "module");
  EXPECT_TRUE(std::filesystem::exists(Dir() / "Long Junk.txt"));
}

}  // namespace
