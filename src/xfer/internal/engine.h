// xfer/internal/engine.h: the small line helpers the XMODEM engine and the
// batch name exchange share.
#pragma once

#include <cstdint>
#include <string_view>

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

// Texts of both directions.
inline constexpr std::string_view kUsingCrc = " - using CRC";
inline constexpr std::string_view kSendAborted = "\r\n{Send Aborted}\r\n";
// How a file and a whole run end, for every protocol.
inline constexpr std::string_view kFileSent = "File Sent\r\n";
inline constexpr std::string_view kFileReceived = "File Received\r\n";
inline constexpr std::string_view kAllFilesSent = "\aAll Files Sent\r\n";
inline constexpr std::string_view kAllFilesReceived = "\aAll Files Received\r\n";

}  // namespace xfer::internal
