// terminal/emulation.h: loading a terminal emulation module (*.TIO) into the
// module area and choosing one from the main menu (key Z).
//
// A module file is a sequence of object records ended by a 1Ah byte; its code
// runs in the 8086 runner of the virtual PC. A load that fails leaves the
// module in force as it was.
#pragma once

#include <cstdint>

#include "core/app.h"
#include "platform/pc/cpu.h"

namespace terminal {

inline constexpr std::string_view kLoadError = "Emulation Module Load Error\r\n";

// Loads the module named by emulationName unless it is the one in memory
// (loadedEmulationName). On failure prints the load error with its pause and
// answers false; loadedEmulationName is then unchanged.
[[nodiscard]] bool LoadEmulationModule(core::App& app);

enum class ChooseResult : std::uint8_t { Loaded, Failed, NothingDone };
// Main-menu key Z: lists the *.TIO files, asks for a name and loads it. On a
// failure emulationName goes back to the module in memory.
ChooseResult ChooseEmulation(core::App& app);

// The runner that loaded modules run in (its module area and text screen),
// or null before the first load.
[[nodiscard]] platform::pc::ModuleCpu* ModuleRunner(core::App& app);

}  // namespace terminal
