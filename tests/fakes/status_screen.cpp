/*
 * Draws a short substitute status screen through the console calls and installs it as the App's
 * hook.
 */
#include "tests/fakes/status_screen.h"

#include "core/console.h"
#include "settings/parameter_block.h"

namespace fakes {

void DrawStandInStatusScreen(core::App& app) {
  core::ClearScreen(app);
  core::PrintText(app, kStandInStatusScreen);
  core::PrintText(app, "Site ID = ");
  core::PrintText(app, settings::TextField(app.params.siteId));
  core::NewLine(app);
  core::NewLine(app);
}

void UseStandInStatusScreen(core::App& app) {
  // Captures `app` by reference, so the hook must not outlive it.
  app.hooks.showStatusScreen = [&app] { DrawStandInStatusScreen(app); };
}

}  // namespace fakes
