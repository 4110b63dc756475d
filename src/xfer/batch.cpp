#include "xfer/batch.h"

#include "xfer/internal/engine.h"
#include "xfer/transfer_state.h"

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

Outcome SendFileName(internal::XmodemSession& s) {
  const Outcome start = internal::WaitReceiverStart(s, kStartTries);
  if (start != Outcome::Done) return start;
  internal::Link& link = s.link;
  link.Send(kAck);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kNameLength; ++i) {
    const std::uint8_t c = NameChar(s.app.workFile, i) & 0x7F;
    link.Send(c);
    sum = ChecksumAdd(sum, c);
    for (;;) {
      const internal::LineByte r = link.Receive(internal::kNameByteWaitMs);
      if (r.Escaped()) return Outcome::Escape;
      if (!r.ok()) return Outcome::Errors;
      if (r.value == kCan) return Outcome::CancelledByPeer;
      if ((r.value & 0x7F) == kAck) break;
    }
  }
  link.Send(kSub);
  sum = ChecksumAdd(sum, kSub);
  // The sum may be any byte, CAN too: only ESC ends this wait early.
  const internal::LineByte answer = link.Receive(internal::kNameByteWaitMs);
  if (answer.Escaped()) return Outcome::Escape;
  if (!answer.ok()) return Outcome::Errors;
  const bool agreed = answer.value == sum;
  link.Send(agreed ? kAck : kSumRefused);
  return agreed ? Outcome::Done : Outcome::Errors;
}

Outcome WaitSenderAck(internal::XmodemSession& s, unsigned tries) {
  const std::uint8_t startChar = s.startChar;
  internal::Link& link = s.link;
  for (unsigned left = tries; left > 0; --left) {
    link.Send(startChar);
    for (;;) {
      const internal::LineByte r = link.Receive(internal::kStartWaitMs);
      if (r.Escaped()) return Outcome::Escape;
      if (!r.ok()) break;
      if (r.value == kCan) return Outcome::CancelledByPeer;
      const std::uint8_t c = r.value & 0x7F;
      if (c == kAck) return Outcome::Done;
      if (c != startChar) break;
      // Our own start character echoed back: wait on without sending.
    }
  }
  return Outcome::Errors;
}

NameOutcome ReceiveFileName(internal::XmodemSession& s) {
  switch (WaitSenderAck(s, kSenderAckTries)) {
    case Outcome::Done:
      break;
    case Outcome::Escape:
      return NameOutcome::Escape;
    case Outcome::CancelledByPeer:
      return NameOutcome::Cancelled;
    default:  // the tries were used up
      return NameOutcome::Failed;
  }
  files::FileRecord& file = s.app.workFile;
  file.fcb = platform::dos::ExtendedFcb{};
  file.drive() = 0;
  file.fcb.fcb.name.fill(' ');
  file.fcb.fcb.extension.fill(' ');
  std::uint8_t sum = 0;
  std::size_t stored = 0;
  internal::Link& link = s.link;
  for (;;) {
    const internal::LineByte r = link.Receive(internal::kNameByteWaitMs);
    if (r.Escaped()) return NameOutcome::Escape;
    if (!r.ok()) return NameOutcome::Failed;
    if (r.value == kCan) return NameOutcome::Cancelled;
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
    link.Send(kAck);
  }
  link.Send(sum);
  const internal::LineByte answer = link.Receive(internal::kNameByteWaitMs);
  if (answer.Escaped()) return NameOutcome::Escape;
  return answer.ok() && answer.value == kAck ? NameOutcome::Named : NameOutcome::Failed;
}

Outcome SendBatchEnd(internal::XmodemSession& s) {
  // Only a receiver that asks for the next name gets the mark: sent into a
  // silent line it would land on whatever screen is there later.
  const Outcome start = internal::WaitReceiverStart(s, kStartTries);
  if (start != Outcome::Done) return start;
  s.link.Send(kAck);
  s.link.Send(kEot);
  s.link.Send(kEot);
  return Outcome::Done;
}

}  // namespace xfer
