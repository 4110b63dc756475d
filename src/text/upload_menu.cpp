// The Text File Upload menu: the pacing settings and the upload itself.
#include <string>

#include "core/console.h"
#include "core/texts.h"
#include "formats/formats.h"
#include "serial/serial.h"
#include "text/upload.h"

namespace text {
namespace {

constexpr std::string_view kMenuTemplate =
    "{TEXT FILE UPLOAD MENU}\r\n\r\n\tU - Upload Text File\r\n\r\n\tD - Interchar. Delay    = XXX milliseconds (.001)\r\n"
    "\tE - Await Char. Echo    = XXX\r\n\r\n\tL - End of Line Delay   = XXX deciseconds (.1)\r\n"
    "\tH - CR/LF Handshaking   = XXX\r\n\tT - Turnaround Char.    = XXH = NN\r\n\tG - Garbage Char. Count = XXX\r\n\r\n"
    "\tS - Strip Control Chars = XXX\r\n\tQ - Expand Tabs         = XXX\r\n\r\n\tX - Exit to Main Menu\r\n\r\n"
    "{Enter Option (? for help):} ";
constexpr std::uint8_t kUploadHelpTopic = 3;
constexpr std::uint8_t kLineMaximum = 80;
constexpr std::uint16_t kLargestSetting = 255;

std::size_t ValueAt(std::string_view menu, std::string_view label) {
  return menu.find("= ", menu.find(label)) + 2;
}

void PrintMenu(core::App& app) {
  const settings::ParameterBlock& p = app.params;
  std::string menu(kMenuTemplate);
  formats::FillDecimal3(menu, ValueAt(menu, "Interchar. Delay"), p.interCharDelayMs);
  formats::FillOnOff(app.params.displayWords, menu, ValueAt(menu, "Await Char. Echo"), p.waitForEcho);
  formats::FillDecimal3(menu, ValueAt(menu, "End of Line Delay"), p.endOfLineDelay);
  formats::FillOnOff(app.params.displayWords, menu, ValueAt(menu, "CR/LF Handshaking"), p.endOfLineHandshake);
  const std::size_t at = formats::FillHexByte(menu, ValueAt(menu, "Turnaround Char."), p.turnaroundChar);
  formats::FillCharDisplay(menu, at + 4, p.turnaroundChar);  // after "H = "
  formats::FillDecimal3(menu, ValueAt(menu, "Garbage Char. Count"), p.garbageCount);
  formats::FillOnOff(app.params.displayWords, menu, ValueAt(menu, "Strip Control Chars"), p.stripControl);
  formats::FillOnOff(app.params.displayWords, menu, ValueAt(menu, "Expand Tabs"), p.expandTabsUpload);
  core::PrintText(app, menu);
}

void ReportIllegalValue(core::App& app) {
  core::PrintTextPause(app, core::kIllegalValueLine);
}

void EnterNumber(core::App& app, std::uint8_t& setting) {
  core::PrintText(app, core::kEnterNewValue);
  app.inputLine.maximum = kLineMaximum;
  if (core::ReadLine(app, app.inputLine) == 0) return;
  const std::optional<std::uint16_t> value = formats::ParseNumber(app.inputLine.View());
  if (!value || *value > kLargestSetting) {
    ReportIllegalValue(app);
    return;
  }
  setting = static_cast<std::uint8_t>(*value);
}

void Toggle(std::uint8_t& setting) { setting = setting == 0 ? 1 : 0; }

}  // namespace

core::Mode UploadMenu(core::App& app) {
  core::ShowStatusScreen(app);
  PrintMenu(app);
  settings::ParameterBlock& p = app.params;
  for (;;) {
    const std::uint8_t key = core::GetMenuKey(app, "?UDLGTEHSQX");
    switch (key) {
      case '?':
        if (app.hooks.showMenuHelp) app.hooks.showMenuHelp(kUploadHelpTopic);
        break;
      case 'U':
        app.workFile.drive() = kNoFileName;
        return UploadTextFile(app);
      case 'D': EnterNumber(app, p.interCharDelayMs); break;
      case 'L': EnterNumber(app, p.endOfLineDelay); break;
      case 'G': EnterNumber(app, p.garbageCount); break;
      case 'T': {
        const core::CharValue answer = core::AskCharValue(app);
        if (answer.ok) {
          p.turnaroundChar = answer.value;
        } else {
          ReportIllegalValue(app);
        }
        break;
      }
      case 'E': Toggle(p.waitForEcho); break;
      case 'H': Toggle(p.endOfLineHandshake); break;
      case 'S': Toggle(p.stripControl); break;
      case 'Q': Toggle(p.expandTabsUpload); break;
      case 'X': return core::Mode::MainMenu;
    }
    return core::Mode::UploadMenu;
  }
}

}  // namespace text
