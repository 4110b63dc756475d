// tests/command/command_rig.h: a program with its port open, for running
// command lines as the online loop hands them over.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "core/modes.h"
#include "tests/fakes/rig.h"

namespace commandtest {

struct CommandRig {
  CommandRig() {
    rig.OpenPort();
    app().params.expandTabsConsole = 0;
    // The system command line is another subsystem's; record what reaches it.
    app().hooks.runSystemCommand = [this](std::string_view line) { systemCommands.emplace_back(line); };
    rig.ClearScreen();
  }
  core::App& app() { return rig.app(); }

  // Runs one command line as DispatchCommand gets it, and then the action it
  // started as the loop of modes runs it; answers what it showed. The mode
  // the action's end leads to is in actionEnd.
  std::string Dispatch(std::string_view line, std::string_view keys = "") {
    auto& text = app().inputLine.text;
    text.fill('\0');
    std::memcpy(text.data(), line.data(), line.size());
    app().inputLine.count = static_cast<std::uint8_t>(line.size());
    rig.Keys(keys);
    rig.ClearScreen();
    actionEnd.reset();
    rig.Run([&] { actionEnd = RunStarted(command::DispatchCommand(app())); });
    return rig.screen();
  }

  // What the mode loop does with the mode the prompt answered.
  std::optional<core::Mode> RunStarted(std::optional<core::Mode> leaveFor) {
    if (leaveFor != core::Mode::CommandAction) return leaveFor;
    return command::RunStartedAction(app());
  }

  // The working record as bytes, to see that a refusal changed nothing.
  std::string Record() {
    return std::string(reinterpret_cast<const char*>(&rig.app().params), sizeof(settings::ParameterBlock));
  }

  fakes::Rig rig;
  std::vector<std::string> systemCommands;
  std::optional<core::Mode> actionEnd;
};

}  // namespace commandtest
