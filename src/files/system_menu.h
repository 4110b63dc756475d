// files/system_menu.h: the System Commands menu (main-menu key C): one key
// per command, a prompt for what it needs, then the system command line.
#pragma once

#include "core/app.h"
#include "core/modes.h"

namespace files {

// Entered with the main menu's key already echoed; returns to the main menu.
[[nodiscard]] core::Mode SystemMenu(core::App& app);

}  // namespace files
