// xfer/internal/texts.h: the messages every transfer engine shows, each
// written once; where a protocol shows one without its line end, or puts
// a reason after it, that form is a view of the same text.
#pragma once

#include <string_view>

namespace xfer::internal {

inline constexpr std::string_view kNowSending = "Now Sending ";
inline constexpr std::string_view kNowReceiving = "Now Receiving ";
inline constexpr std::string_view kUsingCrc = " - using CRC";
// A start that keeps the sender waiting more than a few seconds.
inline constexpr std::string_view kWaitingForReceiver = "Waiting for the receiver\r\n";

// How a file and a whole run end.
inline constexpr std::string_view kFileSent = "File Sent\r\n";
inline constexpr std::string_view kFileReceived = "File Received\r\n";
inline constexpr std::string_view kFileIncomplete = "File Incomplete\r\n";
inline constexpr std::string_view kAllFilesSent = "\aAll Files Sent\r\n";
inline constexpr std::string_view kAllFilesReceived = "\aAll Files Received\r\n";
inline constexpr std::string_view kFileSkipped = "File Skipped\r\n";
inline constexpr std::string_view kSkippedByReceiver = "File Skipped by the Receiver\r\n";
inline constexpr std::string_view kNothingToResume = "Nothing to resume: the file is complete\r\n";

// How a run ends early. Kermit puts its reason on the same line.
inline constexpr std::string_view kSendAborted = "\r\n{Send Aborted}\r\n";
inline constexpr std::string_view kSendAbortedBecause = kSendAborted.substr(0, kSendAborted.size() - 2);
inline constexpr std::string_view kReceiveAborted = "{Receive Aborted}\r\n";
inline constexpr std::string_view kReceiveAbortedBecause = kReceiveAborted.substr(0, kReceiveAborted.size() - 2);
inline constexpr std::string_view kDiskFull = "\r\n{Disk Full}\r\n";
// The streaming protocols show the reason on a line of its own before the
// heading; XMODEM's start wait shows the time-out after the text it ends.
inline constexpr std::string_view kTimeoutLine = "\r\n{Timeout}\r\n";
inline constexpr std::string_view kTimeout = kTimeoutLine.substr(2);
inline constexpr std::string_view kTimeoutReason = kTimeoutLine.substr(0, kTimeoutLine.size() - 2);
inline constexpr std::string_view kCarrierLost = "\r\n{Carrier Lost}\r\n";
inline constexpr std::string_view kCarrierLostReason = kCarrierLost.substr(0, kCarrierLost.size() - 2);
inline constexpr std::string_view kTooManyErrors = "\r\n{Too Many Errors}";
inline constexpr std::string_view kCancelledByRemote = "\r\n{Cancelled by Remote}";

}  // namespace xfer::internal
