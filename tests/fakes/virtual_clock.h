// tests/fakes/virtual_clock.h: time passes, nothing sleeps. A delay advances
// the counter at once and runs whatever the scripted peers have scheduled by
// then, so a 45-second dial time-out costs no real time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "platform/clock/clock.h"

namespace fakes {

// The run has idled with nothing scheduled and no key left: the script is over.
struct ScriptEnded {};

class VirtualClock final : public platform::Clock {
 public:
  void AttachTarget(platform::WaitTarget& target) { target_ = &target; }

  void Delay(platform::LoopCount n) override;
  platform::LoopCount WaitForInput(platform::LoopCount n) override;
  [[nodiscard]] std::uint64_t Now() const override { return now_; }

  // Runs `event` once the clock reaches `at` (iterations).
  void At(std::uint64_t at, std::function<void()> event);
  void After(platform::LoopCount delay, std::function<void()> event) { At(now_ + delay.iterations, std::move(event)); }
  [[nodiscard]] bool HasEvents() const { return !events_.empty(); }

  // Idle time (no input, nothing scheduled) after which ScriptEnded is thrown.
  void SetIdleLimit(platform::LoopCount limit) { idleLimit_ = limit; }
  // Whether the keys have run out; set by the fake terminal's owner.
  void SetKeysExhausted(std::function<bool()> exhausted) { keysExhausted_ = std::move(exhausted); }

 private:
  void Advance(std::uint64_t to);
  void RunDue();

  platform::WaitTarget* target_ = nullptr;
  std::uint64_t now_ = 0;
  std::multimap<std::uint64_t, std::function<void()>> events_;
  platform::LoopCount idleLimit_ = platform::Seconds(3600);
  std::uint64_t idleSince_ = 0;
  std::function<bool()> keysExhausted_;
};

}  // namespace fakes
