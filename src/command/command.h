// command/command.h: the one-line command language of online mode. The local
// user opens the prompt with the command trigger, a caller in the answer role
// with the remote trigger; the first word is matched against the command
// table on four characters, and any other word goes to the system command
// line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/app.h"
#include "core/modes.h"

namespace command {

// Shows the local or remote prompt (by remoteMode), reads one line into the
// shared InputLine and runs it. Answers nothing when the command has
// finished, or Mode::CommandAction when it started an action (an upload, a
// transfer, a dial, the editor) that the loop of modes runs through
// RunStartedAction; EXIT and what goes elsewhere do not come back.
[[nodiscard]] std::optional<core::Mode> RunCommandPrompt(core::App& app);

// The online loop's way in (app.hooks.runCommandPrompt): remoteMode is set
// for the caller's prompt and is clear again on every way out.
[[nodiscard]] std::optional<core::Mode> RunCommandPromptFor(core::App& app, bool remote);

// Runs the line already in the InputLine text (up to its NUL), with no
// prompt and no echo; answers as RunCommandPrompt.
[[nodiscard]] std::optional<core::Mode> DispatchCommand(core::App& app);

// Mode::CommandAction: runs the action the last command started, in the
// context it was started in (a caller's command reads the caller, and
// prints to it as the prompt did), and answers the mode its end leads to:
// Online after an upload or a transfer ("Return to Link"), UploadMenu after
// an upload whose name was left empty at the local prompt.
[[nodiscard]] core::Mode RunStartedAction(core::App& app);

enum class Outcome : std::uint8_t { Failure, Success };

// "{Illegal Value}" or "{Command Error}" and a new line; the handler fails.
Outcome ReportIllegalValue(core::App& app);
Outcome ReportCommandError(core::App& app);

// A handler gets the text after the command word and its one space.
using Handler = Outcome (*)(core::App& app, std::string_view argument);

// What a remote caller may not do: change who controls the console (the
// role, the triggers but the macro trigger), the line and the modem's
// settings (the next caller would find them changed), dial out, end the
// program, or start what only the local keyboard can drive (the editor).
enum class ForCaller : bool { Allowed, Refused };

struct CommandEntry {
  std::array<char, 4> key;  // upper case, blank-padded
  Handler handler;
  ForCaller forCaller = ForCaller::Allowed;
};

// The command table, in its order: the 59 commands, then the ones this
// program adds (TWX, RDTO, MACR, FILT, ZAUT, SCRI).
[[nodiscard]] std::span<const CommandEntry> CommandTable();

// The entry a command word selects by the four-character rule, or null.
[[nodiscard]] const CommandEntry* MatchCommand(std::string_view word);

}  // namespace command
