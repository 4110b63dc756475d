// terminal/online.h: online (terminal) mode. GoOnline resumes a call, dials
// one or waits for one; OnlineLoop carries keys to the line and received
// bytes to the screen, the capture and, in the answer role, back to the
// caller, with the trigger keys, macros and the command prompts.
#pragma once

#include <cstdint>

#include "core/app.h"
#include "core/modes.h"

namespace terminal {

struct OnlineState : core::App::Extension {
  std::uint8_t hexCount = 0;  // bytes on the current line of the debug hex display
};

inline OnlineState& Online(core::App& app) { return app.Get<OnlineState>(); }

// Main-menu key G. Answers the next mode: Online, AwaitCall, or the text
// upload's (TWX mode); a failed dial throws SwitchMode{MainMenu}.
[[nodiscard]] core::Mode GoOnline(core::App& app);

// The terminal loop; leaves by the escape trigger (MainMenu) or carrier loss
// (AwaitCall in the answer role, else MainMenu).
[[nodiscard]] core::Mode OnlineLoop(core::App& app);

// Answer mode: waits for a caller and greets it; ESC goes to the main menu.
[[nodiscard]] core::Mode AwaitCall(core::App& app);

}  // namespace terminal
