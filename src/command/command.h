// command/command.h: the one-line command language of online mode. The local
// user opens the prompt with the command trigger, a caller in the answer role
// with the remote trigger; the first word is matched against the command
// table on four characters, and any other word goes to the system command
// line.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/app.h"

namespace command {

// Shows the local or remote prompt (by remoteMode), reads one line into the
// shared InputLine and runs it. Returns when the command has finished;
// commands that go elsewhere (EXIT, READ, a failed DIAL) do not come back.
void RunCommandPrompt(core::App& app);

// The online loop's way in (app.hooks.runCommandPrompt): remoteMode is set
// for the caller's prompt and is clear again on every way out.
void RunCommandPromptFor(core::App& app, bool remote);

// Runs the line already in the InputLine text (up to its NUL), with no
// prompt and no echo.
void DispatchCommand(core::App& app);

enum class Outcome : std::uint8_t { Failure, Success };

// "{Illegal Value}" or "{Command Error}" and a new line; the handler fails.
Outcome ReportIllegalValue(core::App& app);
Outcome ReportCommandError(core::App& app);

// A handler gets the text after the command word and its one space.
using Handler = Outcome (*)(core::App& app, std::string_view argument);

// What a remote caller may not do: change who controls the console (the
// role, the triggers), the line and the modem's settings, end the program or
// leave online mode here, or start what only the local keyboard can drive.
enum class ForCaller : bool { Allowed, Refused };

struct CommandEntry {
  std::array<char, 4> key;  // upper case, blank-padded
  Handler handler;
  ForCaller forCaller = ForCaller::Allowed;
};

// The command table, in its order: the 59 commands, then the ones this
// program adds (TWX, RDTO, MACR, FILT).
[[nodiscard]] std::span<const CommandEntry> CommandTable();

// The entry a command word selects by the four-character rule, or null.
[[nodiscard]] const CommandEntry* MatchCommand(std::string_view word);

}  // namespace command
