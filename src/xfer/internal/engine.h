// xfer/internal/engine.h: the waits the XMODEM engine and the batch name
// exchange share; both read and write through the link.
#pragma once

#include <cstdint>

#include "xfer/internal/link.h"

namespace xfer::internal {

inline constexpr std::uint16_t kStartWaitMs = 1000;
inline constexpr std::uint16_t kNameByteWaitMs = 1000;

}  // namespace xfer::internal
