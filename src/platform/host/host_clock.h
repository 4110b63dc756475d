// platform/host/host_clock.h: the program's time base on the host.
//
// A delay sleeps; it never spins. While it sleeps it blocks in poll() on the
// line and the keyboard, so that a received byte is pumped into the virtual PC
// at once, and wakes up in time for the backends' own timers (the ESC wait,
// the modem's guard time).
#pragma once

#include <cstdint>

#include "platform/clock/clock.h"
#include "platform/host/line.h"
#include "platform/io/terminal.h"

namespace platform::host {

class HostClock final : public Clock {
 public:
  HostClock(io::Line& line, io::Terminal& terminal);
  // What the clock pumps while it waits (the virtual PC). Until one is
  // attached, waits only sleep.
  void AttachTarget(WaitTarget& target) { target_ = &target; }

  void Delay(LoopCount n) override;
  LoopCount WaitForInput(LoopCount n) override;
  // Monotonic time since construction, in iterations of 5 microseconds.
  [[nodiscard]] std::uint64_t Now() const override;

 private:
  enum class Until : std::uint8_t { Deadline, Input };
  LoopCount Wait(LoopCount n, Until until);
  // Blocks until a descriptor has news or `nanos` pass. Answers whether the
  // line's descriptor woke it.
  bool Block(std::int64_t nanos, bool& lineIgnored);
  [[nodiscard]] std::int64_t NowNanos() const;

  io::Line& line_;
  io::Terminal& terminal_;
  WaitTarget* target_ = nullptr;
  std::int64_t startNanos_;
};

}  // namespace platform::host
