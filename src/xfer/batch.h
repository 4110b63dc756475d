// xfer/batch.h: the batch name exchange: before each file its 11-character
// name travels a character at a time, and a mark ends the batch.
#pragma once

#include <cstdint>

#include "xfer/internal/xmodem_session.h"
#include "xfer/xmodem.h"

namespace xfer {

// The sender's half, for the file named in workFile. A name not taken does
// not stop the send; ESC or the receiver's CAN ends it.
[[nodiscard]] Outcome SendFileName(internal::XmodemSession& s);

// The receiver's first step: sends startChar until the sender's ACK comes.
[[nodiscard]] Outcome WaitSenderAck(internal::XmodemSession& s, unsigned tries);

enum class NameOutcome : std::uint8_t { Named, EndOfBatch, Failed, Escape, Cancelled };
// The receiver's half: the name into workFile on the current drive.
[[nodiscard]] NameOutcome ReceiveFileName(internal::XmodemSession& s);

// The end mark after the last file, sent once the receiver asks for the
// next name; anything but Done means the batch did not end cleanly.
[[nodiscard]] Outcome SendBatchEnd(internal::XmodemSession& s);

}  // namespace xfer
