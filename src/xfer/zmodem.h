// xfer/zmodem.h: sends and receives files with ZMODEM: batches of files with
// names, lengths and times, streamed CRC-32 (or CRC-16) subpackets under a
// window, recovery by ZRPOS, skipping, and resuming a partly received file.
#pragma once

#include <cstdint>

#include "core/app.h"
#include "xfer/zmodem_frame.h"

namespace xfer {

// Every file of the transfer name line's list (asked for when empty).
void ZmodemSend(core::App& app);
// Every file the sender offers, under its names, into the current drive.
void ZmodemReceive(core::App& app);

// Auto-start, for the online loop: each received byte is looked at, and a
// sender's ZRQINIT runs a receive into the current drive, a receiver's
// ZRINIT asks for the files and runs a send. True when a transfer ran (the
// online loop then goes on). Switched by the ZAUT command, on at start-up;
// kept out of the parameter file, whose layout stays as it is.
[[nodiscard]] bool ZmodemAutoStart(core::App& app, std::uint8_t byte);
void SetZmodemAutoStart(core::App& app, bool on);
[[nodiscard]] bool ZmodemAutoStartOn(core::App& app);

// What the online loop looks for to start a transfer by itself: a sender's
// ZRQINIT (what sz sends first), or a receiver's ZRINIT (what rz sends
// first), as whole headers with a good check among the bytes received.
enum class AutoStart : std::uint8_t { None, Receive, Send };
class AutoStartDetector {
 public:
  [[nodiscard]] AutoStart Feed(std::uint8_t byte);

 private:
  zmodem::Parser parser_;
};

}  // namespace xfer
