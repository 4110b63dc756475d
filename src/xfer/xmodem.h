// xfer/xmodem.h: sends and receives files with XMODEM, 8-bit checksum or
// CRC-16, single or batch (names sent along), and YMODEM. Both entries
// report every outcome on the console; the name text is the transfer name
// line.
#pragma once

#include <cstdint>

#include "core/app.h"
#include "protocol/crc.h"  // the block checks
#include "xfer/outcome.h"

namespace xfer {

using protocol::ChecksumAdd;
using protocol::CrcUpdate;

// YMODEM: 1K blocks and CRC, a progress line, and in batch mode block 0
// with each file's name, length and time.
enum class XmodemVariant : std::uint8_t { Xmodem, Ymodem };

// Works from the transfer state's batchMode and transferNameLine.
void XmodemSend(core::App& app, XmodemVariant variant = XmodemVariant::Xmodem);
void XmodemReceive(core::App& app, XmodemVariant variant = XmodemVariant::Xmodem);

// The UART at 8 data bits, no parity, 1 stop bit for the transfer, and the
// saved settings back afterwards.
void LineSet8N1(core::App& app);
void LineRestore(core::App& app);

}  // namespace xfer
