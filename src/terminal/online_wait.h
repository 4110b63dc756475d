// terminal/online_wait.h: the waits of the dialer and the answer mode, which
// look at the line and the keyboard between short sleeps. Time is counted on
// the program's calibrated millisecond, as the delays are, but a key or a
// received byte ends each sleep at once.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/app.h"
#include "serial/serial.h"

namespace terminal {

class LineWait {
 public:
  LineWait(core::App& app, std::uint64_t ms) : app_(app), remaining_(ms * serial::LoopsPerMs(app)) {}

  // Sleeps until input may be there, a carrier change is due a look, or the
  // time is up. False once the time was already up: the caller has had its
  // last look.
  bool Next() {
    if (remaining_ == 0) return false;
    std::uint64_t waited = app_.clock().WaitForInput({std::min(remaining_, kSlice.iterations)}).iterations;
    if (waited == 0) {
      // Input the caller does not take (half an escape sequence, say) would
      // end every sleep at once; go on in short delays instead of spinning.
      waited = std::min(remaining_, kShortStep.iterations);
      app_.clock().Delay({waited});
    }
    remaining_ -= std::min(remaining_, waited);
    return true;
  }

 private:
  static constexpr platform::LoopCount kSlice = platform::Milliseconds(20);
  static constexpr platform::LoopCount kShortStep = platform::Milliseconds(1);
  core::App& app_;
  std::uint64_t remaining_;
};

}  // namespace terminal
