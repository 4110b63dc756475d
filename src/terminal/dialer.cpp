#include "terminal/dialer.h"

#include <algorithm>

#include "core/console.h"
#include "core/modes.h"
#include "core/texts.h"
#include "serial/serial.h"
#include "terminal/online_wait.h"

namespace terminal {
namespace {

constexpr std::string_view kNowDialing = "Now Dialing: ";
constexpr std::string_view kAwaitingCarrier = "Awaiting Carrier (ESC to abort)";
constexpr std::string_view kNoCarrier = "No Carrier Detected";
constexpr std::string_view kCarrierDetected = "{Carrier Detected}";
// Only the first 20 characters of the number decide whether it is blank.
constexpr std::size_t kSignificantDigits = 20;
constexpr std::uint8_t kDialPauseTenths = 20;
constexpr std::uint8_t kCarrierSettleTenths = 2;
constexpr std::uint32_t kCycleMs = 100;
constexpr std::uint32_t kCyclesPerSecond = 10;
constexpr std::uint32_t kCycleCounterWrap = 0x10000;
constexpr std::uint32_t kPauseCounterWrap = 0x100;

enum class CarrierWait : std::uint8_t { Carrier, Escape, TimedOut };

bool NumberIsBlank(const core::App& app) {
  const auto& number = app.params.phoneNumber;
  return std::all_of(number.begin(), number.begin() + kSignificantDigits, [](char c) { return c == ' '; });
}

// Waits for the modem's carrier for dialTimeoutSec; what the modem says
// meanwhile is shown as it comes (not captured). The cycle counter is 16
// bits, so a time-out of 0 wraps to 65,536 cycles.
CarrierWait AwaitCarrier(core::App& app) {
  std::uint32_t cycles = (app.params.dialTimeoutSec * kCyclesPerSecond) % kCycleCounterWrap;
  if (cycles == 0) cycles = kCycleCounterWrap;
  LineWait wait(app, static_cast<std::uint64_t>(cycles) * kCycleMs);
  for (;;) {
    if (serial::SerialCarrier(app)) return CarrierWait::Carrier;
    if (serial::EscapeTyped(app)) return CarrierWait::Escape;
    while (serial::SerialAvailable(app)) core::PutChar(app, serial::SerialGet(app));
    if (!wait.Next()) return CarrierWait::TimedOut;
  }
}

[[noreturn]] void GiveUp(core::App& app) {
  serial::SetDtr(app, false);
  throw core::SwitchMode{core::Mode::MainMenu};
}

}  // namespace

void RunDialSequence(core::App& app) {
  DialerState& dialer = app.Get<DialerState>();
  dialer.attempts = static_cast<std::uint8_t>(app.params.redialCount + 1);
  for (;;) {
    serial::SetDtr(app, true);
    if (!NumberIsBlank(app)) {
      serial::DelayTenths(app, kDialPauseTenths);
      core::PrintText(app, kNowDialing);
      const std::string_view number = settings::TextField(app.params.phoneNumber);
      core::PrintDisplaySafe(app, number);
      core::NewLine(app);
      serial::ModemDial(app, number);
    }
    core::PrintText(app, kAwaitingCarrier);
    core::NewLine(app);
    switch (AwaitCarrier(app)) {
      case CarrierWait::Carrier:
        serial::DelayTenths(app, kCarrierSettleTenths);
        core::PutChar(app, core::kBell);
        core::PrintText(app, kCarrierDetected);
        core::NewLine(app);
        return;
      case CarrierWait::Escape:
        GiveUp(app);
      case CarrierWait::TimedOut:
        break;
    }
    core::PrintTextPause(app, kNoCarrier);
    core::NewLine(app);
    serial::SetDtr(app, false);
    if (--dialer.attempts == 0) throw core::SwitchMode{core::Mode::MainMenu};
    // The pause counts seconds in 8 bits: a time-out of 0 pauses 256 s.
    const std::uint32_t seconds = app.params.dialTimeoutSec == 0 ? kPauseCounterWrap : app.params.dialTimeoutSec;
    for (std::uint32_t s = 0; s < seconds; ++s) serial::DelayTenths(app, 10);
  }
}

}  // namespace terminal
