// xfer/zmodem.h: sends and receives files with ZMODEM: batches of files with
// names, lengths and times, streamed CRC-32 (or CRC-16) subpackets under a
// window, recovery by ZRPOS, skipping, and resuming a partly received file.
#pragma once

#include <cstdint>

#include "core/app.h"
#include "protocol/zmodem_autostart.h"
#include "protocol/zmodem_frame.h"

namespace xfer {

// Every file of the transfer name line's list (asked for when empty).
void ZmodemSend(core::App& app);
// Every file the sender offers, under its names, into the current drive.
void ZmodemReceive(core::App& app);

// Auto-start in online mode is switched by the ZAUT command, on at start-up;
// kept out of the parameter file, whose layout stays as it is.
void SetZmodemAutoStart(core::App& app, bool on);
[[nodiscard]] bool ZmodemAutoStartOn(core::App& app);

// The transfer a whole ZRQINIT or ZRINIT header seen online asks for (the
// online loop leaves for it, and goes on afterwards): a receive into the
// current drive, or the files asked for and sent; then "Resuming Link".
void RunZmodemAutoStart(core::App& app, zmodem::AutoStart start);

}  // namespace xfer
