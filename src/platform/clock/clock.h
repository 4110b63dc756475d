// platform/clock/clock.h: the program's one time base, counted in busy-loop iterations.
//
// The system times everything with a calibrated busy loop. Here one iteration
// stands for 5 microseconds, so the default msLoopConstant of 200 makes one
// millisecond. A real clock sleeps and pumps the host; a virtual one (tests)
// only advances a counter.
#pragma once

#include <compare>
#include <cstdint>

namespace platform {

inline constexpr std::uint64_t kMicrosPerLoop = 5;

struct LoopCount {
  std::uint64_t iterations = 0;
  friend constexpr bool operator==(LoopCount, LoopCount) = default;
  friend constexpr auto operator<=>(LoopCount, LoopCount) = default;
};

constexpr LoopCount Milliseconds(std::uint64_t ms) { return {ms * 1000 / kMicrosPerLoop}; }
constexpr LoopCount Seconds(std::uint64_t s) { return Milliseconds(s * 1000); }

class Clock {
 public:
  virtual ~Clock() = default;
  // A pure wait; the host is pumped meanwhile, so received bytes reach the ring.
  virtual void Delay(LoopCount) = 0;
  // Waits at most the given time, returning early when a key or a received byte
  // is there; answers how long it really waited.
  virtual LoopCount WaitForInput(LoopCount) = 0;
  // Iterations since the clock started.
  [[nodiscard]] virtual std::uint64_t Now() const = 0;
};

// What a clock drives while it waits: the virtual PC.
class WaitTarget {
 public:
  virtual ~WaitTarget() = default;
  // Moves bytes between the host and the virtual PC and runs due interrupts.
  virtual void Pump() = 0;
  // A key or a received byte is waiting for the program.
  [[nodiscard]] virtual bool InputPending() = 0;
  // The clock is about to block: the line's bytes go out now, the screen's
  // at the terminal's pace (it asks for a tick by the time they are due).
  virtual void FlushBeforeWait() = 0;
};

}  // namespace platform
