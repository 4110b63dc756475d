// settings/menus.h: the parameter, options and timing constants menus of the
// main menu. Each shows the current values in its template, changes one field
// per key, and goes back to the main menu on X.
#pragma once

#include "core/app.h"
#include "core/modes.h"

namespace settings {

// The help viewer's codes for the three menus.
inline constexpr std::uint8_t kParameterMenuHelp = 1;
inline constexpr std::uint8_t kOptionsMenuHelp = 2;
inline constexpr std::uint8_t kTimingMenuHelp = 11;

// Each returns the next mode: the main menu.
[[nodiscard]] core::Mode ParameterMenu(core::App& app);
[[nodiscard]] core::Mode OptionsMenu(core::App& app);
[[nodiscard]] core::Mode TimingMenu(core::App& app);

}  // namespace settings
