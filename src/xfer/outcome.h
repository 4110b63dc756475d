// xfer/outcome.h: how one file, one exchange or a whole run of a transfer
// ends, the same for every protocol.
#pragma once

#include <cstdint>

namespace xfer {

enum class Outcome : std::uint8_t {
  Done,             // the file, the exchange or the run went through
  Skipped,          // the file was refused or passed over; the run goes on
  Escape,           // the user typed ESC
  CancelledByPeer,  // the peer's CAN, ZABORT or ZFIN mid-file, or Error packet
  Timeout,          // the peer stopped answering
  LineLost,         // the carrier went away
  Errors,           // the tries were used up, or damage came without progress
  ProtocolError,    // a packet or block that has no place here (lost synchronisation)
  NoEighthBit,      // a 7-bit line and a peer that will not prefix the 8th bit
  DiskFull,         // a write or the close found no room; what fitted is kept
  Incomplete,       // the file ended shorter than its sender announced; what came is kept
};

// Anything but a file done, skipped or cut short by its sender ends the run.
[[nodiscard]] constexpr bool EndsRun(Outcome outcome) {
  return outcome != Outcome::Done && outcome != Outcome::Skipped && outcome != Outcome::Incomplete;
}

// A run that ends here is told to the peer, unless the peer ended it or the
// line is gone.
[[nodiscard]] constexpr bool PeerToBeTold(Outcome outcome) {
  return EndsRun(outcome) && outcome != Outcome::CancelledByPeer && outcome != Outcome::LineLost;
}

}  // namespace xfer
