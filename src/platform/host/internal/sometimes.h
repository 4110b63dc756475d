// platform/host/internal/sometimes.h: lets a hot path (a call made at every
// pump or every status read) do its costly look, a system call, at most once
// a millisecond. It goes by the clock alone, never by a count of calls: a
// look made rarely (the status screen asking for the carrier once) must
// still see the present state, not one from long ago. Reading the monotonic
// clock costs no system call.
#pragma once

#include <chrono>

namespace platform::host::internal {

class Sometimes {
 public:
  // True when the look is due.
  [[nodiscard]] bool Due() {
    const auto now = std::chrono::steady_clock::now();
    if (!forced_ && now - last_ < kInterval) return false;
    forced_ = false;
    last_ = now;
    return true;
  }
  // The next call is due whatever the time (a wait has just ended).
  void Force() { forced_ = true; }

 private:
  static constexpr auto kInterval = std::chrono::milliseconds(1);
  bool forced_ = true;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace platform::host::internal
