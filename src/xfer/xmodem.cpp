// The parts of the engine that both directions use: the line settings, the
// quiet-line wait, the receiver's start, the display.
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
#include "xfer/internal/xmodem_session.h"
#include "xfer/transfer_state.h"

namespace xfer {
namespace {

constexpr std::string_view kRecordSent = "Record nnnnn Sent Ok       \r";
constexpr std::string_view kRecordReceived = "Record nnnnn Received Ok   \r";
constexpr std::size_t kRecordNumberAt = 7;
constexpr std::string_view kRetransmission = "Retransmission Request #nnn\r";
constexpr std::size_t kRetryNumberAt = 24;
constexpr std::string_view kTimeoutRecord = "Timeout                    \r";

constexpr std::uint16_t kPurgeQuietMs = 1000;
constexpr std::uint8_t kEightDataBits = 1;
constexpr std::uint8_t kNoParity = 0;
constexpr std::uint8_t kOneStopBit = 0;

// A receiver answers the start within a second or two; a longer wait is
// said, once, so that a receiver that is not there is not taken for a hang.
constexpr unsigned kSayWaitingAfterTries = 5;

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

namespace internal {

BlockDisplay BlockDisplay::ForRun(core::App& app, XmodemVariant variant) {
  const Style marks = app.params.displayMethod != 0 ? Style::Text : Style::Dots;
  return {app, variant == XmodemVariant::Ymodem ? Style::Progress : marks, marks};
}

void BlockDisplay::StartFile(std::string_view name, std::optional<std::uint32_t> length) {
  length_ = length;
  bytesDone_ = 0;
  if (blocks_ == Style::Progress) progress_.emplace(app_, name, length);
}

std::uint64_t BlockDisplay::Shown() const { return length_ ? std::min(bytesDone_, *length_) : bytesDone_; }

void BlockDisplay::BlockDone(std::string_view textForm, std::uint16_t blockSize, std::uint16_t recordCount) {
  bytesDone_ += blockSize;
  switch (blocks_) {
    case Style::Progress:
      if (progress_) progress_->Update(Shown());
      return;
    case Style::Dots:
      core::PutChar(app_, blockSize == 128 ? '.' : '*');
      return;
    case Style::Text: {
      std::string line(textForm);
      formats::FillDecimal5(line, kRecordNumberAt, recordCount);
      core::PrintText(app_, line);
      return;
    }
  }
}

void BlockDisplay::BlockSent(std::uint16_t blockSize, std::uint16_t recordCount) {
  BlockDone(kRecordSent, blockSize, recordCount);
}

void BlockDisplay::BlockReceived(std::uint16_t blockSize, std::uint16_t recordCount) {
  BlockDone(kRecordReceived, blockSize, recordCount);
}

void BlockDisplay::Retransmission(std::uint8_t failedTries) {
  if (marks_ != Style::Text) {
    core::PutChar(app_, 'R');
    return;
  }
  std::string line(kRetransmission);
  formats::FillDecimal3(line, kRetryNumberAt, failedTries);
  core::PrintText(app_, line);
}

void BlockDisplay::Timeout() {
  if (marks_ != Style::Text) {
    core::PutChar(app_, 'T');
    return;
  }
  core::PrintText(app_, kTimeoutRecord);
}

void BlockDisplay::EndFile() {
  if (progress_) {
    progress_->Finish(Shown());
    progress_.reset();
  } else {
    core::NewLine(app_);
  }
}

Purge PurgeLine(Link& link) {
  for (;;) {
    const LineByte r = link.Receive(kPurgeQuietMs);
    if (r.ok()) continue;
    return r.Escaped() ? Purge::Escape : Purge::Quiet;
  }
}

Outcome WaitReceiverStart(XmodemSession& s, unsigned tries) {
  for (unsigned tried = 0; tried < tries; ++tried) {
    if (tried == kSayWaitingAfterTries) core::PrintText(s.app, kWaitingForReceiver);
    const LineByte r = s.link.Receive(kStartWaitMs);
    if (r.Escaped()) return Outcome::Escape;
    if (!r.ok()) continue;
    if (r.value == kCan) return Outcome::CancelledByPeer;
    const std::uint8_t c = r.value & 0x7F;
    if (c == kNak || c == kCrcStart) {
      s.useCrc = c == kCrcStart;
      return Outcome::Done;
    }
  }
  core::PrintText(s.app, kTimeout);
  ShowAborted(s.app, Direction::Sending);
  return Outcome::Errors;
}

}  // namespace internal
}  // namespace xfer
