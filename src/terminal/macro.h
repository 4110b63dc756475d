// terminal/macro.h: plays the ten macro strings as if they were typed. The
// online loop and every menu's GetKey take the characters from NextMacroChar;
// escapes in the text insert control characters, wait for the line, switch
// the echo wait and chain to another macro.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/app.h"
#include "settings/parameter_block.h"

namespace terminal {

// Why a macro plays: a key the local user pressed, or something that came in
// on the line (the TWX answer-back request, the carrier of a dialled call).
enum class MacroCause : std::uint8_t { LocalKey, Received };

using MacroText = decltype(settings::MacroString::text);

struct MacroState : core::App::Extension {
  std::uint8_t macro = 0;    // macroPointer: the record being played ...
  std::uint8_t offset = 0;   // ... and the next byte of its text
  bool echoWait = false;     // after each character sent, the online loop awaits its echo
  std::uint8_t trapChar = 0; // what @T waits for
  // The playing macro goes to the line only: its characters are no
  // triggers and never menu keys. So plays one that the line started or
  // that the caller wrote, which must not act as the local keyboard.
  bool lineOnly = false;
  // The texts a remote caller gave the macros (MACR, LOAD). A macro is the
  // caller's while its text is still that one.
  std::array<std::optional<MacroText>, settings::kMacroCount> callerTexts;
};

inline MacroState& Macro(core::App& app) { return app.Get<MacroState>(); }

// Starts macro `index` (0-9) from its first character, echo wait off.
void StartMacro(core::App& app, std::uint8_t index, MacroCause cause);

// The playing macro goes to the line only (see MacroState::lineOnly).
[[nodiscard]] bool MacroGoesToLineOnly(core::App& app);

// GetKey's macro character in the menus: a macro that goes to the line only
// is stopped instead, so the menus never take its text as keys.
[[nodiscard]] std::uint8_t NextMacroKey(core::App& app);

// The caller has just set macro `index` to its present text; a local
// setting makes it the local user's again.
void NoteMacroSetBy(core::App& app, std::uint8_t index, bool byCaller);
[[nodiscard]] bool IsCallersMacro(core::App& app, std::uint8_t index);

// The next character to type, or 0. A 0 with macroActive cleared: the macro
// ended or was stopped; with macroActive still set (after @T): nothing just
// now, the next call goes on with the text.
[[nodiscard]] std::uint8_t NextMacroChar(core::App& app);

}  // namespace terminal
