// xfer/internal/engine.h: the small line helpers the XMODEM engine and the
// batch name exchange share.
#pragma once

#include <cstdint>

#include "core/app.h"
#include "serial/serial.h"

namespace xfer::internal {

inline constexpr std::uint16_t kStartWaitMs = 1000;
inline constexpr std::uint16_t kNameByteWaitMs = 1000;

// One timed receive with the given quiet time.
[[nodiscard]] inline serial::Received ReceiveWithin(core::App& app, std::uint16_t ms) {
  serial::SetReceiveTimeout(app, ms);
  return serial::ReceiveTimed(app, app.state.receiveTimeout);
}

}  // namespace xfer::internal
