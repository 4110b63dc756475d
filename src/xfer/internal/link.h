// xfer/internal/link.h: the serial line as every transfer engine sees it:
// timed reads in milliseconds, the ring drained in bulk, bytes out, the ESC
// key, the carrier, the session's clock, and the peer's round trip.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "core/app.h"
#include "serial/serial.h"

namespace xfer::internal {

// How long the peer takes to answer, as the slowest of its recent answers
// (an older slow one counts for less each time): a wait for an answer lasts
// a few of them, so that a lost answer is asked again soon on a fast line
// and not too soon on a slow one.
class RoundTrip {
 public:
  RoundTrip() = default;  // nothing heard yet
  explicit RoundTrip(std::uint64_t guessMs) : slowestMs_(guessMs) {}
  void Heard(std::uint64_t ms) {
    const std::uint64_t slowest = slowestMs_.value_or(0);
    slowestMs_ = std::max(ms, slowest - slowest / 4);
  }
  // False until an answer was heard or a guess given.
  [[nodiscard]] bool known() const { return slowestMs_.has_value(); }
  [[nodiscard]] std::uint64_t Ms() const { return slowestMs_.value_or(0); }
  // `times` round trips and a little, within the bounds.
  [[nodiscard]] std::uint16_t WaitMs(std::uint64_t times, std::uint64_t leastMs, std::uint64_t mostMs) const {
    return static_cast<std::uint16_t>(std::clamp(times * Ms() + 20, leastMs, mostMs));
  }

 private:
  std::optional<std::uint64_t> slowestMs_;
};

// Milliseconds of wall time on the session's clock. The clock counts
// busy-loop iterations of a fixed 5 us, and the times the protocols give
// (a peer's time-out, a retry after a second) are wall time. The
// calibrated msLoopConstant is only the unit ReceiveTimed counts in: the
// link converts to it there and nowhere else.
[[nodiscard]] inline std::uint64_t NowMs(core::App& app) {
  return app.clock().Now() * platform::kMicrosPerLoop / 1000;
}

enum class LineEvent : std::uint8_t { Byte, Timeout, Escape, LineLost };

struct LineByte {
  LineEvent event;
  std::uint8_t value;  // the byte for LineEvent::Byte, else 0
  [[nodiscard]] bool ok() const { return event == LineEvent::Byte; }
  [[nodiscard]] bool Escaped() const { return event == LineEvent::Escape; }
  [[nodiscard]] bool CarrierLost() const { return event == LineEvent::LineLost; }
};

class Link {
 public:
  explicit Link(core::App& app) : app_(app) {}

  // One byte within `ms` of quiet line (serial::kWaitForEver: no limit; 0:
  // only one already here). The keyboard is looked at first, as the timed
  // receive does: ESC ends the wait, other keys are dropped.
  [[nodiscard]] LineByte Receive(std::uint16_t ms);
  // Receive, but a byte the ring already holds is taken without looking at
  // the keyboard: on the host a look can be a system call, and a stream
  // brings many bytes to a look. ESC is still seen whenever the ring runs dry.
  [[nodiscard]] LineByte Next(std::uint16_t ms) {
    if (serial::SerialAvailable(app_)) return {LineEvent::Byte, serial::SerialGet(app_)};
    return Receive(ms);
  }
  // What the ring holds, up to out.size(), without waiting or looking at the
  // host line; answers how many bytes were taken.
  [[nodiscard]] std::size_t Drain(std::span<std::uint8_t> out) { return serial::SerialGetMany(app_, out); }
  // Whether a byte waits, after a cheap look at the host line.
  [[nodiscard]] bool Available() { return serial::SerialAvailable(app_); }
  // Whether a byte waits, after a full look at the host line: the far end
  // has already sent more, so it is not waiting for us.
  [[nodiscard]] bool Pending() { return serial::SerialPending(app_); }

  void Send(std::uint8_t byte) { serial::SendByte(app_, byte); }
  // A FIFO at a time, the way a stream goes out.
  void Send(std::span<const std::uint8_t> bytes) { serial::SendBytes(app_, bytes); }
  // Out to the host now rather than at the next wait: a run's last words,
  // which no wait may follow.
  void Flush() { app_.machine.FlushOutput(); }

  // A key waiting, read: true when it was ESC.
  [[nodiscard]] bool EscapeTyped() { return serial::EscapeTyped(app_); }
  // The call is gone: with a direct connection too, once the line's own
  // carrier falls.
  [[nodiscard]] bool LineLost() { return serial::CallLost(app_); }
  [[nodiscard]] std::uint64_t NowMs() const { return internal::NowMs(app_); }

 private:
  core::App& app_;
};

}  // namespace xfer::internal
