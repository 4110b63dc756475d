#include "app/program.h"

#include "command/command.h"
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
using core::kCrLf;
using core::Mode;
using core::SwitchMode;

namespace {

constexpr std::uint8_t kAnswerRole = 1;

}  // namespace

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
    case Mode::CommandAction:
      return command::RunStartedAction(app);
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

Mode AfterAbortedJob(const App& app, Mode mode) {
  // In the answer role a caller's command (a capture file, a received file)
  // may have filled the disk: the link resumes at once, whatever ran.
  if (app.params.role == kAnswerRole) return Mode::Online;
  switch (mode) {
    case Mode::GoOnline:
    case Mode::Online:
    case Mode::ZmodemAutoReceive:
    case Mode::ZmodemAutoSend:
    case Mode::CommandAction:
      return Mode::Online;
    case Mode::Exit:
    case Mode::ExitAsk:
      return Mode::MainMenu;
    default:
      return mode;
  }
}

void RunModes(App& app, Mode first) {
  for (Mode mode = first;;) {
    try {
      mode = RunMode(app, mode);
    } catch (const SwitchMode& to) {
      mode = to.next;
    } catch (const files::JobAborted& aborted) {
      mode = AfterAbortedJob(app, mode);
      // The caller whose command it was reads it too.
      core::RemoteModeScope remote(app, app.state.remoteMode);
      if (app.params.role == kAnswerRole && aborted.remoteMode) remote.Set(true);
      PrintText(app, aborted.message);
      // A menu redraws at once: the message gets its pause to be read.
      if (mode == Mode::Online) {
        PrintText(app, kCrLf);
      } else {
        PrintTextPause(app, kCrLf);
      }
    }
    if (!terminal::PartOfCall(mode)) terminal::LeaveCallersDrive(app);
  }
}

}  // namespace app
