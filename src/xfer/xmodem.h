// xfer/xmodem.h: sends and receives files with XMODEM, 8-bit checksum or
// CRC-16, single or batch (names sent along). Both entries report every
// outcome on the console; the name text is the transfer name line.
#pragma once

#include <cstdint>

#include "core/app.h"
#include "protocol/crc.h"  // the block checks
#include "xfer/outcome.h"

namespace xfer {

using protocol::ChecksumAdd;
using protocol::CrcUpdate;

// Works from the transfer state's batchMode and transferNameLine.
void XmodemSend(core::App& app);
void XmodemReceive(core::App& app);

// Waits for the receiver's NAK (checksum) or C (CRC), 1,000 ms a try; sets
// useCrc. ESC typed or a CAN from the receiver ends it at once (nothing is
// shown); when the tries run out the time-out is reported.
[[nodiscard]] Outcome WaitReceiverStart(core::App& app, unsigned tries);

enum class Purge : std::uint8_t { Quiet, Escape };
// Drops received bytes until the line has been quiet for 1,000 ms, the
// carrier is lost, or ESC is typed.
[[nodiscard]] Purge PurgeLine(core::App& app);

// The UART at 8 data bits, no parity, 1 stop bit for the transfer, and the
// saved settings back afterwards.
void LineSet8N1(core::App& app);
void LineRestore(core::App& app);

// The status display, as displayMethod chooses: single characters (DOTS) or
// a 27-character line that overwrites itself (TEXT).
void ShowBlockSent(core::App& app);
void ShowBlockReceived(core::App& app);
void ShowRetransmission(core::App& app);
void ShowTimeout(core::App& app);

}  // namespace xfer
