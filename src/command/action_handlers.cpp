// The handlers that start an operation of another subsystem: parameter
// files, the dialer, capture, uploads, transfers, the editor, the exit.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "command/internal/handlers.h"
#include "core/console.h"
#include "core/modes.h"
#include "core/texts.h"
#include "editor/editor.h"
#include "files/file_layer.h"
#include "formats/formats.h"
#include "serial/serial.h"
#include "settings/parameter_file.h"
#include "terminal/dialer.h"
#include "terminal/macro.h"
#include "text/capture.h"
#include "text/capture_buffer.h"
#include "text/upload.h"
#include "xfer/transfer_menu.h"

namespace command::internal {
namespace {

constexpr std::string_view kEnterText = "Enter text, end with empty line:\r\n\r\n";
constexpr std::string_view kEnterTextPrompt = "?";
constexpr std::string_view kBufferTemplate = "Number of bytes captured = nnnnn out of nnnnn available\r\n";
constexpr std::size_t kBufferCountAt = 27;
constexpr std::size_t kBufferSizeAt = 40;
constexpr std::uint8_t kLineMaximum = 80;

// Copies the argument to the start of the InputLine text, as LOAD and SAVE
// hand it on; the argument may already lie inside that text.
std::string_view ArgumentToInputLine(core::App& app, std::string_view argument) {
  const std::string copy(argument.substr(0, app.inputLine.text.size() - 1));
  std::copy(copy.begin(), copy.end(), app.inputLine.text.begin());
  app.inputLine.text[copy.size()] = '\0';
  app.inputLine.count = static_cast<std::uint8_t>(std::min<std::size_t>(copy.size(), 0xFF));
  return {app.inputLine.text.data(), copy.size()};
}

}  // namespace

namespace {

// The settings a caller may not change (see the command table), here as a
// file would change them.
bool KeepsTheLocalControls(const settings::ParameterBlock& now, const settings::ParameterBlock& loaded) {
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  return now.role == loaded.role && now.escapeTrigger == loaded.escapeTrigger && now.breakTrigger == loaded.breakTrigger &&
         now.commandTrigger == loaded.commandTrigger && now.remoteTrigger == loaded.remoteTrigger &&
         now.directConnect == loaded.directConnect && same(now.baudRate, loaded.baudRate) &&
         now.dataBitsCode == loaded.dataBitsCode && now.parityCode == loaded.parityCode &&
         now.stopBitsCode == loaded.stopBitsCode && same(now.phoneNumber, loaded.phoneNumber) &&
         same(now.modemInitString, loaded.modemInitString) && same(now.dialPrefix, loaded.dialPrefix) &&
         // Every pause and time-out of the answer service counts its loops:
         // FFFFh would make each 327 times as long.
         same(now.msLoopConstant, loaded.msLoopConstant) &&
         // A module is the local keyboard and screen.
         same(now.emulationName, loaded.emulationName);
}

}  // namespace

Outcome Load(core::App& app, std::string_view argument) {
  const std::string_view name = ArgumentToInputLine(app, argument);
  if (!app.state.remoteMode) {
    if (!settings::LoadParameterFile(app, name)) return Outcome::Failure;
    for (std::uint8_t i = 0; i < settings::kMacroCount; ++i) terminal::NoteMacroSetBy(app, i, false);
    return Outcome::Success;
  }
  // The caller's file may change what the caller could change by command.
  const settings::ParameterBlock before = app.params;
  const bool loaded = settings::LoadParameterFile(app, name, [&](const settings::ParameterBlock& file) {
    if (KeepsTheLocalControls(app.params, file)) return true;
    static_cast<void>(ReportCommandError(app));
    return false;
  });
  if (!loaded) return Outcome::Failure;
  for (std::uint8_t i = 0; i < settings::kMacroCount; ++i) {
    if (before.macros[i].text != app.params.macros[i].text) terminal::NoteMacroSetBy(app, i, true);
  }
  return Outcome::Success;
}

Outcome Save(core::App& app, std::string_view argument) {
  settings::SaveParameterFile(app, ArgumentToInputLine(app, argument));
  return Outcome::Success;
}

Outcome Dial(core::App& app, std::string_view) {
  StartAction(app, {.kind = ActionKind::Dial});
  return Outcome::Success;
}

Outcome Hang(core::App& app, std::string_view) {
  serial::HangUp(app);
  return Outcome::Success;
}

// A bad name is refused here, at the prompt; the upload itself runs from
// the loop of modes.
Outcome Upload(core::App& app, std::string_view argument) {
  StartedAction upload{.kind = ActionKind::Upload};
  if (argument.empty()) {
    upload.file.drive() = text::kNoFileName;  // the upload asks for the name
  } else if (!ReadFileName(app, argument, upload.file, BlankName::Allowed)) {
    return Outcome::Failure;
  }
  StartAction(app, std::move(upload));
  return Outcome::Success;
}

Outcome OpenCaptureFile(core::App& app, std::string_view argument) {
  text::CaptureBuffer& capture = text::Capture(app);
  if (capture.fileOpen) return Outcome::Failure;  // silently, as the menu does
  if (!ReadFileName(app, argument, capture.file, BlankName::Refused)) return Outcome::Failure;
  // An existing file is replaced without a question.
  files::FileCreate(app, capture.file, capture.fileBuffer, files::FileMode::Text);
  capture.fileOpen = true;
  capture.count = 0;
  return Outcome::Success;
}

Outcome Capture(core::App& app, std::string_view argument) {
  const std::optional<bool> on = OnOffArgument(argument);
  if (!on) return ReportCommandError(app);
  text::CaptureBuffer& capture = text::Capture(app);
  if (!*on || capture.fileOpen) {
    capture.captureOn = *on;
    return Outcome::Success;
  }
  core::PrintText(app, core::kEnterFilename);
  app.inputLine.maximum = kLineMaximum;
  if (core::ReadLine(app, app.inputLine) == 0) return Outcome::Failure;
  if (!ReadFileName(app, app.inputLine.View(), capture.file, BlankName::Refused)) return Outcome::Failure;
  if (files::CreateFileConfirmed(app, capture.file, capture.fileBuffer, files::FileMode::Text) ==
      files::CreateResult::Declined) {
    return Outcome::Failure;
  }
  capture.fileOpen = true;
  capture.count = 0;
  capture.captureOn = true;
  return Outcome::Success;
}

Outcome WriteCapture(core::App& app, std::string_view) {
  text::WriteCaptureBuffer(app, text::CaptureWrite::Close);
  return Outcome::Success;
}

Outcome AppendCapture(core::App& app, std::string_view) {
  text::WriteCaptureBuffer(app, text::CaptureWrite::Append);
  return Outcome::Success;
}

Outcome BufferStatistics(core::App& app, std::string_view) {
  const text::CaptureBuffer& capture = text::Capture(app);
  std::string message(kBufferTemplate);
  formats::FillDecimal5(message, kBufferCountAt, capture.count);
  formats::FillDecimal5(message, kBufferSizeAt, capture.size);
  core::PrintText(app, message);
  return Outcome::Success;
}

// An empty argument makes the transfer ask for the name.
Outcome Send(core::App& app, std::string_view argument) {
  StartAction(app, {.kind = ActionKind::Send, .argument = std::string(argument)});
  return Outcome::Success;
}

Outcome Receive(core::App& app, std::string_view argument) {
  StartAction(app, {.kind = ActionKind::Receive, .argument = std::string(argument)});
  return Outcome::Success;
}

Outcome Protocol(core::App& app, std::string_view argument) {
  xfer::ProtCommand(app, argument);
  return Outcome::Success;
}

Outcome Exit(core::App& app, std::string_view) {
  // The caller can never end the program. The mode loop ends it, as
  // ExitProgram without asking.
  if (app.state.remoteMode) return ReportCommandError(app);
  throw core::SwitchMode{core::Mode::Exit};
}

Outcome Enter(core::App& app, std::string_view argument) {
  files::FileRecord& file = app.workFile;
  if (!ReadFileName(app, argument, file, BlankName::Refused)) return Outcome::Failure;
  if (files::CreateFileConfirmed(app, file, app.workBuffer, files::FileMode::Text) ==
      files::CreateResult::Declined) {
    return Outcome::Failure;
  }
  core::PrintText(app, kEnterText);
  for (;;) {
    core::PrintText(app, kEnterTextPrompt);
    app.inputLine.maximum = kLineMaximum;
    if (core::ReadLine(app, app.inputLine) == 0) break;
    for (const char c : app.inputLine.View()) {
      static_cast<void>(files::FileWriteByte(app, file, static_cast<std::uint8_t>(c)));
    }
    static_cast<void>(files::FileWriteCrLf(app, file));
  }
  files::FileCloseWrite(app, file);
  return Outcome::Success;
}

// An empty argument makes the editor ask for the name. The name is a copy:
// the editor reads lines into the InputLine the argument lies in.
Outcome EditFile(core::App& app, std::string_view argument) {
  StartAction(app, {.kind = ActionKind::Edit, .argument = std::string(argument)});
  return Outcome::Success;
}

// The script runs from the loop of modes, as a transfer does, and the
// session goes on online after it.
Outcome RunScript(core::App& app, std::string_view argument) {
  if (argument.empty()) {
    core::PrintText(app, core::kFilenameErrorLine);
    return Outcome::Failure;
  }
  StartAction(app, {.kind = ActionKind::Script, .argument = std::string(argument)});
  return Outcome::Success;
}

void StartAction(core::App& app, StartedAction action) {
  action.remoteMode = app.state.remoteMode;
  action.callersCommand = app.state.callersCommand;
  Commands(app).started = std::move(action);
}

}  // namespace command::internal

namespace command {

core::Mode RunStartedAction(core::App& app) {
  std::optional<internal::StartedAction> started = std::exchange(internal::Commands(app).started, std::nullopt);
  assert(started);
  if (!started) return core::Mode::Online;
  const internal::StartedAction& action = *started;
  // The command's context again, cleared however the action ends (a
  // caller's hang-up, a failed dial), as the prompt clears it.
  core::RemoteModeScope remote(app, false);
  remote.Set(action.remoteMode);
  internal::CallersCommandScope callers(app, action.callersCommand);
  switch (action.kind) {
    case internal::ActionKind::Upload:
      if (action.file.drive() == text::kNoFileName) {
        app.workFile.drive() = text::kNoFileName;
      } else {
        app.workFile.fcb = action.file.fcb;
      }
      // Online once it has ended, or the upload menu after an empty name.
      return text::UploadTextFile(app);
    case internal::ActionKind::Send:
      xfer::XferSend(app, action.argument);
      break;
    case internal::ActionKind::Receive:
      xfer::XferReceive(app, action.argument);
      break;
    case internal::ActionKind::Dial:
      // Comes back once carrier is detected; an abandoned or failed dial
      // ends at the main menu by itself.
      terminal::RunDialSequence(app);
      break;
    case internal::ActionKind::Edit:
      editor::Edit(app, action.argument);
      break;
    case internal::ActionKind::Script:
      if (app.hooks.runScript) return app.hooks.runScript(action.argument);
      break;
  }
  return core::Mode::Online;
}

}  // namespace command
