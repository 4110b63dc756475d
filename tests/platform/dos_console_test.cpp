// The console, printer and auxiliary devices of the DOS stand-in, its memory
// pool, date and time, and termination.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "tests/fakes/rig.h"
#include "tests/platform/dos_test_util.h"

namespace {

TEST(DosConsole, BufferedInputEditsWithBackspaceAndEndsAtCr) {
  fakes::Rig rig;
  rig.Keys("ab\bc\r");
  std::array<std::uint8_t, 20> buffer{};
  buffer[0] = 10;
  rig.dos().BufferedInput(buffer);
  EXPECT_EQ(buffer[1], 2);
  EXPECT_EQ(buffer[2], 'a');
  EXPECT_EQ(buffer[3], 'c');
  EXPECT_EQ(buffer[4], '\r');
  EXPECT_EQ(rig.screen(), "ab\b \bc\r");
}

TEST(DosConsole, BufferedInputTakesOnlyCrOnceFullAndShowsControlCharacters) {
  fakes::Rig rig;
  rig.Keys("\x1a" "bcd\r");
  std::array<std::uint8_t, 8> buffer{};
  buffer[0] = 4;  // three characters and the CR
  rig.dos().BufferedInput(buffer);
  EXPECT_EQ(buffer[1], 3);
  EXPECT_EQ(buffer[2], 0x1A) << "Ctrl-Z is stored as typed";
  EXPECT_EQ(buffer[4], 'c');
  EXPECT_EQ(buffer[5], '\r');
  EXPECT_EQ(rig.screen(), "^Zbc\a\r");
}

TEST(DosConsole, KeyInputWaitsOnTheClockUntilAKeyComes) {
  fakes::Rig rig;
  rig.clock().After(platform::Seconds(5), [&] { rig.Keys("k"); });
  EXPECT_EQ(rig.dos().ReadKeyEcho(), 'k');
  EXPECT_GE(rig.clock().Now(), platform::Seconds(5).iterations);
  EXPECT_EQ(rig.screen(), "k");
  EXPECT_EQ(rig.dos().DirectConsoleInput(), std::nullopt) << "06h never waits";
  EXPECT_FALSE(rig.dos().ConsoleStatus());
}

TEST(DosConsole, OutputGoesToTheHostTerminalAndDevicesToTheirSinks) {
  fakes::Rig rig;
  std::string printed;
  std::string punched;
  rig.dos().SetPrinter(std::make_unique<dostest::CaptureSink>(printed));
  rig.dos().SetAuxiliary(std::make_unique<dostest::CaptureSink>(punched), nullptr);
  rig.dos().DisplayChar('A');
  rig.dos().DirectConsoleOutput(0xDB);
  rig.dos().PrinterOut('P');
  rig.dos().AuxOut('X');
  EXPECT_EQ(rig.screen(), "A\xDB");
  EXPECT_EQ(printed, "P");
  EXPECT_EQ(punched, "X");
  EXPECT_EQ(rig.dos().AuxIn(), std::nullopt);
}

TEST(DosMemory, TheDefaultPoolHoldsBothLargeBuffers) {
  fakes::Rig rig;
  constexpr std::uint16_t kLargeBuffer = 65520 / 16;
  const platform::dos::Allocation first = rig.dos().Allocate(kLargeBuffer);
  const platform::dos::Allocation second = rig.dos().Allocate(kLargeBuffer);
  ASSERT_TRUE(first.ok);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(first.block.size(), 65520u);
  EXPECT_EQ(second.segment, first.segment + kLargeBuffer);
  first.block[65519] = 1;
  second.block[0] = 2;
  EXPECT_EQ(first.block[65519], 1) << "blocks do not overlap";
  const platform::dos::Allocation third = rig.dos().Allocate(kLargeBuffer);
  EXPECT_FALSE(third.ok);
  EXPECT_EQ(third.largestParagraphs, 0x2000 - 2 * kLargeBuffer);
}

TEST(DosMemory, ASmallPoolReportsItsLargestBlock) {
  fakes::Rig rig{fakes::RigOptions{.memoryParagraphs = 0x1000}};
  const platform::dos::Allocation refused = rig.dos().Allocate(0x1FFF);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.largestParagraphs, 0x1000);
  EXPECT_TRUE(rig.dos().Allocate(0x1000).ok);
}

TEST(DosClock, DateAndTimeComeFromTheWallClock) {
  fakes::Rig rig;
  std::tm local{};
  local.tm_year = 1986 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 14;
  local.tm_min = 7;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(420);
  rig.dos().SetWallClock([at] { return at; });
  const platform::dos::Date date = rig.dos().GetDate();
  const platform::dos::Time time = rig.dos().GetTime();
  EXPECT_EQ(date.year, 1986);
  EXPECT_EQ(date.month, 3);
  EXPECT_EQ(date.day, 5);
  EXPECT_EQ(date.weekday, 3) << "a Wednesday";
  EXPECT_EQ(time.hour, 14);
  EXPECT_EQ(time.minute, 7);
  EXPECT_EQ(time.second, 9);
  EXPECT_EQ(time.hundredths, 42);
}

TEST(DosTerminate, ThrowsWithTheExitCode) {
  fakes::Rig rig;
  try {
    rig.dos().Terminate(3);
    FAIL();
  } catch (const platform::dos::ProgramTerminated& end) {
    EXPECT_EQ(end.exitCode, 3);
  }
}

}  // namespace
