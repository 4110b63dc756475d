// The Text File Download menu: capture on and off, the capture file, the
// capture settings, and typing the buffer.
#include <string>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "formats/formats.h"
#include "serial/serial.h"
#include "text/capture.h"

namespace text {
namespace {

constexpr std::string_view kMenuTemplate =
    "{TEXT FILE DOWNLOAD MENU}\r\n\r\n\tC - Capture Mode        = XXX    File = D:NNNNNNNN.TTT\r\n"
    "\tI - Capture Indicator   = XXX\r\n\tA - Append Captured Data\r\n\tW - Write Captured Data\r\n"
    "\tR - Reset Capture Buffer\r\n\tP - Printer Echo        = XXX\r\n\tT - Type Capture Buffer\r\n\r\n"
    "\tF - Flow Control        = XXX\r\n\tQ - Flow Start Char     = XXH = NN\r\n\tS - Flow Stop Char      = XXH = NN\r\n"
    "\r\n\tX - Exit to Main Menu\r\n\r\n{Enter Option (? for help):} ";
constexpr std::string_view kResetDone = "\r\nCapture Buffer Reset to Empty\r\n";
constexpr std::string_view kNoFileShown = "*NONE*        ";
// Five 16-byte entries, of which the field shows the first 14 characters.
constexpr std::string_view kDeviceShown =
    "CON:            RDR:            PUN:            LST:            NUL:            ";
constexpr std::size_t kDeviceEntry = 16;
constexpr std::size_t kFileFieldWidth = 14;
constexpr std::uint8_t kDownloadHelpTopic = 4;
constexpr std::uint8_t kLinesPerPage = 23;
constexpr std::uint8_t kLineMaximum = 80;

// Where the value after a menu label goes: just after its "= ".
std::size_t ValueAt(std::string_view menu, std::string_view label) {
  return menu.find("= ", menu.find(label)) + 2;
}

void FillFileField(core::App& app, std::span<char> menu, std::size_t at) {
  const CaptureBuffer& capture = Capture(app);
  const std::uint8_t drive = capture.file.drive();
  if (!capture.fileOpen) {
    formats::CopyTextToTemplate(menu, at, kNoFileShown, kFileFieldWidth);
    return;
  }
  if (drive >= files::kDeviceCon && drive <= files::kDeviceNul) {
    formats::CopyTextToTemplate(menu, at, kDeviceShown.substr((drive - files::kDeviceCon) * kDeviceEntry), kFileFieldWidth);
    return;
  }
  const std::uint8_t number = drive == 0 ? static_cast<std::uint8_t>(files::CurrentDrive(app) + 1) : drive;
  menu[at] = static_cast<char>('A' + number - 1);
  menu[at + 1] = ':';
  formats::FillTemplate(menu, at + 2, capture.file.fcb.fcb.name, 8);
  menu[at + 10] = '.';
  formats::FillTemplate(menu, at + 11, capture.file.fcb.fcb.extension, 3);
}

void PrintMenu(core::App& app) {
  const settings::ParameterBlock& p = app.params;
  std::string menu(kMenuTemplate);
  formats::FillOnOff(app.params.displayWords, menu, ValueAt(menu, "Capture Mode"), Capture(app).captureOn ? 1 : 0);
  FillFileField(app, menu, ValueAt(menu, "File"));
  formats::FillOnOff(app.params.displayWords, menu, ValueAt(menu, "Capture Indicator"), p.captureIndicator);
  formats::FillOnOff(app.params.displayWords, menu, ValueAt(menu, "Printer Echo"), p.printerEcho);
  formats::FillOnOff(app.params.displayWords, menu, ValueAt(menu, "Flow Control"), p.flowControl);
  for (const auto& [label, value] : {std::pair{"Flow Start Char", p.flowStartChar}, {"Flow Stop Char", p.flowStopChar}}) {
    const std::size_t at = formats::FillHexByte(menu, ValueAt(menu, label), value);
    formats::FillCharDisplay(menu, at + 4, value);  // after "H = "
  }
  core::PrintText(app, menu);
}

void Toggle(std::uint8_t& setting) { setting = setting == 0 ? 1 : 0; }

void AskFlowChar(core::App& app, std::uint8_t& setting) {
  const core::CharValue answer = core::AskCharValue(app);
  if (!answer.ok) {
    core::PrintTextPause(app, core::kIllegalValueLine);
    return;
  }
  setting = answer.value;
}

// Key C with no file open: a new capture file, then capture on.
void OpenCaptureFile(core::App& app) {
  CaptureBuffer& capture = Capture(app);
  core::PrintText(app, core::kEnterFilename);
  app.inputLine.maximum = kLineMaximum;
  if (core::ReadLine(app, app.inputLine) == 0) return;
  files::FileRecord named;
  const files::ParseResult parsed = files::FileParseName(app.inputLine.View(), 0, named);
  // A name of blanks alone would make a file the host cannot hold.
  const bool blank = !files::IsDevice(named.drive()) && named.fcb.fcb.name[0] == ' ';
  if (!parsed.ok || blank) {
    core::PrintTextPause(app, core::kFilenameErrorLine);
    return;
  }
  capture.file.fcb = named.fcb;
  capture.file.longName = named.longName;  // a quoted name goes by its host name
  if (files::CreateFileConfirmed(app, capture.file, capture.fileBuffer, files::FileMode::Text) ==
      files::CreateResult::Declined) {
    return;
  }
  capture.fileOpen = true;
  capture.count = 0;
  capture.captureOn = true;
}

void TypeBuffer(core::App& app) {
  const CaptureBuffer& capture = Capture(app);
  std::uint8_t lines = 0;
  for (std::uint16_t i = 0; i < capture.count; ++i) {
    const std::uint8_t c = capture.storage[i];
    core::PutChar(app, c);
    if (c != core::kLineFeed || ++lines < kLinesPerPage) continue;
    lines = 0;
    if ((core::GetKeyEcho(app) & 0x7F) == core::kEsc) return;
  }
  core::NewLine(app);
  core::PrintText(app, kTypeCrToContinue);
  core::GetKeyEcho(app);
}

}  // namespace

core::Mode DownloadMenu(core::App& app) {
  core::ShowStatusScreen(app);
  PrintMenu(app);
  settings::ParameterBlock& p = app.params;
  CaptureBuffer& capture = Capture(app);
  for (;;) {
    const std::uint8_t key = core::GetMenuKey(app, "?CIFPQSRWATX");
    switch (key) {
      case '?':
        if (app.hooks.showMenuHelp) app.hooks.showMenuHelp(kDownloadHelpTopic);
        break;
      case 'C':
        if (capture.captureOn) {
          capture.captureOn = false;  // paused; the file stays open
        } else if (capture.fileOpen) {
          capture.captureOn = true;
        } else {
          OpenCaptureFile(app);
        }
        break;
      case 'I': Toggle(p.captureIndicator); break;
      case 'F': Toggle(p.flowControl); break;
      case 'P': Toggle(p.printerEcho); break;
      case 'Q': AskFlowChar(app, p.flowStartChar); break;
      case 'S': AskFlowChar(app, p.flowStopChar); break;
      case 'R':
        capture.count = 0;
        core::PrintTextPause(app, kResetDone);
        break;
      case 'W': WriteCaptureBuffer(app, CaptureWrite::Close); break;
      case 'A': WriteCaptureBuffer(app, CaptureWrite::Append); break;
      case 'T': TypeBuffer(app); break;
      case 'X': return core::Mode::MainMenu;
    }
    return core::Mode::DownloadMenu;
  }
}

}  // namespace text
