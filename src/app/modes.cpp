#include "app/program.h"

#include "core/console.h"
#include "core/modes.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "files/system_menu.h"
#include "settings/menus.h"
#include "terminal/online.h"
#include "text/capture.h"
#include "text/upload.h"
#include "xfer/transfer_menu.h"
#include "xfer/zmodem.h"

namespace app {

using core::App;
using core::Mode;
using core::kCrLf;
using core::SwitchMode;

Mode RunMode(App& app, Mode mode) {
  switch (mode) {
    case Mode::MainMenu:
      return MainMenu(app);
    case Mode::GoOnline:
      return terminal::GoOnline(app);
    case Mode::Online:
      return terminal::OnlineLoop(app);
    case Mode::ZmodemAutoReceive:
      xfer::RunZmodemAutoStart(app, zmodem::AutoStart::Receive);
      return Mode::Online;
    case Mode::ZmodemAutoSend:
      xfer::RunZmodemAutoStart(app, zmodem::AutoStart::Send);
      return Mode::Online;
    case Mode::AwaitCall:
      return terminal::AwaitCall(app);
    case Mode::DownloadMenu:
      return text::DownloadMenu(app);
    case Mode::UploadMenu:
      return text::UploadMenu(app);
    case Mode::TransferMenu:
      return xfer::TransferMenu(app);
    case Mode::ParameterMenu:
      return settings::ParameterMenu(app);
    case Mode::OptionsMenu:
      return settings::OptionsMenu(app);
    case Mode::TimingMenu:
      return settings::TimingMenu(app);
    case Mode::SystemMenu:
      return files::SystemMenu(app);
    case Mode::ExitAsk:
      return ExitProgram(app, true);
    case Mode::Exit:
      return ExitProgram(app, false);
  }
  return Mode::MainMenu;  // not reached: every mode has its case (-Wswitch)
}

namespace {

// Where a job that the file layer ended goes back to: the online loop for
// what ran online, the menu it was started from otherwise (exit too: the
// user then sees why, and X is one key away).
Mode AfterAbortedJob(Mode mode) {
  switch (mode) {
    case Mode::GoOnline:
    case Mode::Online:
    case Mode::ZmodemAutoReceive:
    case Mode::ZmodemAutoSend:
      return Mode::Online;
    case Mode::Exit:
    case Mode::ExitAsk:
      return Mode::MainMenu;
    default:
      return mode;
  }
}

}  // namespace

void RunModes(App& app) {
  for (Mode mode = Mode::MainMenu;;) {
    try {
      mode = RunMode(app, mode);
    } catch (const SwitchMode& to) {
      mode = to.next;
    } catch (const files::JobAborted& aborted) {
      mode = AfterAbortedJob(mode);
      PrintText(app, aborted.message);
      // A menu redraws at once: the message gets its pause to be read.
      if (mode == Mode::Online) {
        PrintText(app, kCrLf);
      } else {
        PrintTextPause(app, kCrLf);
      }
    }
  }
}

}  // namespace app
