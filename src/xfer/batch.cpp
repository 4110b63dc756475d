#include "xfer/batch.h"


#include "serial/serial.h"
#include "xfer/internal/engine.h"
#include "xfer/transfer_state.h"
#include "xfer/xmodem.h"

namespace xfer {
namespace {

constexpr unsigned kStartTries = 100;
constexpr unsigned kSenderAckTries = 180;
constexpr std::size_t kNameLength = 11;

std::uint8_t NameChar(const files::FileRecord& record, std::size_t i) {
  const platform::dos::Fcb& fcb = record.fcb.fcb;
  return static_cast<std::uint8_t>(i < 8 ? fcb.name[i] : fcb.extension[i - 8]);
}

}  // namespace

bool SendFileName(core::App& app) {
  if (!WaitReceiverStart(app, kStartTries)) return false;
  serial::SendByte(app, kAck);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kNameLength; ++i) {
    const std::uint8_t c = NameChar(app.workFile, i) & 0x7F;
    serial::SendByte(app, c);
    sum = ChecksumAdd(sum, c);
    for (;;) {
      const serial::Received r = internal::ReceiveWithin(app, internal::kNameByteWaitMs);
      if (!r.ok) return false;
      if ((r.value & 0x7F) == kAck) break;
    }
  }
  serial::SendByte(app, kSub);
  sum = ChecksumAdd(sum, kSub);
  const serial::Received answer = internal::ReceiveWithin(app, internal::kNameByteWaitMs);
  if (!answer.ok) return false;
  const bool agreed = answer.value == sum;
  serial::SendByte(app, agreed ? kAck : kSumRefused);
  return agreed;
}

bool WaitSenderAck(core::App& app, unsigned tries) {
  const std::uint8_t startChar = Transfer(app).startChar;
  serial::SetReceiveTimeout(app, internal::kStartWaitMs);
  for (unsigned left = tries; left > 0; --left) {
    serial::SendByte(app, startChar);
    for (;;) {
      const serial::Received r = serial::ReceiveTimed(app, app.state.receiveTimeout);
      if (internal::EscapeTyped(r)) return false;
      if (!r.ok) break;
      const std::uint8_t c = r.value & 0x7F;
      if (c == kAck) return true;
      if (c != startChar) break;
      // Our own start character echoed back: wait on without sending.
    }
  }
  return false;
}

NameOutcome ReceiveFileName(core::App& app) {
  if (!WaitSenderAck(app, kSenderAckTries)) return NameOutcome::Failed;
  files::FileRecord& file = app.workFile;
  file.fcb = platform::dos::ExtendedFcb{};
  file.drive() = 0;
  file.fcb.fcb.name.fill(' ');
  file.fcb.fcb.extension.fill(' ');
  std::uint8_t sum = 0;
  std::size_t stored = 0;
  serial::SetReceiveTimeout(app, internal::kNameByteWaitMs);
  for (;;) {
    const serial::Received r = serial::ReceiveTimed(app, app.state.receiveTimeout);
    if (!r.ok) return NameOutcome::Failed;
    const std::uint8_t c = r.value & 0x7F;
    if (c == kEot) return NameOutcome::EndOfBatch;
    sum = ChecksumAdd(sum, c);
    if (c == kSub) break;
    // Stored as received: no case change; past the eleventh only summed.
    if (stored < 8) {
      file.fcb.fcb.name[stored] = static_cast<char>(c);
    } else if (stored < kNameLength) {
      file.fcb.fcb.extension[stored - 8] = static_cast<char>(c);
    }
    ++stored;
    serial::SendByte(app, kAck);
  }
  serial::SendByte(app, sum);
  const serial::Received answer = serial::ReceiveTimed(app, app.state.receiveTimeout);
  return answer.ok && answer.value == kAck ? NameOutcome::Named : NameOutcome::Failed;
}

void SendBatchEnd(core::App& app) {
  (void)WaitReceiverStart(app, kStartTries);
  serial::SendByte(app, kAck);
  serial::SendByte(app, kEot);
  serial::SendByte(app, kEot);
}

}  // namespace xfer
