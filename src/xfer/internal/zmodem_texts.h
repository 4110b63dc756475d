// xfer/internal/zmodem_texts.h: the messages of the streaming protocols
// (ZMODEM and YMODEM); the first ones are XMODEM's own texts.
#pragma once

#include <string_view>

#include "xfer/internal/engine.h"  // kSendAborted and the end texts

namespace xfer::internal {

inline constexpr std::string_view kNowSending = "Now Sending ";
inline constexpr std::string_view kNowReceiving = "Now Receiving ";
inline constexpr std::string_view kReceiveAborted = "{Receive Aborted}\r\n";
inline constexpr std::string_view kDiskFull = "\r\n{Disk Full}\r\n";
inline constexpr std::string_view kFilenameErrorLine = "{Filename Error}\r\n";
inline constexpr std::string_view kNoSuchFiles = "{No Such File(s)}\r\n";
inline constexpr std::string_view kTimeoutAborted = "{Timeout}\r\n\r\n{Send Aborted}\r\n";

inline constexpr std::string_view kTimeoutReason = "\r\n{Timeout}";
inline constexpr std::string_view kCarrierLost = "\r\n{Carrier Lost}";
inline constexpr std::string_view kTooManyErrors = "\r\n{Too Many Errors}";
inline constexpr std::string_view kCancelledByRemote = "\r\n{Cancelled by Remote}";
inline constexpr std::string_view kFileSkipped = "File Skipped\r\n";
inline constexpr std::string_view kSkippedByReceiver = "File Skipped by the Receiver\r\n";
inline constexpr std::string_view kFilenameRefused = "{Filename Error} ";
inline constexpr std::string_view kNothingToResume = "Nothing to resume: the file is complete\r\n";

}  // namespace xfer::internal
