// The parts of the engine that both directions use: the block checks, the
// line settings, the quiet-line wait, the receiver's start, the display.
#include "xfer/xmodem.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/console.h"
#include "formats/formats.h"
#include "serial/serial.h"
#include "xfer/internal/ending.h"
#include "xfer/internal/engine.h"
#include "xfer/internal/texts.h"
#include "xfer/transfer_state.h"

namespace xfer {
namespace {

constexpr std::string_view kRecordSent = "Record nnnnn Sent Ok       \r";
constexpr std::string_view kRecordReceived = "Record nnnnn Received Ok   \r";
constexpr std::size_t kRecordNumberAt = 7;
constexpr std::string_view kRetransmission = "Retransmission Request #nnn\r";
constexpr std::size_t kRetryNumberAt = 24;
constexpr std::string_view kTimeoutLine = "Timeout                    \r";

constexpr std::uint16_t kPurgeQuietMs = 1000;
constexpr std::uint8_t kEightDataBits = 1;
constexpr std::uint8_t kNoParity = 0;
constexpr std::uint8_t kOneStopBit = 0;

bool TextDisplay(core::App& app) { return app.params.displayMethod != 0; }

void ShowBlockDone(core::App& app, std::string_view textForm) {
  TransferState& t = Transfer(app);
  if (t.quietBlock) return;
  if (t.progress) {
    t.bytesDone += t.blockSize;
    const std::uint32_t shown = t.fileLength ? std::min(t.bytesDone, *t.fileLength) : t.bytesDone;
    t.progress->Update(shown);
    return;
  }
  if (!TextDisplay(app)) {
    core::PutChar(app, t.blockSize == 128 ? '.' : '*');
    return;
  }
  std::string line(textForm);
  formats::FillDecimal5(line, kRecordNumberAt, t.recordCount);
  core::PrintText(app, line);
}

}  // namespace

void LineSet8N1(core::App& app) {
  TransferState& t = Transfer(app);
  t.savedLine = {app.params.dataBitsCode, app.params.parityCode, app.params.stopBitsCode};
  serial::SetDataBits(app, kEightDataBits);
  serial::SetParity(app, kNoParity);
  serial::SetStopBits(app, kOneStopBit);
}

void LineRestore(core::App& app) {
  const TransferState& t = Transfer(app);
  app.params.dataBitsCode = t.savedLine[0];
  app.params.parityCode = t.savedLine[1];
  app.params.stopBitsCode = t.savedLine[2];
  serial::SetDataBits(app, app.params.dataBitsCode);
  serial::SetParity(app, app.params.parityCode);
  serial::SetStopBits(app, app.params.stopBitsCode);
}

Purge PurgeLine(core::App& app) {
  internal::Link link(app);
  for (;;) {
    const internal::LineByte r = link.Receive(kPurgeQuietMs);
    if (r.ok()) continue;
    return r.Escaped() ? Purge::Escape : Purge::Quiet;
  }
}

Outcome WaitReceiverStart(core::App& app, unsigned tries) {
  TransferState& t = Transfer(app);
  internal::Link link(app);
  for (unsigned left = tries; left > 0; --left) {
    const internal::LineByte r = link.Receive(internal::kStartWaitMs);
    if (r.Escaped()) return Outcome::Escape;
    if (!r.ok()) continue;
    if (r.value == kCan) return Outcome::CancelledByPeer;
    const std::uint8_t c = r.value & 0x7F;
    if (c == kNak || c == kCrcStart) {
      t.useCrc = c == kCrcStart;
      return Outcome::Done;
    }
  }
  core::PrintText(app, internal::kTimeout);
  internal::ShowAborted(app, internal::Direction::Sending);
  return Outcome::Errors;
}

void ShowBlockSent(core::App& app) { ShowBlockDone(app, kRecordSent); }
void ShowBlockReceived(core::App& app) { ShowBlockDone(app, kRecordReceived); }

void ShowRetransmission(core::App& app) {
  if (!TextDisplay(app)) {
    core::PutChar(app, 'R');
    return;
  }
  std::string line(kRetransmission);
  formats::FillDecimal3(line, kRetryNumberAt, Transfer(app).retryCount);
  core::PrintText(app, line);
}

void ShowTimeout(core::App& app) {
  if (!TextDisplay(app)) {
    core::PutChar(app, 'T');
    return;
  }
  core::PrintText(app, kTimeoutLine);
}

}  // namespace xfer
