// terminal/dialer.h: places an outgoing call through a command-driven modem:
// DTR up, dial prefix and number, then a wait for carrier, with a bounded
// number of attempts and a pause between them.
#pragma once

#include <cstdint>

#include "core/app.h"

namespace terminal {

struct DialerState : core::App::Extension {
  std::uint8_t attempts = 0;  // dialling attempts still allowed
};

// Returns only once carrier has been detected, with DTR raised. ESC, or no
// carrier after the last attempt, drops DTR and throws
// core::SwitchMode{MainMenu}: the caller is not resumed.
void RunDialSequence(core::App& app);

}  // namespace terminal
