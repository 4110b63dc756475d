// The parameter, options and timing constants menus. They keep no state: each
// key acts on the working record at once and the screen is drawn again from it.
#include "settings/menus.h"

#include <optional>
#include <string>
#include <string_view>

#include "core/console.h"
#include "core/texts.h"
#include "formats/formats.h"
#include "serial/serial.h"
#include "settings/line_speed.h"

namespace settings {
namespace {

using core::App;
using core::Mode;

constexpr std::string_view kParameterMenuTemplate =
    "{PARAMETER MENU}\r\n"
    "\r\n"
    "\tB - Baud Rate           = XXXXX\r\n"
    "\tD - Data Bits           = X\r\n"
    "\tP - Parity              = XXXX\r\n"
    "\tS - Stop Bits           = X\r\n"
    "\r\n"
    "\tR - Role (ANS/ORG)      = XXX\r\n"
    "\tM - Mode (Duplex)       = XXXX\r\n"
    "\r\n"
    "\tN - Phone Number        = XXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\r\n"
    "\tI - Modem Init String   = XXXXXXXXXXXXXXXXXXXX\r\n"
    "\tH - Dial Prefix         = XXXXXXXXXX\r\n"
    "\r\n"
    "\tX - Exit to main menu\r\n"
    "\r\n"
    "{Enter option (? for help):} ";

constexpr std::string_view kOptionsMenuTemplate =
    "{OPTIONS MENU}\r\n"
    "\r\n"
    "\tE - Escape Trigger Char = XXH = NN\r\n"
    "\tM - Macro Trigger Char  = XXH = NN\r\n"
    "\tB - Break Trigger Char  = XXH = NN\r\n"
    "\tK - Command Trigger Char= XXH = NN\r\n"
    "\tR - Remote Trigger Char = XXH = NN\r\n"
    "\r\n"
    "\tC - Caps Lock           = XXX\r\n"
    "\tL - Auto LF after CR    = XXX\r\n"
    "\tD - Direct Connect Mode = XXX\r\n"
    "\tQ - Expand Tabs to CON  = XXX\r\n"
    "\r\n"
    "\tX - Exit to Main Menu\r\n"
    "\r\n"
    "{Enter option (? for help):} ";

constexpr std::string_view kTimingMenuTemplate =
    "{TIMING CONSTANTS MENU}\r\n"
    "\r\n"
    "\tB - Break Duration      = XXXXX msec\r\n"
    "\r\n"
    "\tD - Dial Timeout        = XXX sec\r\n"
    "\r\n"
    "\tM - Millisecond Const.  = XXXXX\r\n"
    "\r\n"
    "\tX - Exit to main menu\r\n"
    "\r\n"
    "{Enter option (? for help):} ";

constexpr std::string_view kPhoneNumberPrompt = "Enter new phone number: ";
constexpr std::string_view kInitStringPrompt = "Enter initialization string: ";
constexpr std::string_view kDialHeaderPrompt = "Enter dial header string: ";
constexpr std::string_view kStartTest = "Hit <CR> to start 10 second test";
constexpr std::string_view kEndOfTest = "End of test - type <CR> to continue";

constexpr std::uint8_t kLineMaximum = 80;
constexpr unsigned kTestMilliseconds = 10000;

// The value of a template line starts right after its label.
constexpr std::size_t ValueAt(std::string_view tmpl, std::string_view label) {
  return tmpl.find(label) + label.size();
}
constexpr bool RunAt(std::string_view tmpl, std::size_t at, std::string_view run) {
  return tmpl.substr(at, run.size()) == run;
}

constexpr std::size_t kBaudAt = ValueAt(kParameterMenuTemplate, "B - Baud Rate           = ");
constexpr std::size_t kDataBitsAt = ValueAt(kParameterMenuTemplate, "D - Data Bits           = ");
constexpr std::size_t kParityAt = ValueAt(kParameterMenuTemplate, "P - Parity              = ");
constexpr std::size_t kStopBitsAt = ValueAt(kParameterMenuTemplate, "S - Stop Bits           = ");
constexpr std::size_t kRoleAt = ValueAt(kParameterMenuTemplate, "R - Role (ANS/ORG)      = ");
constexpr std::size_t kDuplexAt = ValueAt(kParameterMenuTemplate, "M - Mode (Duplex)       = ");
constexpr std::size_t kPhoneAt = ValueAt(kParameterMenuTemplate, "N - Phone Number        = ");
constexpr std::size_t kInitAt = ValueAt(kParameterMenuTemplate, "I - Modem Init String   = ");
constexpr std::size_t kPrefixAt = ValueAt(kParameterMenuTemplate, "H - Dial Prefix         = ");
static_assert(RunAt(kParameterMenuTemplate, kBaudAt, "XXXXX\r"));
constexpr std::size_t kSpeedPlaces = 5;
static_assert(RunAt(kParameterMenuTemplate, kDataBitsAt, "X\r"));
static_assert(RunAt(kParameterMenuTemplate, kParityAt, "XXXX\r"));
static_assert(RunAt(kParameterMenuTemplate, kStopBitsAt, "X\r"));
static_assert(RunAt(kParameterMenuTemplate, kRoleAt, "XXX\r"));
static_assert(RunAt(kParameterMenuTemplate, kDuplexAt, "XXXX\r"));
static_assert(RunAt(kParameterMenuTemplate, kPhoneAt, std::string_view("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\r")));
static_assert(RunAt(kParameterMenuTemplate, kInitAt, "XXXXXXXXXXXXXXXXXXXX\r"));
static_assert(RunAt(kParameterMenuTemplate, kPrefixAt, "XXXXXXXXXX\r"));

constexpr std::size_t kEscapeAt = ValueAt(kOptionsMenuTemplate, "E - Escape Trigger Char = ");
constexpr std::size_t kMacroAt = ValueAt(kOptionsMenuTemplate, "M - Macro Trigger Char  = ");
constexpr std::size_t kBreakAt = ValueAt(kOptionsMenuTemplate, "B - Break Trigger Char  = ");
constexpr std::size_t kCommandAt = ValueAt(kOptionsMenuTemplate, "K - Command Trigger Char= ");
constexpr std::size_t kRemoteAt = ValueAt(kOptionsMenuTemplate, "R - Remote Trigger Char = ");
constexpr std::size_t kCapsAt = ValueAt(kOptionsMenuTemplate, "C - Caps Lock           = ");
constexpr std::size_t kAutoLfAt = ValueAt(kOptionsMenuTemplate, "L - Auto LF after CR    = ");
constexpr std::size_t kDirectAt = ValueAt(kOptionsMenuTemplate, "D - Direct Connect Mode = ");
constexpr std::size_t kTabsAt = ValueAt(kOptionsMenuTemplate, "Q - Expand Tabs to CON  = ");
// "XXH = NN": the hex digits, then the character from the sixth place on.
constexpr std::size_t kCharShownOffset = 6;
static_assert(RunAt(kOptionsMenuTemplate, kEscapeAt, "XXH = NN\r"));
static_assert(RunAt(kOptionsMenuTemplate, kMacroAt, "XXH = NN\r"));
static_assert(RunAt(kOptionsMenuTemplate, kBreakAt, "XXH = NN\r"));
static_assert(RunAt(kOptionsMenuTemplate, kCommandAt, "XXH = NN\r"));
static_assert(RunAt(kOptionsMenuTemplate, kRemoteAt, "XXH = NN\r"));
static_assert(RunAt(kOptionsMenuTemplate, kCapsAt, "XXX\r"));
static_assert(RunAt(kOptionsMenuTemplate, kAutoLfAt, "XXX\r"));
static_assert(RunAt(kOptionsMenuTemplate, kDirectAt, "XXX\r"));
static_assert(RunAt(kOptionsMenuTemplate, kTabsAt, "XXX\r"));

constexpr std::size_t kBreakDurationAt = ValueAt(kTimingMenuTemplate, "B - Break Duration      = ");
constexpr std::size_t kDialTimeoutAt = ValueAt(kTimingMenuTemplate, "D - Dial Timeout        = ");
constexpr std::size_t kLoopConstantAt = ValueAt(kTimingMenuTemplate, "M - Millisecond Const.  = ");
static_assert(RunAt(kTimingMenuTemplate, kBreakDurationAt, "XXXXX msec\r"));
static_assert(RunAt(kTimingMenuTemplate, kDialTimeoutAt, "XXX sec\r"));
static_assert(RunAt(kTimingMenuTemplate, kLoopConstantAt, "XXXXX\r"));

// Reads keys until one the menu knows ("?", "X" or one of `keys`), ringing
// the bell for any other without drawing the menu again.
std::uint8_t ReadMenuKey(App& app, std::string_view keys) {
  for (;;) {
    const std::uint8_t key = core::ToUpper(core::GetKey(app));
    if (key == '?' || key == 'X' || keys.find(static_cast<char>(key)) != std::string_view::npos) return key;
    core::PutChar(app, core::kBell);
  }
}

void ShowHelp(App& app, std::uint8_t menuCode) {
  if (app.hooks.showMenuHelp) app.hooks.showMenuHelp(menuCode);
}

// The number form: an empty line keeps the field, a malformed number is
// refused. Answers the number when there is one to store.
std::optional<std::uint16_t> AskNumber(App& app) {
  core::NewLine(app);
  core::PrintText(app, core::kEnterNewValueHere);
  app.inputLine.maximum = kLineMaximum;
  if (core::ReadLine(app, app.inputLine) == 0) return std::nullopt;
  const std::optional<std::uint16_t> number = formats::ParseNumber(app.inputLine.View());
  if (!number) core::PrintTextPause(app, core::kIllegalValue);
  return number;
}

// The number form for a line speed, which may pass 16 bits.
std::optional<std::uint32_t> AskSpeed(App& app) {
  core::NewLine(app);
  core::PrintText(app, core::kEnterNewValueHere);
  app.inputLine.maximum = kLineMaximum;
  if (core::ReadLine(app, app.inputLine) == 0) return std::nullopt;
  const std::optional<std::uint32_t> number = formats::ParseSpeed(app.inputLine.View());
  if (!number) core::PrintTextPause(app, core::kIllegalValue);
  return number;
}

// The character form: an empty answer gives 0, which disables a trigger.
void AskCharacter(App& app, std::uint8_t& field) {
  const core::CharValue answer = core::AskCharValue(app);
  if (!answer.ok) {
    core::PrintTextPause(app, core::kIllegalValue);
    return;
  }
  field = answer.value;
}

// The text form: the setters' blank fill, cut to the field's width.
template <std::size_t N>
void AskText(App& app, std::string_view prompt, std::array<char, N>& field, std::size_t width) {
  core::NewLine(app);
  core::PrintText(app, prompt);
  app.inputLine.maximum = kLineMaximum;
  if (core::ReadLine(app, app.inputLine) == 0) return;
  SetTextField(field, width, app.inputLine.View());
}

void Toggle(std::uint8_t& field) { field = static_cast<std::uint8_t>((field + 1) % 2); }

void WaitForCarriageReturn(App& app) {
  while (core::GetKeyEcho(app) != core::kCarriageReturn) {
  }
}

// The user times this against a clock to calibrate the millisecond constant;
// the program computes nothing from it.
void TenSecondTest(App& app) {
  core::PrintText(app, kStartTest);
  WaitForCarriageReturn(app);
  serial::DelayMs(app, kTestMilliseconds);
  core::NewLine(app);
  core::PutChar(app, core::kBell);
  core::PrintText(app, kEndOfTest);
  WaitForCarriageReturn(app);
}

// Five places as always; a speed of six or seven digits, which ends its
// line, takes the room it needs there.
void FillSpeed(std::string& menu, std::size_t at, std::uint32_t speed) {
  if (speed <= 99999) {
    formats::FillDecimal5(menu, at, static_cast<std::uint16_t>(speed));
    return;
  }
  menu.replace(at, kSpeedPlaces, std::to_string(speed));
}

void PrintParameterMenu(App& app) {
  const ParameterBlock& p = app.params;
  std::string menu(kParameterMenuTemplate);
  menu[kDataBitsAt] = static_cast<char>('7' + p.dataBitsCode);
  formats::FillParity(app.params.displayWords, menu, kParityAt, p.parityCode);
  menu[kStopBitsAt] = static_cast<char>('1' + p.stopBitsCode);
  formats::FillRole(app.params.displayWords, menu, kRoleAt, p.role);
  formats::FillDuplex(app.params.displayWords, menu, kDuplexAt, p.duplex);
  // A caller's commands may have set these.
  using formats::DisplaySafe;
  formats::FillTemplate(menu, kPhoneAt, DisplaySafe(TextField(p.phoneNumber)), kPhoneNumberWidth);
  formats::FillTemplate(menu, kInitAt, DisplaySafe(TextField(p.modemInitString)), kModemInitWidth);
  formats::FillTemplate(menu, kPrefixAt, DisplaySafe(TextField(p.dialPrefix)), kDialPrefixWidth);
  FillSpeed(menu, kBaudAt, settings::BaudRate(p));  // last: a fast speed widens its line
  core::PrintText(app, menu);
}

void FillTrigger(std::string& menu, std::size_t at, std::uint8_t c) {
  formats::FillHexByte(menu, at, c);
  formats::FillCharDisplay(menu, at + kCharShownOffset, c);
}

void PrintOptionsMenu(App& app) {
  const ParameterBlock& p = app.params;
  std::string menu(kOptionsMenuTemplate);
  FillTrigger(menu, kEscapeAt, p.escapeTrigger);
  FillTrigger(menu, kMacroAt, p.macroTrigger);
  FillTrigger(menu, kBreakAt, p.breakTrigger);
  FillTrigger(menu, kCommandAt, p.commandTrigger);
  FillTrigger(menu, kRemoteAt, p.remoteTrigger);
  formats::FillOnOff(app.params.displayWords, menu, kCapsAt, p.capsLock);
  formats::FillOnOff(app.params.displayWords, menu, kAutoLfAt, p.autoLineFeed);
  formats::FillOnOff(app.params.displayWords, menu, kDirectAt, p.directConnect);
  formats::FillOnOff(app.params.displayWords, menu, kTabsAt, p.expandTabsConsole);
  core::PrintText(app, menu);
}

void PrintTimingMenu(App& app) {
  const ParameterBlock& p = app.params;
  std::string menu(kTimingMenuTemplate);
  formats::FillDecimal5(menu, kBreakDurationAt, p.breakDurationMs.Get());
  formats::FillDecimal3(menu, kDialTimeoutAt, p.dialTimeoutSec);
  formats::FillDecimal5(menu, kLoopConstantAt, p.msLoopConstant.Get());
  core::PrintText(app, menu);
}

}  // namespace

Mode ParameterMenu(App& app) {
  ParameterBlock& p = app.params;
  for (;;) {
    core::ShowStatusScreen(app);
    PrintParameterMenu(app);
    const std::uint8_t key = ReadMenuKey(app, "BDPSRMNIH");
    if (key == '?') {
      ShowHelp(app, kParameterMenuHelp);
      continue;
    }
    core::PutChar(app, key);
    switch (key) {
      case 'X':
        return Mode::MainMenu;
      case 'B':
        if (const std::optional<std::uint32_t> baud = AskSpeed(app)) {
          // The driver refuses a speed that is none or that the line cannot
          // run at, and leaves the UART and the line alone.
          if (serial::SetBaudRate(app, *baud)) {
            (void)settings::SetBaudRateField(p, *baud);
          } else {
            core::PrintTextPause(app, core::kIllegalValue);
          }
        }
        break;
      case 'D':
        Toggle(p.dataBitsCode);
        serial::SetDataBits(app, p.dataBitsCode);
        break;
      case 'P':
        p.parityCode = static_cast<std::uint8_t>(p.parityCode >= 2 ? 0 : p.parityCode + 1);
        serial::SetParity(app, p.parityCode);
        break;
      case 'S':
        Toggle(p.stopBitsCode);
        serial::SetStopBits(app, p.stopBitsCode);
        break;
      case 'R':
        Toggle(p.role);
        break;
      case 'M':
        Toggle(p.duplex);
        break;
      case 'N':
        AskText(app, kPhoneNumberPrompt, p.phoneNumber, kPhoneNumberWidth);
        break;
      case 'I':
        AskText(app, kInitStringPrompt, p.modemInitString, kModemInitWidth);
        break;
      case 'H':
        AskText(app, kDialHeaderPrompt, p.dialPrefix, kDialPrefixWidth);
        break;
    }
  }
}

Mode OptionsMenu(App& app) {
  ParameterBlock& p = app.params;
  for (;;) {
    core::ShowStatusScreen(app);
    PrintOptionsMenu(app);
    const std::uint8_t key = ReadMenuKey(app, "EMBKRCLDQ");
    if (key == '?') {
      ShowHelp(app, kOptionsMenuHelp);
      continue;
    }
    core::PutChar(app, key);
    switch (key) {
      case 'X':
        return Mode::MainMenu;
      case 'E':
        AskCharacter(app, p.escapeTrigger);
        break;
      case 'M':
        AskCharacter(app, p.macroTrigger);
        break;
      case 'B':
        AskCharacter(app, p.breakTrigger);
        break;
      case 'K':
        AskCharacter(app, p.commandTrigger);
        break;
      case 'R':
        AskCharacter(app, p.remoteTrigger);
        break;
      case 'C':
        Toggle(p.capsLock);
        break;
      case 'L':
        Toggle(p.autoLineFeed);
        break;
      case 'D':
        Toggle(p.directConnect);
        break;
      case 'Q':
        Toggle(p.expandTabsConsole);
        break;
    }
  }
}

Mode TimingMenu(App& app) {
  ParameterBlock& p = app.params;
  for (;;) {
    core::ShowStatusScreen(app);
    PrintTimingMenu(app);
    const std::uint8_t key = ReadMenuKey(app, "BDM");
    if (key == '?') {
      ShowHelp(app, kTimingMenuHelp);
      continue;
    }
    if (key == 'X') return Mode::MainMenu;  // this menu does not echo its X
    core::PutChar(app, key);
    const std::optional<std::uint16_t> number = AskNumber(app);
    if (!number) continue;
    switch (key) {
      case 'B':
        p.breakDurationMs.Set(*number);
        break;
      case 'D':
        p.dialTimeoutSec = static_cast<std::uint8_t>(*number);  // the low 8 bits, unchecked
        break;
      case 'M':
        // Any number: a faster machine needs more than 200 loops, and the
        // test shows at once what the new constant makes of a second.
        p.msLoopConstant.Set(*number);
        TenSecondTest(app);
        break;
    }
  }
}

}  // namespace settings
