// The System Commands menu: prompts, the command lines it builds, the CR wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/system_menu.h"
#include "tests/fakes/rig.h"
#include "tests/platform/dos_test_util.h"

namespace {

using testing::HasSubstr;
using testing::Not;

constexpr std::string_view kStatus = "<status>";

class SystemMenu : public testing::Test {
 protected:
  SystemMenu() {
    rig.app().params.expandTabsConsole = 0;
    rig.app().hooks.showStatusScreen = [this] {
      for (const char c : kStatus) rig.terminal().Output(static_cast<std::uint8_t>(c));
    };
    rig.app().hooks.showMenuHelp = [this](std::uint8_t topic) { helpTopics.push_back(topic); };
  }

  // Runs the menu on the keys given; they must end it with X.
  std::string Run(std::string_view keys) {
    rig.Keys(keys);
    core::Mode mode = core::Mode::Exit;
    EXPECT_FALSE(rig.Run([&] { mode = files::SystemMenu(rig.app()); })) << "the keys ran out";
    EXPECT_EQ(mode, core::Mode::MainMenu);
    return rig.screen();
  }
  static std::string Menu(char drive) {
    return std::string("<status>SYSTEM COMMANDS:\r\n\r\n\tA - Available Disk Space\r\n\tC - Change Directory\r\n"
                       "\tD - Directory of Files on Disk\r\n\tE - Erase file(s) from Disk\r\n"
                       "\tL - Login New Drive, current = ") +
           drive +
           ":\r\n\tP - Print File on list device\r\n\tR - Rename File\r\n\tS - Show Size of File(s)\r\n"
           "\tT - Type File to Console\r\n\r\n\tX - Exit to Main Menu\r\n\r\nEnter Option (or ? for help): ";
  }

  fakes::Rig rig{fakes::RigOptions{.extraDrives = 1}};
  std::vector<std::uint8_t> helpTopics;
};

TEST_F(SystemMenu, TypeAsksForOneFileClearsAndWaitsForCr) {
  rig.WriteFile("NOTE.TXT", "hello\n");
  EXPECT_EQ(Run("tNOTE.TXT\rab\rx"),
            Menu('A') + "T\r\nEnter pathname - no wildcards: NOTE.TXT\r\n" + "<status>hello\r\n\r\n" +
                "\r\nType <CR> to continue: " + Menu('A') + "X");
}

TEST_F(SystemMenu, SpaceAddsTheColonToADriveAnswer) {
  rig.dos().SetCapacity(1, 0);
  for (std::string_view answer : {"B", "b:"}) {
    SCOPED_TRACE(answer);
    rig.ClearScreen();
    const std::string screen = Run("A" + std::string(answer) + "\r\rX");
    EXPECT_THAT(screen, HasSubstr("\r\nEnter drive name (<CR> for current): " + std::string(answer) + "\r\n\r\n" +
                                  "       0 bytes available on disk\r\n"));
  }
}

TEST_F(SystemMenu, LoginChangesTheDriveTheMenuShows) {
  const std::string screen = Run("LB\r\rL\r\rX");
  EXPECT_THAT(screen, HasSubstr("Current drive/directory = B:\r\n"));
  EXPECT_THAT(screen, HasSubstr("current = B:"));
  EXPECT_EQ(rig.dos().CurrentDrive(), 1);
  // An empty answer runs DRIVE alone: the location is shown, nothing changes.
  EXPECT_THAT(screen, HasSubstr("(<CR> for current): \r\n\r\nCurrent drive/directory = B:\r\n"));
}

TEST_F(SystemMenu, ChangeDirectoryOnAnotherDriveKeepsTheCurrentDrive) {
  std::filesystem::create_directories(rig.DriveDir(1) / "SUB");
  const std::string screen = Run("CB:\\SUB\r\rX");
  EXPECT_THAT(screen, HasSubstr("\r\nEnter pathname: B:\\SUB\r\n\r\nCurrent drive/directory = A:\r\n"));
  EXPECT_EQ(rig.dos().GetCurrentDirectory(2), "SUB");
  EXPECT_THAT(screen, Not(HasSubstr("current = B:")));
}

TEST_F(SystemMenu, DirectoryWithNoAnswerListsEveryOrdinaryFileWide) {
  rig.WriteFile("ONE.TXT", "1");
  rig.WriteFile("TWO.DAT", "2");
  const std::string screen = Run("D\r\rX");
  EXPECT_THAT(screen, HasSubstr("\r\nEnter pathname - wildcards ok (<CR> for all): \r\n<status>ONE.TXT        TWO.DAT        \r\n"));
}

TEST_F(SystemMenu, EraseAsksNoQuestion) {
  rig.WriteFile("GONE.BAK", "x");
  rig.WriteFile("KEEP.TXT", "x");
  Run("E*.BAK\r\rX");
  EXPECT_FALSE(rig.FileExists("GONE.BAK"));
  EXPECT_TRUE(rig.FileExists("KEEP.TXT"));
}

TEST_F(SystemMenu, RenameAsksForBothNames) {
  rig.WriteFile("OLD.TXT", "x");
  const std::string screen = Run("ROLD.TXT\rNEW.TXT\r\rX");
  EXPECT_THAT(screen, HasSubstr("\r\nEnter name it currently has:  OLD.TXT\r\n\r\nEnter name you want it to be: NEW.TXT\r\n\r\n"));
  EXPECT_TRUE(rig.FileExists("NEW.TXT"));
}

TEST_F(SystemMenu, SizeAndPrintRunTheirCommands) {
  std::string printed;
  rig.dos().SetPrinter(std::make_unique<dostest::CaptureSink>(printed));
  rig.WriteFile("P.TXT", "print me");
  const std::string screen = Run("SP.TXT\r\rPP.TXT\r\rX");
  EXPECT_THAT(screen, HasSubstr("<status>Filename         Size    300 Baud   1200 Baud\r\n"));
  EXPECT_EQ(printed, "print me\r\n");
}

TEST_F(SystemMenu, OnlyCrBringsTheMenuBackAndUnknownKeysRingTheBell) {
  const std::string screen = Run("L\rxyz\x1b\rQX");
  const std::string afterCommand = "\r\nType <CR> to continue: ";
  const std::size_t wait = screen.find(afterCommand);
  ASSERT_NE(wait, std::string::npos);
  EXPECT_EQ(screen.substr(wait + afterCommand.size()), Menu('A') + "\aX") << "keys before the CR are not echoed";
}

TEST_F(SystemMenu, QuestionMarkShowsTheSystemCommandsHelpTopic) {
  EXPECT_EQ(Run("?X"), Menu('A') + Menu('A') + "X");
  EXPECT_THAT(helpTopics, testing::ElementsAre(9));
}

}  // namespace
