// The main menu, the status screen, hanging up and the exit.
#include <string>

#include "app/program.h"
#include "core/console.h"
#include "core/texts.h"
#include "editor/editor.h"
#include "formats/formats.h"
#include "help/help.h"
#include "serial/serial.h"
#include "settings/parameter_file.h"
#include "terminal/emulation.h"
#include "text/capture.h"

namespace app {

using core::App;
using core::EndProgram;
using core::kBanner;
using core::kBell;
using core::ScreenCommand;
using core::ScreenOp;
using core::Mode;
using core::ToUpper;

namespace {

constexpr std::string_view kStatusTemplate = "XXXXXXX. Bytes Captured = nnnnn/nnnnn. Capture = XXX.  \r\n";
constexpr std::size_t kStatusCountAt = 26;
constexpr std::size_t kStatusSizeAt = 32;
constexpr std::size_t kStatusCaptureAt = 49;
constexpr std::string_view kSiteIdPrefix = "Site ID = ";
constexpr std::string_view kMainMenuTemplate =
    "{MAIN MENU}\r\n\r\n\tG - Go Online           E - Edit File\r\n\tH - Hangup Phone        I - Enter Site ID\r\n"
    "\tL - Load Parameters     S - Save Parameters\r\n\r\n\tZ - Emulated terminal      = nnnnnnnn\r\n\r\n"
    "\t\t{Sub-Menus:}\r\n\r\n\tP - Parameter\t\tO - Option\r\n\tU - Upload / Send Text\tD - Download / Capture Text\r\n"
    "\tC - Command Processor\tT - Timing Constants\r\n\tB - Binary File Xfer\r\n\r\n\tX - Exit to Operating System\r\n\r\n"
    "{Enter option (? for help):} ";
constexpr std::string_view kDefaultEmulationShown = "DEFAULT ";
constexpr std::string_view kEditorTitle = "{BUILT-IN LINE NUMBERED EDITOR}\r\n\r\n";
constexpr std::string_view kSiteIdPrompt = "\r\nEnter Site ID: ";
constexpr std::string_view kAreYouSure = "\r\n{Are you sure (Y/N)?} ";
constexpr std::string_view kCarrierWarning = "{Warning}... Carrier still present. Hangup (Y/N)? ";
constexpr std::uint8_t kMainMenuHelpTopic = 0;
constexpr std::uint8_t kExitArg1 = 0x07;
constexpr std::uint8_t kExitArg2 = 0x70;

void EnterSiteId(App& app) {
  PrintText(app, kSiteIdPrompt);
  app.inputLine.maximum = settings::kSiteIdWidth;
  const std::uint8_t n = ReadLine(app, app.inputLine);
  if (n == 0) return;
  // The text and its NUL, without the setters' blank fill.
  for (std::uint8_t i = 0; i <= n; ++i) app.params.siteId[i] = app.inputLine.text[i];
}

void PrintMenu(App& app) {
  std::string menu(kMainMenuTemplate);
  const std::size_t at = menu.find("nnnnnnnn");
  if (app.params.emulationName[0] == ' ') {
    formats::CopyTextToTemplate(menu, at, kDefaultEmulationShown, 8);
  } else {
    formats::FillTemplate(menu, at, app.params.emulationName, settings::kModuleNameWidth);
  }
  PrintText(app, menu);
}

}  // namespace

void DrawStatusScreen(App& app) {
  ClearScreen(app);
  HighlightOn(app);
  PrintText(app, kBanner);
  std::string status(kStatusTemplate);
  using formats::DisplayWord;
  const DisplayWord state = app.params.directConnect != 0 ? DisplayWord::Direct
                            : serial::CarrierPresent(app) ? DisplayWord::Online
                                                          : DisplayWord::Offline;
  formats::CopyTextToTemplate(status, 0, formats::Word(app.params.displayWords, state), 7);
  const text::CaptureBuffer& capture = text::Capture(app);
  formats::FillDecimal5(status, kStatusCountAt, capture.count);
  formats::FillDecimal5(status, kStatusSizeAt, capture.size);
  formats::FillOnOff(app.params.displayWords, status, kStatusCaptureAt, capture.captureOn ? 1 : 0);
  PrintText(app, status);
  HighlightOff(app);
  PrintText(app, kSiteIdPrefix);
  PrintDisplaySafe(app, settings::TextField(app.params.siteId));  // a caller may have set it
  NewLine(app);
  NewLine(app);
}

Mode ExitProgram(App& app, bool askFirst) {
  if (askFirst) {
    PrintText(app, kAreYouSure);
    const std::uint8_t answer = GetKeyEcho(app);
    NewLine(app);
    if (ToUpper(answer & 0x7F) != 'Y') return Mode::MainMenu;
  }
  text::CaptureBuffer& capture = text::Capture(app);
  capture.append = false;
  if (capture.fileOpen) text::WriteCaptureBuffer(app, text::CaptureWrite::Close);
  if (app.params.directConnect == 0 && serial::CarrierPresent(app)) {
    PutChar(app, kBell);
    PrintText(app, kCarrierWarning);
    const std::uint8_t answer = GetKeyEcho(app);
    NewLine(app);
    if (ToUpper(answer & 0x7F) == 'Y') serial::SetDtr(app, false);
  }
  serial::SerialClose(app);
  app.module->Initialise({kExitArg1, kExitArg2, app.install.moduleArg3, app.install.moduleArg4});
  ClearScreen(app);
  throw EndProgram{0};
}

Mode MainMenu(App& app) {
  ScreenCommand(app, ScreenOp::MenuScreen);
  DrawStatusScreen(app);
  std::uint8_t key = app.state.initialMenuKey;
  if (key != ' ') {
    app.state.initialMenuKey = ' ';
  } else {
    PrintMenu(app);
    key = GetKey(app);
  }
  for (;; key = GetKey(app)) {
    key = ToUpper(key);
    switch (key) {
      case 'B':  // not echoed
        return Mode::TransferMenu;
      case 'H':
        PutChar(app, key);
        serial::HangUp(app);
        return Mode::MainMenu;
      case 'I':
        PutChar(app, key);
        EnterSiteId(app);
        return Mode::MainMenu;
      case 'L':
        PutChar(app, key);
        settings::LoadParameterMenu(app);
        return Mode::MainMenu;
      case 'S':
        PutChar(app, key);
        settings::SaveParameterFile(app, std::nullopt);
        return Mode::MainMenu;
      case '?':
        PutChar(app, key);
        help::ShowMenuHelp(app, kMainMenuHelpTopic);
        return Mode::MainMenu;
      case 'E':
        PutChar(app, key);
        NewLine(app);
        DrawStatusScreen(app);
        PrintText(app, kEditorTitle);
        editor::Edit(app, "");
        return Mode::MainMenu;
      case 'P':
        PutChar(app, key);
        return Mode::ParameterMenu;
      case 'O':
        PutChar(app, key);
        return Mode::OptionsMenu;
      case 'T':
        PutChar(app, key);
        return Mode::TimingMenu;
      case 'G':
        PutChar(app, key);
        return Mode::GoOnline;
      case 'C':
        PutChar(app, key);
        return Mode::SystemMenu;
      case 'D':
        PutChar(app, key);
        return Mode::DownloadMenu;
      case 'U':
        PutChar(app, key);
        return Mode::UploadMenu;
      case 'X':
        PutChar(app, key);
        return Mode::ExitAsk;
      case 'Z':  // not echoed
        (void)terminal::ChooseEmulation(app);
        return Mode::MainMenu;
      default:
        PutChar(app, kBell);  // unknown: ignored, the menu is not redrawn
    }
  }
}

}  // namespace app
