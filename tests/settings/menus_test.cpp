#include "settings/menus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/modes.h"
#include "serial/serial.h"
#include "settings/line_speed.h"
#include "tests/fakes/rig.h"
#include "tests/fakes/status_screen.h"

namespace {

using core::Mode;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

// A rig with the port open and TABs shown as they are.
struct MenuRig {
  MenuRig() {
    rig.OpenPort();
    // The menus head their screens with the status screen.
    fakes::UseStandInStatusScreen(rig.app());
    rig.app().params.expandTabsConsole = 0;
    rig.ClearScreen();
  }
  // Runs a menu on the typed keys; answers the mode it returned, or nothing
  // when the keys ran out first.
  std::optional<Mode> Run(const std::function<Mode(core::App&)>& menu, std::string_view keys) {
    rig.Keys(keys);
    std::optional<Mode> next;
    rig.Run([&] { next = menu(rig.app()); });
    return next;
  }
  // What the screen shows after the last time it was cleared.
  [[nodiscard]] std::string LastScreen() const {
    const std::string& all = rig.screen();
    const std::size_t at = all.rfind("\x1b[2J\x1b[1;1H");
    return at == std::string::npos ? all : all.substr(at);
  }
  [[nodiscard]] std::string LastMenu() const {
    const std::string screen = LastScreen();
    return screen.substr(screen.find("Site ID = \r\n\r\n") + 14);
  }
  settings::ParameterBlock& params() { return rig.app().params; }
  fakes::Rig rig;
};

TEST(ParameterMenu, ShowsTheCurrentValuesInItsTemplate) {
  MenuRig m;
  settings::SetTextField(m.params().phoneNumber, settings::kPhoneNumberWidth, "555-1234");
  m.Run(settings::ParameterMenu, "");
  EXPECT_EQ(m.LastMenu(),
            "PARAMETER MENU\r\n"
            "\r\n"
            "\tB - Baud Rate           =   300\r\n"
            "\tD - Data Bits           = 7\r\n"
            "\tP - Parity              = EVEN\r\n"
            "\tS - Stop Bits           = 1\r\n"
            "\r\n"
            "\tR - Role (ANS/ORG)      = ORG\r\n"
            "\tM - Mode (Duplex)       = FULL\r\n"
            "\r\n"
            "\tN - Phone Number        = 555-1234                      \r\n"
            "\tI - Modem Init String   =                     \r\n"
            "\tH - Dial Prefix         =           \r\n"
            "\r\n"
            "\tX - Exit to main menu\r\n"
            "\r\n"
            "Enter option (? for help): ");
}

TEST(ParameterMenu, AFastSpeedTakesTheRoomItNeedsAtTheEndOfItsLine) {
  for (const auto& [speed, shown] : {std::pair{57600U, "57600\r\n"}, {115200U, "115200\r\n"}, {921600U, "921600\r\n"}}) {
    MenuRig m;
    ASSERT_TRUE(settings::SetBaudRateField(m.params(), speed));
    m.Run(settings::ParameterMenu, "");
    EXPECT_THAT(m.LastMenu(), HasSubstr(std::string("\tB - Baud Rate           = ") + shown +
                                        "\tD - Data Bits           = 7\r\n"));
  }
}

TEST(ParameterMenu, XEchoesAndGoesBackToTheMainMenu) {
  MenuRig m;
  EXPECT_EQ(m.Run(settings::ParameterMenu, "x"), Mode::MainMenu);
  EXPECT_THAT(m.rig.screen(), EndsWith("(? for help): X"));
}

TEST(ParameterMenu, UnknownKeysRingTheBellWithoutRedrawing) {
  MenuRig m;
  m.Run(settings::ParameterMenu, "Z1");
  EXPECT_THAT(m.rig.screen(), EndsWith("(? for help): \a\a"));
}

TEST(ParameterMenu, DataBitsToggleAndTheUartFollowsEachChange) {
  MenuRig m;
  const std::uint8_t wordLengthBits = 0x03;
  m.Run(settings::ParameterMenu, "D");
  EXPECT_THAT(m.LastMenu(), HasSubstr("Data Bits           = 8\r\n"));
  EXPECT_EQ(m.rig.uart().lcr() & wordLengthBits, 0x03);
  m.Run(settings::ParameterMenu, "D");
  EXPECT_THAT(m.LastMenu(), HasSubstr("Data Bits           = 7\r\n"));
  EXPECT_EQ(m.rig.uart().lcr() & wordLengthBits, 0x02);
}

TEST(ParameterMenu, ParityCyclesAndStopBitsToggleOnTheUart) {
  MenuRig m;
  const std::uint8_t parityEnable = 0x08;
  const std::uint8_t parityBits = 0x18;  // enable and even
  m.Run(settings::ParameterMenu, "P");  // EVEN -> NONE
  EXPECT_EQ(m.params().parityCode, 0);
  EXPECT_THAT(m.LastMenu(), HasSubstr("Parity              = NONE\r\n"));
  EXPECT_EQ(m.rig.uart().lcr() & parityEnable, 0x00);
  m.Run(settings::ParameterMenu, "P");
  EXPECT_THAT(m.LastMenu(), HasSubstr("Parity              = ODD \r\n"));
  EXPECT_EQ(m.rig.uart().lcr() & parityBits, 0x08);
  m.Run(settings::ParameterMenu, "P");
  EXPECT_THAT(m.LastMenu(), HasSubstr("Parity              = EVEN\r\n"));
  EXPECT_EQ(m.rig.uart().lcr() & parityBits, 0x18);
  m.Run(settings::ParameterMenu, "S");
  EXPECT_THAT(m.LastMenu(), HasSubstr("Stop Bits           = 2\r\n"));
  EXPECT_EQ(m.rig.uart().lcr() & 0x04, 0x04);
}

TEST(ParameterMenu, RoleAndDuplexToggle) {
  MenuRig m;
  m.Run(settings::ParameterMenu, "RM");
  EXPECT_EQ(m.params().role, 1);
  EXPECT_EQ(m.params().duplex, 0);
  EXPECT_THAT(m.LastMenu(), HasSubstr("(ANS/ORG)      = ANS\r\n"));
  EXPECT_THAT(m.LastMenu(), HasSubstr("(Duplex)       = HALF\r\n"));
}

struct BaudCase {
  std::string_view typed;
  std::uint16_t stored;  // the baud rate afterwards
  bool refused;
};

TEST(ParameterMenu, BaudRateTakesANumberTheDriverAccepts) {
  const BaudCase cases[] = {
      {"1200", 1200, false}, {"300H", 768, false},  {"1200X", 300, true}, {"74", 300, true},
      {"38400", 38400, false}, {"38401", 300, true}, {"", 300, false}, {"57600", 57600, false},
      {"76800", 300, true}, {"115200", 1, false},  // 115200 is held as its code 1
  };
  for (const BaudCase& c : cases) {
    SCOPED_TRACE(c.typed);
    MenuRig m;
    m.Run(settings::ParameterMenu, "B" + std::string(c.typed) + "\r");
    EXPECT_EQ(m.params().baudRate.Get(), c.stored);
    EXPECT_EQ(m.rig.uart().divisor(), serial::DivisorFor(settings::DecodeBaudRate(c.stored)));
    EXPECT_THAT(m.rig.screen(), HasSubstr("B\r\nEnter new value: "));
    if (c.refused) {
      EXPECT_THAT(m.rig.screen(), HasSubstr("Illegal Value"));
    } else {
      EXPECT_THAT(m.rig.screen(), Not(HasSubstr("Illegal Value")));
    }
  }
}

TEST(ParameterMenu, ASpeedTheDeviceRefusesIsIllegalAndLeavesTheLineAsItWas) {
  MenuRig m;
  m.rig.peer().fastestSpeed = 57600;
  m.Run(settings::ParameterMenu, "B115200\r");
  EXPECT_THAT(m.rig.screen(), HasSubstr("Illegal Value"));
  EXPECT_EQ(m.params().baudRate.Get(), 300);
  EXPECT_EQ(m.rig.peer().settings().baud, 300U);
}

TEST(ParameterMenu, IllegalValueStaysReadableForTwoSeconds) {
  MenuRig m;
  const std::uint64_t before = m.rig.clock().Now();
  m.Run(settings::ParameterMenu, "B1200X\r");
  EXPECT_GE(m.rig.clock().Now() - before, platform::Seconds(2).iterations);
}

TEST(ParameterMenu, TextFieldsAreBlankFilledAndCutToTheirWidth) {
  MenuRig m;
  const std::string number35 = "12345678901234567890123456789012345";
  m.Run(settings::ParameterMenu, "N" + number35 + "\rIATZ^M\rHATDT\r");
  EXPECT_EQ(std::string(m.params().phoneNumber.data(), 31), number35.substr(0, 30) + std::string(1, '\0'));
  EXPECT_EQ(settings::TextField(m.params().modemInitString), "ATZ^M");
  EXPECT_EQ(std::string(m.params().modemInitString.data(), 20), "ATZ^M" + std::string(1, '\0') + std::string(14, ' '));
  EXPECT_EQ(settings::TextField(m.params().dialPrefix), "ATDT");
  EXPECT_THAT(m.rig.screen(), HasSubstr("N\r\nEnter new phone number: "));
  EXPECT_THAT(m.rig.screen(), HasSubstr("I\r\nEnter initialization string: "));
  EXPECT_THAT(m.rig.screen(), HasSubstr("H\r\nEnter dial header string: "));
  EXPECT_THAT(m.LastMenu(), HasSubstr("Phone Number        = " + number35.substr(0, 30) + "\r\n"));
  EXPECT_THAT(m.LastMenu(), HasSubstr("Modem Init String   = ATZ^M               \r\n"));
}

TEST(ParameterMenu, AnEmptyTextKeepsTheField) {
  MenuRig m;
  settings::SetTextField(m.params().phoneNumber, settings::kPhoneNumberWidth, "5551234");
  m.Run(settings::ParameterMenu, "N\r");
  EXPECT_EQ(settings::TextField(m.params().phoneNumber), "5551234");
}

TEST(ParameterMenu, QuestionMarkAsksTheHelpViewerForMenuOne) {
  MenuRig m;
  std::vector<int> asked;
  m.rig.app().hooks.showMenuHelp = [&](std::uint8_t code) { asked.push_back(code); };
  m.Run(settings::ParameterMenu, "?");
  EXPECT_EQ(asked, std::vector<int>{1});
  // The menu is drawn again afterwards, and "?" itself is not echoed.
  EXPECT_THAT(m.LastMenu(), EndsWith("(? for help): "));
}

TEST(OptionsMenu, ShowsTheTriggersInHexAndAsCharacters) {
  MenuRig m;
  m.params().macroTrigger = 'A';
  m.Run(settings::OptionsMenu, "");
  EXPECT_EQ(m.LastMenu(),
            "OPTIONS MENU\r\n"
            "\r\n"
            "\tE - Escape Trigger Char = 0AH = ^J\r\n"
            "\tM - Macro Trigger Char  = 41H = A \r\n"
            "\tB - Break Trigger Char  = 02H = ^B\r\n"
            "\tK - Command Trigger Char= 0BH = ^K\r\n"
            "\tR - Remote Trigger Char = 12H = ^R\r\n"
            "\r\n"
            "\tC - Caps Lock           = OFF\r\n"
            "\tL - Auto LF after CR    = OFF\r\n"
            "\tD - Direct Connect Mode = OFF\r\n"
            "\tQ - Expand Tabs to CON  = OFF\r\n"
            "\r\n"
            "\tX - Exit to Main Menu\r\n"
            "\r\n"
            "Enter option (? for help): ");
}

struct TriggerCase {
  std::string_view typed;
  std::uint8_t stored;
  std::string_view shown;
};

TEST(OptionsMenu, TriggerAnswersFollowTheCharacterRule) {
  const TriggerCase cases[] = {
      {"", 0x00, "00H = ^@"},     // an empty answer disables the trigger
      {"^Q", 0x11, "11H = ^Q"},   {"27", 0x1B, "1BH = ^["}, {"1BH", 0x1B, "1BH = ^["},
      {"x", 'x', "78H = x "},     {"300", 0x2C, "2CH = , "},
  };
  for (const TriggerCase& c : cases) {
    SCOPED_TRACE(c.typed);
    MenuRig m;
    m.Run(settings::OptionsMenu, "E" + std::string(c.typed) + "\r");
    EXPECT_EQ(m.params().escapeTrigger, c.stored);
    EXPECT_THAT(m.LastMenu(), HasSubstr("Escape Trigger Char = " + std::string(c.shown) + "\r\n"));
    EXPECT_THAT(m.rig.screen(), HasSubstr("E\r\nEnter new ASCII character: "));
  }
}

TEST(OptionsMenu, EachTriggerKeySetsItsOwnField) {
  MenuRig m;
  m.Run(settings::OptionsMenu, "M^A\rB^B\rK^K\rR^R\r");
  EXPECT_EQ(m.params().macroTrigger, 0x01);
  EXPECT_EQ(m.params().breakTrigger, 0x02);
  EXPECT_EQ(m.params().commandTrigger, 0x0B);
  EXPECT_EQ(m.params().remoteTrigger, 0x12);
  EXPECT_EQ(m.params().escapeTrigger, 0x0A);
}

TEST(OptionsMenu, AMalformedNumberKeepsTheTrigger) {
  MenuRig m;
  m.Run(settings::OptionsMenu, "E12Z\r");
  EXPECT_EQ(m.params().escapeTrigger, 0x0A);
  EXPECT_THAT(m.rig.screen(), HasSubstr("Illegal Value"));
}

TEST(OptionsMenu, SwitchesToggle) {
  MenuRig m;
  m.Run(settings::OptionsMenu, "CLDQ");
  EXPECT_EQ(m.params().capsLock, 1);
  EXPECT_EQ(m.params().autoLineFeed, 1);
  EXPECT_EQ(m.params().directConnect, 1);
  EXPECT_EQ(m.params().expandTabsConsole, 1);
  m.Run(settings::OptionsMenu, "cl");
  EXPECT_EQ(m.params().capsLock, 0);
  EXPECT_EQ(m.params().autoLineFeed, 0);
  EXPECT_THAT(m.LastMenu(), HasSubstr("Direct Connect Mode = ON \r\n"));
}

TEST(OptionsMenu, XEchoesAndGoesBack) {
  MenuRig m;
  EXPECT_EQ(m.Run(settings::OptionsMenu, "X"), Mode::MainMenu);
  EXPECT_THAT(m.rig.screen(), EndsWith(": X"));
}

TEST(TimingMenu, ShowsTheConstants) {
  MenuRig m;
  m.Run(settings::TimingMenu, "");
  EXPECT_EQ(m.LastMenu(),
            "TIMING CONSTANTS MENU\r\n"
            "\r\n"
            "\tB - Break Duration      =   150 msec\r\n"
            "\r\n"
            "\tD - Dial Timeout        =  45 sec\r\n"
            "\r\n"
            "\tM - Millisecond Const.  =   200\r\n"
            "\r\n"
            "\tX - Exit to main menu\r\n"
            "\r\n"
            "Enter option (? for help): ");
}

TEST(TimingMenu, XGoesBackWithoutEcho) {
  MenuRig m;
  EXPECT_EQ(m.Run(settings::TimingMenu, "X"), Mode::MainMenu);
  EXPECT_THAT(m.rig.screen(), EndsWith("(? for help): "));
}

TEST(TimingMenu, DialTimeoutKeepsTheLowEightBits) {
  MenuRig m;
  m.Run(settings::TimingMenu, "D300\r");
  EXPECT_EQ(m.params().dialTimeoutSec, 44);
  EXPECT_THAT(m.LastMenu(), HasSubstr("Dial Timeout        =  44 sec\r\n"));
}

TEST(TimingMenu, BreakDurationIsStoredWhole) {
  MenuRig m;
  m.Run(settings::TimingMenu, "B65535\rB\r");
  EXPECT_EQ(m.params().breakDurationMs.Get(), 65535);
  EXPECT_THAT(m.LastMenu(), HasSubstr("Break Duration      = 65535 msec\r\n"));
  m.Run(settings::TimingMenu, "B1200X\r");
  EXPECT_EQ(m.params().breakDurationMs.Get(), 65535);
}

// Any 16-bit number is a constant, 0 and a faster machine's 500 or 2000
// included: the test's 10,000 milliseconds are counted with it (0 counts as
// one loop, so the test still ends) and the field keeps what was typed.
TEST(TimingMenu, TheTenSecondTestRunsTenThousandMillisecondsOfTheNewConstant) {
  struct Case {
    std::string_view constant;
    std::uint64_t loops;  // what the test takes on the platform clock
  };
  const Case cases[] = {{"200", platform::Seconds(10).iterations}, {"400", platform::Seconds(20).iterations},
                        {"100", platform::Seconds(5).iterations},  {"500", platform::Seconds(25).iterations},
                        {"2000", platform::Seconds(100).iterations}, {"0", 10000}};
  for (const Case c : cases) {
    SCOPED_TRACE(c.constant);
    MenuRig m;
    // The run ends as soon as the menu idles once the keys are used up.
    m.rig.clock().SetIdleLimit(platform::Milliseconds(1));
    m.Run(settings::TimingMenu, "M" + std::string(c.constant) + "\rab\r");
    const std::uint64_t testEnded = m.rig.clock().Now();
    EXPECT_GE(testEnded, c.loops);
    EXPECT_LT(testEnded, c.loops + platform::Milliseconds(200).iterations);
    EXPECT_EQ(m.params().msLoopConstant.Get(), std::stoi(std::string(c.constant)));
    EXPECT_THAT(m.rig.screen(), HasSubstr("M\r\nEnter new value: " + std::string(c.constant) +
                                          "\r\nHit <CR> to start 10 second testab\r\r\n"
                                          "\aEnd of test - type <CR> to continue"));
  }
}

// The CR that ends the test comes once it is over: a key that waits while a
// stretched delay runs is read for its ESC.
TEST(TimingMenu, TheNewConstantIsShownAndTheTestEndsOnCarriageReturn) {
  MenuRig m;
  m.rig.clock().SetIdleLimit(platform::Milliseconds(1));
  m.rig.clock().After(platform::Seconds(26), [&] { m.rig.Keys("x\r"); });
  m.Run(settings::TimingMenu, "M500\r\r");
  EXPECT_THAT(m.rig.screen(), HasSubstr("\aEnd of test - type <CR> to continuex\r"));
  EXPECT_THAT(m.LastMenu(), HasSubstr("Millisecond Const.  =   500\r\n"));
}

// What a constant above the exact 200 adds to the test ESC cuts short; the
// first ten seconds always run, as at the exact calibration.
TEST(TimingMenu, EscEndsATestTheConstantHasStretched) {
  MenuRig m;
  m.rig.clock().SetIdleLimit(platform::Milliseconds(1));
  const std::uint64_t start = m.rig.clock().Now();
  m.rig.clock().After(platform::Seconds(30), [&] { m.rig.Keys("\x1b"); });
  m.Run(settings::TimingMenu, "M65535\r\r");  // 65535 loops a millisecond: 55 minutes
  const std::uint64_t took = m.rig.clock().Now() - start;
  EXPECT_GE(took, platform::Seconds(30).iterations);
  EXPECT_LT(took, platform::Seconds(31).iterations);
  EXPECT_THAT(m.rig.screen(), HasSubstr("\aEnd of test - type <CR> to continue"));
  EXPECT_EQ(m.params().msLoopConstant.Get(), 65535);
}

TEST(TimingMenu, NoTestWithoutANewConstant) {
  MenuRig m;
  m.Run(settings::TimingMenu, "M\rM12Q9\r");
  EXPECT_EQ(m.params().msLoopConstant.Get(), 200);
  EXPECT_THAT(m.rig.screen(), Not(HasSubstr("10 second test")));
}

}  // namespace
