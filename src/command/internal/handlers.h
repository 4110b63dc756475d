// command/internal/handlers.h: the argument kinds and the handlers behind
// the command table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command/command.h"
#include "core/app.h"
#include "core/file_record.h"
#include "settings/parameter_block.h"

namespace command::internal {

// --- argument kinds; each answers nullopt for a refused argument ---
[[nodiscard]] std::optional<std::uint16_t> NumberArgument(std::string_view argument);
[[nodiscard]] std::optional<std::uint8_t> CharacterArgument(std::string_view argument);
[[nodiscard]] std::optional<bool> OnOffArgument(std::string_view argument);
// The position of the argument's first character (upper-cased) in `letters`.
[[nodiscard]] std::optional<std::uint8_t> LetterChoice(std::string_view argument, std::string_view letters);

// Reads a file name into `record`; a refused or (with `requireName`) blank
// name prints "{Filename Error}" and answers false.
enum class BlankName : bool { Allowed, Refused };
[[nodiscard]] bool ReadFileName(core::App& app, std::string_view argument, files::FileRecord& record,
                                BlankName blank);

// Why a caller may not give the command (shown in the caller's help);
// empty for a command a caller may give.
[[nodiscard]] std::string_view WhyRefusedToCaller(const CommandEntry& entry);

// --- setting handlers (setting_handlers.cpp) ---
using ByteField = std::uint8_t settings::ParameterBlock::*;

template <ByteField Field>
Outcome OnOffSetting(core::App& app, std::string_view argument) {
  const std::optional<bool> on = OnOffArgument(argument);
  if (!on) return ReportCommandError(app);
  app.params.*Field = *on ? 1 : 0;
  return Outcome::Success;
}

template <ByteField Field>
Outcome ByteNumberSetting(core::App& app, std::string_view argument) {
  const std::optional<std::uint16_t> number = NumberArgument(argument);
  if (!number) return ReportIllegalValue(app);
  app.params.*Field = static_cast<std::uint8_t>(*number & 0xFF);
  return Outcome::Success;
}

template <ByteField Field>
Outcome CharacterSetting(core::App& app, std::string_view argument) {
  const std::optional<std::uint8_t> c = CharacterArgument(argument);
  if (!c) return ReportIllegalValue(app);
  app.params.*Field = *c;
  return Outcome::Success;
}

Outcome SetSiteId(core::App& app, std::string_view argument);
Outcome SetZmodemAutoStart(core::App& app, std::string_view argument);
Outcome SetBaud(core::App& app, std::string_view argument);
Outcome SetDataBits(core::App& app, std::string_view argument);
Outcome SetParity(core::App& app, std::string_view argument);
Outcome SetStopBits(core::App& app, std::string_view argument);
Outcome SetRole(core::App& app, std::string_view argument);
Outcome SetDuplex(core::App& app, std::string_view argument);
Outcome SetRedialCount(core::App& app, std::string_view argument);
Outcome SetPhoneNumber(core::App& app, std::string_view argument);
Outcome SetModemInit(core::App& app, std::string_view argument);
Outcome SetDialPrefix(core::App& app, std::string_view argument);
Outcome SetDisplayMethod(core::App& app, std::string_view argument);
Outcome SetNameConflict(core::App& app, std::string_view argument);
Outcome SetBreakDuration(core::App& app, std::string_view argument);
Outcome SetScreen(core::App& app, std::string_view argument);
Outcome SetDebug(core::App& app, std::string_view argument);
Outcome SetMacro(core::App& app, std::string_view argument);
Outcome SetFilter(core::App& app, std::string_view argument);

// --- actions a command starts and the loop of modes runs ---
// A whole upload, transfer, dial or edit does not run inside the prompt (and
// the online loop under it): the handler records it, the prompt answers
// Mode::CommandAction, and RunStartedAction runs it from the loop of modes.
enum class ActionKind : std::uint8_t { Upload, Send, Receive, Dial, Edit, Script };

struct StartedAction {
  ActionKind kind = ActionKind::Upload;
  std::string argument;    // SEND's names, RECV's name, EDIT's file: empty asks
  files::FileRecord file;  // the upload's file; drive text::kNoFileName asks
  // The context the command ran in: a caller's upload asks the caller for
  // its name, a caller's transfer prints to the caller.
  bool remoteMode = false;
  bool callersCommand = false;
};

struct CommandState : core::App::Extension {
  std::optional<StartedAction> started;  // set by a handler, taken by RunStartedAction
};

inline CommandState& Commands(core::App& app) { return app.Get<CommandState>(); }

// Records the action with the context of the command running now; the
// prompt then answers Mode::CommandAction.
void StartAction(core::App& app, StartedAction action);

// A caller's command (callersCommand) lasts as long as the scope: what it
// reads comes from the caller. Clear again however the scope ends.
class CallersCommandScope {
 public:
  CallersCommandScope(core::App& app, bool callers) : app_(app) { app_.state.callersCommand = callers; }
  ~CallersCommandScope() { app_.state.callersCommand = false; }
  CallersCommandScope(const CallersCommandScope&) = delete;
  CallersCommandScope& operator=(const CallersCommandScope&) = delete;

 private:
  core::App& app_;
};

// --- action handlers (action_handlers.cpp) ---
Outcome Load(core::App& app, std::string_view argument);
Outcome Save(core::App& app, std::string_view argument);
Outcome Dial(core::App& app, std::string_view argument);
Outcome Hang(core::App& app, std::string_view argument);
Outcome Upload(core::App& app, std::string_view argument);
Outcome OpenCaptureFile(core::App& app, std::string_view argument);
Outcome Capture(core::App& app, std::string_view argument);
Outcome WriteCapture(core::App& app, std::string_view argument);
Outcome AppendCapture(core::App& app, std::string_view argument);
Outcome BufferStatistics(core::App& app, std::string_view argument);
Outcome Send(core::App& app, std::string_view argument);
Outcome Receive(core::App& app, std::string_view argument);
Outcome Protocol(core::App& app, std::string_view argument);
Outcome Exit(core::App& app, std::string_view argument);
Outcome Enter(core::App& app, std::string_view argument);
Outcome EditFile(core::App& app, std::string_view argument);
Outcome RunScript(core::App& app, std::string_view argument);

// --- help (command_help.cpp) ---
Outcome Help(core::App& app, std::string_view argument);

// The system command line, for words that are not commands and HELP S.
void RunSystemCommand(core::App& app, std::string_view line);

}  // namespace command::internal
