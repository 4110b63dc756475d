// xfer/internal/xmodem_session.h: one XMODEM or YMODEM run, from its start
// to its end: the line, the block in hand, the counters of the file under
// way, and the display the run chose when it began.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/app.h"
#include "protocol/xmodem_block.h"
#include "xfer/internal/link.h"
#include "xfer/progress.h"
#include "xfer/transfer_state.h"
#include "xfer/xmodem.h"

namespace xfer::internal {

// How the blocks of a run are shown, chosen once: a character a block
// (DOTS), a record line that overwrites itself (TEXT), or YMODEM's progress
// line. Retransmissions and time-outs show as DOTS or TEXT says, whatever
// shows the blocks.
class BlockDisplay {
 public:
  enum class Style : std::uint8_t { Dots, Text, Progress };

  BlockDisplay(core::App& app, Style blocks, Style marks) : app_(app), blocks_(blocks), marks_(marks) {}
  // The style the user's display option and the protocol ask for.
  static BlockDisplay ForRun(core::App& app, XmodemVariant variant);

  // A file begins: the progress line's name and the length its sender gave.
  void StartFile(std::string_view name, std::optional<std::uint32_t> length);
  void BlockSent(std::uint16_t blockSize, std::uint16_t recordCount);
  void BlockReceived(std::uint16_t blockSize, std::uint16_t recordCount);
  void Retransmission(std::uint8_t failedTries);
  void Timeout();
  // The file's data are through: the last figures, and a new line.
  void EndFile();
  // The file ended early: its progress line is not finished.
  void DropFile() { progress_.reset(); }

 private:
  void BlockDone(std::string_view textForm, std::uint16_t blockSize, std::uint16_t recordCount);
  [[nodiscard]] std::uint64_t Shown() const;

  core::App& app_;
  Style blocks_;
  Style marks_;
  std::optional<ProgressLine> progress_;
  std::optional<std::uint32_t> length_;
  std::uint32_t bytesDone_ = 0;
};

struct XmodemSession {
  XmodemSession(core::App& app, XmodemVariant variant)
      : app(app),
        state(Transfer(app)),
        link(app),
        ymodem(variant == XmodemVariant::Ymodem),
        display(BlockDisplay::ForRun(app, variant)) {}
  XmodemSession(const XmodemSession&) = delete;
  XmodemSession& operator=(const XmodemSession&) = delete;

  core::App& app;
  TransferState& state;  // the name line, batch mode and the lists
  Link link;
  // YMODEM: 1K blocks and CRC; in batch mode block 0 carries each name.
  const bool ymodem;
  BlockDisplay display;

  std::uint8_t blockNumber = 0;   // sender: being sent; receiver: expected next
  std::uint16_t recordCount = 0;  // shown by the display; does not wrap
  std::uint8_t retryCount = 0;    // failed tries of the current block
  std::uint8_t timeoutCount = 0;  // receiver: header time-outs in this file
  std::uint8_t startChar = kNak;
  bool useCrc = false;
  std::uint16_t blockSize = 128;
  std::array<std::uint8_t, kMaxBlockSize> blockBuffer{};
  std::optional<std::uint32_t> fileLength;    // YMODEM: the length block 0 gave
  std::optional<std::uint32_t> fileModified;  // and the modification time
  std::uint32_t bytesTaken = 0;               // receiver: data bytes of this file written
  bool endOfFile = false;                     // sender: the file has no more data
  // Sender: how long the receiver takes to answer a data block at its
  // first try, from the block's going out to the ACK, for short and for 1K
  // blocks apart (on a slow line a 1K block takes eight times as long).
  RoundTrip shortBlockTrip;
  RoundTrip longBlockTrip;
};

}  // namespace xfer::internal

namespace xfer::internal {

// Waits for the receiver's NAK (checksum) or C (CRC), 1,000 ms a try; sets
// useCrc. ESC typed or a CAN from the receiver ends it at once (nothing is
// shown); when the tries run out the time-out is reported. A wait that
// lasts says so once, so that a silent line is not taken for a hang.
[[nodiscard]] Outcome WaitReceiverStart(XmodemSession& s, unsigned tries);

enum class Purge : std::uint8_t { Quiet, Escape };
// Drops received bytes until the line has been quiet for 1,000 ms, the
// carrier is lost, or ESC is typed.
[[nodiscard]] Purge PurgeLine(Link& link);

}  // namespace xfer::internal
