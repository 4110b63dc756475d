// tests/fakes/status_screen.h: a stand-in for the status screen that heads
// every menu. The real one belongs to the program's top (src/app), which the
// subsystems' tests do not link; it ends, as the real one does, with the site
// ID line and a blank line, so a test can find where its menu begins.
#pragma once

#include <string_view>

#include "core/app.h"

namespace fakes {

inline constexpr std::string_view kStandInStatusScreen = "(status screen)\r\n";

// Draws the stand-in: a cleared screen, kStandInStatusScreen, "Site ID = "
// with the site ID, and a blank line.
void DrawStandInStatusScreen(core::App& app);

// Makes app.hooks.showStatusScreen draw the stand-in.
void UseStandInStatusScreen(core::App& app);

}  // namespace fakes
