#include "xfer/internal/ending.h"

#include "core/console.h"
#include "xfer/internal/texts.h"

namespace xfer::internal {

void ShowFileDone(core::App& app, Direction direction) {
  core::PrintText(app, direction == Direction::Sending ? kFileSent : kFileReceived);
}

void ShowFileIncomplete(core::App& app) { core::PrintText(app, kFileIncomplete); }

void ShowRunDone(core::App& app, Direction direction) {
  core::PrintText(app, direction == Direction::Sending ? kAllFilesSent : kAllFilesReceived);
}

void ShowReason(core::App& app, Outcome outcome, std::string_view cancelled) {
  switch (outcome) {
    case Outcome::Timeout:
      core::PrintText(app, kTimeoutReason);
      break;
    case Outcome::LineLost:
      core::PrintText(app, kCarrierLostReason);
      break;
    case Outcome::CancelledByPeer:
      core::PrintText(app, cancelled);
      break;
    case Outcome::Errors:
      core::PrintText(app, kTooManyErrors);
      break;
    case Outcome::DiskFull:
      core::PrintText(app, kDiskFull);
      break;
    case Outcome::Done:
    case Outcome::Skipped:
    case Outcome::Escape:
    case Outcome::ProtocolError:
    case Outcome::NoEighthBit:
    case Outcome::Incomplete:
      break;
  }
}

void ShowAborted(core::App& app, Direction direction, std::string_view reason) {
  const bool receiving = direction == Direction::Receiving;
  if (receiving) core::NewLine(app);
  if (reason.empty()) {
    core::PrintText(app, receiving ? kReceiveAborted : kSendAborted);
    return;
  }
  core::PrintText(app, receiving ? kReceiveAbortedBecause : kSendAbortedBecause);
  core::PutChar(app, ' ');
  core::PrintText(app, reason);
  core::NewLine(app);
}

}  // namespace xfer::internal
