#include "core/modes.h"

#include "core/program.h"
#include "settings/menus.h"
#include "xfer/transfer_menu.h"

namespace core {

Mode RunMode(App& app, Mode mode) {
  switch (mode) {
    case Mode::MainMenu:
      return MainMenu(app);
    case Mode::TransferMenu:
      return xfer::TransferMenu(app);
    case Mode::ParameterMenu:
      return settings::ParameterMenu(app);
    case Mode::OptionsMenu:
      return settings::OptionsMenu(app);
    case Mode::TimingMenu:
      return settings::TimingMenu(app);
    case Mode::ExitAsk:
      return ExitProgram(app, true);
    case Mode::Exit:
      return ExitProgram(app, false);
    default:
      // A mode whose screen has not landed goes back to the main menu.
      return Mode::MainMenu;
  }
}

void RunModes(App& app) {
  for (Mode mode = Mode::MainMenu;;) {
    try {
      mode = RunMode(app, mode);
    } catch (const SwitchMode& to) {
      mode = to.next;
    }
  }
}

}  // namespace core
