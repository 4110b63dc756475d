// terminal/macro.h: plays the ten macro strings as if they were typed. The
// online loop and every menu's GetKey take the characters from NextMacroChar;
// escapes in the text insert control characters, wait for the line, switch
// the echo wait and chain to another macro.
#pragma once

#include <cstdint>

#include "core/app.h"

namespace terminal {

struct MacroState : core::App::Extension {
  std::uint8_t macro = 0;    // macroPointer: the record being played ...
  std::uint8_t offset = 0;   // ... and the next byte of its text
  bool echoWait = false;     // after each character sent, the online loop awaits its echo
  std::uint8_t trapChar = 0; // what @T waits for
};

inline MacroState& Macro(core::App& app) { return app.Get<MacroState>(); }

// Starts macro `index` (0-9) from its first character, echo wait off.
void StartMacro(core::App& app, std::uint8_t index);

// The next character to type, or 0. A 0 with macroActive cleared: the macro
// ended or was stopped; with macroActive still set (after @T): nothing just
// now, the next call goes on with the text.
[[nodiscard]] std::uint8_t NextMacroChar(core::App& app);

}  // namespace terminal
