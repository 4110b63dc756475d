// script/script.h: runs a Lua script against the line: the zarn table (send,
// expect, the command language, transfers, the line's settings) over the
// same App the loop of modes would run, so every wait pumps the virtual PC.
#pragma once

#include <optional>
#include <string>

#include "core/app.h"
#include "core/modes.h"

namespace script {

// Headless: no terminal, received text to stdout (unless quiet), the console
// silent. Terminal: received text on the online screen, ESC ends a wait,
// the escape trigger stops the script.
enum class Console : bool { Terminal, Headless };
enum class Received : bool { Shown, Dropped };

struct ScriptOptions {
  std::string file;  // a host path
  Console console = Console::Headless;
  Received received = Received::Shown;
};

// How a script ended.
struct ScriptEnd {
  enum class Kind : std::uint8_t { Finished, Exited, Failed, Stopped };
  Kind kind = Kind::Finished;
  int exitStatus = 0;   // zarn.exit's code; 0 finished, 1 failed
  std::string message;  // "FILE:LINE: message" for a failure
};

// Compiles the script without running it: nothing, or "FILE:LINE: message".
[[nodiscard]] std::optional<std::string> CheckScript(const std::string& file);

// Runs the script to its end. What ends the program meanwhile (a signal)
// is thrown on after the script has been torn down.
[[nodiscard]] ScriptEnd RunScript(core::App& app, const ScriptOptions& options);

// The SCRI command's action and the --script start with a terminal: runs
// the script on the online screen and answers where the session goes on
// (online); zarn.exit ends the program with its code.
[[nodiscard]] core::Mode RunScriptOnline(core::App& app, const std::string& file);

}  // namespace script
