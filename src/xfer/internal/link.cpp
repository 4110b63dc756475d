#include "xfer/internal/link.h"

namespace xfer::internal {
namespace {

constexpr std::uint64_t kLoopsPerMs = platform::Milliseconds(1).iterations;

// Wall milliseconds in the timed receive's unit, Delay1ms: msLoopConstant
// iterations, which the user calibrates towards a millisecond. Rounded up,
// so a wait is never cut short.
std::uint16_t ReceiveTimedUnits(const core::App& app, std::uint16_t ms) {
  if (ms == serial::kWaitForEver) return ms;
  const std::uint64_t perUnit = serial::LoopsPerMs(app);
  const std::uint64_t units = (ms * kLoopsPerMs + perUnit - 1) / perUnit;
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(units, serial::kWaitForEver - 1));
}

}  // namespace

LineByte Link::Receive(std::uint16_t ms) {
  const serial::Received r = serial::ReceiveTimed(app_, ReceiveTimedUnits(app_, ms));
  if (r.ok) return {LineEvent::Byte, r.value};
  if (r.Escaped()) return {LineEvent::Escape, 0};
  if (LineLost()) return {LineEvent::LineLost, 0};
  return {LineEvent::Timeout, 0};
}

}  // namespace xfer::internal
