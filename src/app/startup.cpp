// Start-up: the working record from the defaults and the installation record,
// the console module, memory, the parameter file, the serial port.
#include <cstring>

#include "app/program.h"
#include "command/command.h"
#include "core/console.h"
#include "editor/editor.h"
#include "files/file_layer.h"
#include "files/own_files.h"
#include "files/system_command.h"
#include "help/help.h"
#include "script/script.h"
#include "serial/serial.h"
#include "settings/line_speed.h"
#include "settings/parameter_file.h"
#include "terminal/emulation.h"
#include "terminal/macro.h"
#include "text/capture_buffer.h"

namespace app {

using core::App;
using core::EndProgram;

namespace {

constexpr std::uint16_t kBufferParagraphs = 0x0FFF;  // 65,520 bytes
constexpr std::array<char, 11> kDefaultParameterFile = {'Z', 'A', 'R', 'N', ' ', ' ', ' ', ' ', 'P', 'A', 'R'};

// Asks DOS for the full buffer, else for the largest block it has.
std::span<std::uint8_t> AllocateBuffer(App& app) {
  platform::dos::Allocation a = app.dos.Allocate(kBufferParagraphs);
  if (!a.ok) a = app.dos.Allocate(a.largestParagraphs);
  if (!a.ok) return {};  // even the largest block was refused: size 0
  return a.block;
}

void AllocateCaptureBuffer(App& app) {
  text::CaptureBuffer& capture = text::Capture(app);
  app.captureStorage = AllocateBuffer(app);
  capture.storage = app.captureStorage;
  capture.size = static_cast<std::uint16_t>(capture.storage.size());
}

void AllocateEditBuffer(App& app) {
  app.editStorage = AllocateBuffer(app);
  editor::AllocateEditBuffer(app);
}

// The command-line FCBs of the base page, parsed as DOS parses them.
void ParseCommandLineFcb(std::string_view argument, std::array<std::uint8_t, 16>& fcb) {
  files::FileRecord parsed;
  fcb.fill(0);
  std::memset(fcb.data() + 1, ' ', 11);
  if (argument.empty()) return;
  if (!files::FileParseName(argument, 0, parsed).ok) return;
  std::memcpy(fcb.data(), &parsed.fcb.fcb, 12);
}

// --speed and --bits; a first run without a parameter file speaks the
// 8N1 at 115,200 of today's serial devices rather than 300 7E1, and
// transfers with ZMODEM, and XMODEM with CRC, as the far ends of today do.
void ApplyCommandLineSettings(settings::ParameterBlock& p, const CommandLine& commandLine, bool loaded) {
  if (commandLine.firstRunLine && !loaded) {
    (void)settings::SetBaudRateField(p, 115200);
    p.dataBitsCode = 1;
    p.parityCode = 0;
    p.stopBitsCode = 0;
    p.protocolCode = settings::kProtocolCodeZmodem;
    p.crcOption = 1;
  }
  if (commandLine.speed) (void)settings::SetBaudRateField(p, *commandLine.speed);
  if (commandLine.dataBitsCode) p.dataBitsCode = *commandLine.dataBitsCode;
  if (commandLine.parityCode) p.parityCode = *commandLine.parityCode;
  if (commandLine.stopBitsCode) p.stopBitsCode = *commandLine.stopBitsCode;
}

}  // namespace

void StartUp(App& app, const CommandLine& commandLine) {
  ParseCommandLineFcb(commandLine.arguments.size() > 0 ? commandLine.arguments[0] : "", app.commandLineFcb1);
  ParseCommandLineFcb(commandLine.arguments.size() > 1 ? commandLine.arguments[1] : "", app.commandLineFcb2);
  app.dos.SetTransferAddress(app.defaultTransferArea);

  // 1-4: the working record.
  app.state.triggersShown = false;
  app.defaults.escapeTrigger = app.install.defaultEscapeTrigger;
  app.defaults.commandTrigger = app.install.defaultCommandTrigger;
  app.defaults.breakTrigger = app.install.defaultBreakTrigger;
  app.defaults.installConnectType = app.install.installConnectType;
  app.params = app.defaults;
  std::memcpy(app.params.emulationName.data(), app.install.defaultEmulationName.data(), 8);

  // 5: the emulation module.
  app.state.loadedEmulationName[0] = ' ';
  (void)terminal::LoadEmulationModule(app);  // a missing module leaves the built-in one, after its message

  // 6: an uninstalled copy refuses to run.
  if (app.install.portBase == 0) {
    PrintText(app, kNotInstalled);
    app.machine.FlushOutput();
    throw EndProgram{1};
  }

  // 7-8.
  app.dos.SetBreakChecking(false);

  // 9-10: memory, the capture buffer first.
  AllocateCaptureBuffer(app);
  AllocateEditBuffer(app);
  help::OpenHelpFile(app);
  app.hooks.showMenuHelp = [&app](std::uint8_t menuCode) { help::ShowMenuHelp(app, menuCode); };

  // 11-13: shared state.
  app.state.column = 0;
  app.state.macroActive = false;
  app.state.screenOn = true;
  text::CaptureBuffer& capture = text::Capture(app);
  capture.captureOn = false;
  capture.fileOpen = false;
  capture.count = 0;
  app.params.printerEcho = 0;
  app.params.crcOption = 0;
  app.params.debugMode = 0;
  serial::SetReceiveTimeout(app, serial::kWaitForEver);
  app.state.initialMenuKey = app.commandLineFcb2[1];

  // The command processor, for the online loop's triggers and connect command.
  app.hooks.runCommandPrompt = [&app](bool remote) { return command::RunCommandPromptFor(app, remote); };
  // The connect command's line is "DO name", a system command: it starts no
  // action.
  app.hooks.dispatchCommand = [&app] { static_cast<void>(command::DispatchCommand(app)); };
  app.hooks.showStatusScreen = [&app] { DrawStatusScreen(app); };
  app.hooks.runScript = [&app](const std::string& file) { return script::RunScriptOnline(app, file); };
  app.hooks.runSystemCommand = [&app](std::string_view line) { files::RunSystemCommand(app, line); };
  // A playing macro feeds GetKey in every menu, not only online.
  app.hooks.nextMacroChar = [&app] { return terminal::NextMacroKey(app); };

  // 14: the parameter file, from the first argument or ZARN.PAR.
  app.workFile = files::FileRecord{};
  app.workFile.buffer = app.workBuffer;
  const bool named = app.commandLineFcb1[1] != ' ';
  if (named) {
    std::memcpy(&app.workFile.fcb.fcb, app.commandLineFcb1.data(), 16);
  } else {
    app.workFile.fcb.fcb.drive = 0;
    std::memcpy(app.workFile.fcb.fcb.name.data(), kDefaultParameterFile.data(), 8);
    std::memcpy(app.workFile.fcb.fcb.extension.data(), kDefaultParameterFile.data() + 8, 3);
  }

  // The parameter file and the installation record are ZARN's own, under
  // whatever names they have.
  files::RememberOwnFile(app, app.workFile);
  files::RememberOwnFile(app, app.install.recordFile);

  // 15: a failed load has shown its message; the defaults stay. ZARN.PAR
  // is optional: only a file the user named is missed aloud.
  const bool loaded = settings::LoadParameterFileFromWorkFile(
      app, named ? settings::MissingFile::Report : settings::MissingFile::Quiet);
  if (!loaded && app.params.installConnectType == 3) app.params.directConnect = 1;
  ApplyCommandLineSettings(app.params, commandLine, loaded);

  // 16.
  serial::SerialOpen(app);
}

}  // namespace app
