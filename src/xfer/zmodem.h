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

// Auto-start (ZmodemAutoStart, in xfer/transfer_state.h) is switched by the
// ZAUT command, on at start-up; kept out of the parameter file, whose layout
// stays as it is.
void SetZmodemAutoStart(core::App& app, bool on);
[[nodiscard]] bool ZmodemAutoStartOn(core::App& app);

// What the online loop looks for to start a transfer by itself: a sender's
// ZRQINIT (what sz sends first), or a receiver's ZRINIT (what rz sends
// first), as whole headers with a good check among the bytes received.
enum class AutoStart : std::uint8_t { None, Receive, Send };
class AutoStartDetector {
 public:
  [[nodiscard]] AutoStart Feed(std::uint8_t byte) {
    return parser_.Passes(byte) ? AutoStart::None : FeedParser(byte);
  }

 private:
  AutoStart FeedParser(std::uint8_t byte);

  zmodem::Parser parser_;
};

}  // namespace xfer
