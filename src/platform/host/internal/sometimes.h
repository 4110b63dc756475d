// platform/host/internal/sometimes.h: lets a hot path (a call made at every
// pump or every status read) do its costly look, a system call, at most once
// a millisecond, and reads the clock only every so many calls to know.
#pragma once

#include <chrono>

namespace platform::host::internal {

class Sometimes {
 public:
  // True when the look is due.
  [[nodiscard]] bool Due() {
    if (!forced_ && ++calls_ < kCallsPerClockRead) return false;
    calls_ = 0;
    const auto now = std::chrono::steady_clock::now();
    if (!forced_ && now - last_ < kInterval) return false;
    forced_ = false;
    last_ = now;
    return true;
  }
  // The next call is due whatever the time (a wait has just ended).
  void Force() { forced_ = true; }

 private:
  static constexpr unsigned kCallsPerClockRead = 64;
  static constexpr auto kInterval = std::chrono::milliseconds(1);
  unsigned calls_ = 0;
  bool forced_ = true;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace platform::host::internal
