#include "tests/fakes/virtual_clock.h"

#include <algorithm>

namespace fakes {

void VirtualClock::At(std::uint64_t at, std::function<void()> event) {
  events_.emplace(std::max(at, now_), std::move(event));
}

void VirtualClock::RunDue() {
  while (!events_.empty() && events_.begin()->first <= now_) {
    auto event = std::move(events_.begin()->second);
    events_.erase(events_.begin());
    event();
    idleSince_ = now_;
  }
}

void VirtualClock::Advance(std::uint64_t to) {
  // Step from event to event, so the PC sees each peer action at its time.
  while (!events_.empty() && events_.begin()->first <= to) {
    now_ = std::max(now_, events_.begin()->first);
    RunDue();
    if (target_) target_->Pump();
  }
  now_ = std::max(now_, to);
  if (target_) target_->Pump();
}

void VirtualClock::Delay(platform::LoopCount n) {
  if (target_) target_->FlushBeforeWait();
  Advance(now_ + n.iterations);
}

platform::LoopCount VirtualClock::WaitForInput(platform::LoopCount n) {
  const std::uint64_t start = now_;
  const std::uint64_t deadline = now_ + n.iterations;
  if (target_) target_->FlushBeforeWait();
  for (;;) {
    RunDue();
    if (target_) {
      target_->Pump();
      if (target_->InputPending()) {
        idleSince_ = now_;
        return {now_ - start};
      }
    }
    if (now_ >= deadline) break;
    const std::uint64_t next = events_.empty() ? deadline : std::min(deadline, events_.begin()->first);
    const bool eventDue = next < deadline;
    Advance(next);
    // A peer event may have put bytes straight into the ring (the pump runs
    // the interrupt), which InputPending does not see: that is news for the
    // program all the same, as a line that woke the host clock is.
    if (eventDue) {
      idleSince_ = now_;
      return {now_ - start};
    }
  }
  if (events_.empty() && keysExhausted_ && keysExhausted_() && now_ - idleSince_ >= idleLimit_.iterations) {
    throw ScriptEnded{};
  }
  return {now_ - start};
}

}  // namespace fakes
