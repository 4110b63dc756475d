// xfer/kermit.h: sends and receives files with Kermit: text mode (KERMIT)
// or image mode (KERMIT/I), batches with names, long packets, sliding
// windows, attributes and streaming where the peer agrees, and 8th-bit
// prefixing whenever the line has 7 data bits or parity. The line settings
// stay as they are. Both entries report every outcome on the console.
#pragma once

#include <cstdint>

#include "core/app.h"

namespace xfer {

enum class KermitMode : std::uint8_t { Text, Image };

// Sends the files that the transfer name line lists (asking when it is empty).
void KermitSend(core::App& app, KermitMode mode);
// Receives the files the sender names, into the current drive.
void KermitReceive(core::App& app, KermitMode mode);

}  // namespace xfer
