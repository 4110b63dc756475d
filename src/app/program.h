// app/program.h: start-up, the main menu, the status screen, the exit and the
// loop of modes: the top of the program, which nothing below it calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/modes.h"

namespace app {

inline constexpr std::string_view kNotInstalled =
    "This copy of ZARN is not yet installed.\r\nPlease run the INSTALL program provided\r\n"
    "with the package to select I/O port, etc.\r\n\r\n";

// The two positional arguments: the parameter file and the initial menu key;
// and the line settings the command line gives, which win over those of the
// parameter file.
struct CommandLine {
  std::vector<std::string> arguments;
  std::optional<std::uint32_t> speed;
  std::optional<std::uint8_t> dataBitsCode, parityCode, stopBitsCode;
  // A first run without a set-up step: with no parameter file, the line
  // starts at 115,200 baud, 8 data bits, no parity, 1 stop bit.
  bool firstRunLine = false;
};

// Steps 1 to 16 of start-up. Throws core::EndProgram when the copy is not
// installed.
void StartUp(core::App& app, const CommandLine& commandLine);

// The loop of modes, from `first` (the main menu) until the program ends.
void RunModes(core::App& app, core::Mode first = core::Mode::MainMenu);
[[nodiscard]] core::Mode RunMode(core::App& app, core::Mode mode);
// Where the loop goes when the file layer ended the job that `mode` ran
// (files::JobAborted): the online loop for what ran online and for all in
// the answer role, else the menu the job was started from (exit too: the
// user then sees why, and X is one key away).
[[nodiscard]] core::Mode AfterAbortedJob(const core::App& app, core::Mode mode);

[[nodiscard]] core::Mode MainMenu(core::App& app);
// The status screen itself; the rest of the program reaches it through
// app.hooks (core::ShowStatusScreen).
void DrawStatusScreen(core::App& app);
// Returns MainMenu when the user does not confirm; otherwise ends the program
// by throwing core::EndProgram{0}.
[[nodiscard]] core::Mode ExitProgram(core::App& app, bool askFirst);

}  // namespace app
