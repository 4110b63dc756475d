// xfer/batch.h: the batch name exchange: before each file its 11-character
// name travels a character at a time, and a mark ends the batch.
#pragma once

#include <cstdint>

#include "core/app.h"

namespace xfer {

// The sender's half, for the file named in workFile. The send goes on
// whatever it answers.
[[nodiscard]] bool SendFileName(core::App& app);

// The receiver's first step: sends startChar until the sender's ACK comes.
[[nodiscard]] bool WaitSenderAck(core::App& app, unsigned tries);

enum class NameOutcome : std::uint8_t { Named, EndOfBatch, Failed };
// The receiver's half: the name into workFile on the current drive.
[[nodiscard]] NameOutcome ReceiveFileName(core::App& app);

// The end mark after the last file.
void SendBatchEnd(core::App& app);

}  // namespace xfer
