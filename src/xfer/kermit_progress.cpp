// The running display of a Kermit transfer, in the display method chosen.
#include "xfer/internal/kermit_progress.h"

#include <algorithm>

#include "core/console.h"
#include "xfer/transfer_state.h"
#include "xfer/xmodem.h"

namespace xfer::internal {
namespace {

// The display counts 1 KiB steps as the block display's records.
constexpr std::uint64_t kStep = 1024;

struct ProgressState : core::App::Extension {
  Direction direction = Direction::Sending;
  std::uint64_t shown = 0;
};

}  // namespace

void KermitStartProgress(core::App& app, Direction direction, std::string_view, std::uint64_t) {
  ProgressState& p = app.Get<ProgressState>();
  p.direction = direction;
  p.shown = 0;
  TransferState& t = Transfer(app);
  t.recordCount = 0;
  t.blockSize = kStep;
}

void KermitShowProgress(core::App& app, std::uint64_t done) {
  ProgressState& p = app.Get<ProgressState>();
  TransferState& t = Transfer(app);
  while (p.shown + kStep <= done) {
    p.shown += kStep;
    ++t.recordCount;
    if (p.direction == Direction::Sending) {
      ShowBlockSent(app);
    } else {
      ShowBlockReceived(app);
    }
  }
}

void KermitEndProgress(core::App& app) { core::NewLine(app); }

void KermitShowRetry(core::App& app, unsigned tries) {
  Transfer(app).retryCount = static_cast<std::uint8_t>(std::min(tries, 255U));
  ShowRetransmission(app);
}

}  // namespace xfer::internal
