// The sending side: every file of the list, each as a transfer of its own.
#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "protocol/xmodem_block.h"
#include "serial/serial.h"
#include "xfer/batch.h"
#include "xfer/file_info.h"
#include "xfer/file_list.h"
#include "xfer/internal/ending.h"
#include "xfer/internal/engine.h"
#include "xfer/internal/texts.h"
#include "xfer/internal/name_prompt.h"
#include "xfer/internal/xmodem_session.h"
#include "xfer/received_name.h"
#include "xfer/transfer_state.h"
#include "xfer/xmodem.h"

namespace xfer {
namespace {

using internal::Purge;
using internal::XmodemSession;

constexpr unsigned kStartTries = 100;
constexpr std::uint16_t kAnswerWaitMs = 10000;
// A data block's answer is awaited a few of the receiver's round trips
// once they are known. rx and rb flush their input after every answer,
// and a block that reaches them before that flush (on a pty pair the next
// block can) is thrown away: they ask for it again only when their read
// has timed out and the line has been quiet a second, six seconds on. The
// block sent again at once is taken. Only one wait a block is short: a
// receiver purging a damaged block waits for a quiet line, which repeats
// every few milliseconds would never give it.
constexpr std::uint64_t kQuickAnswerTrips = 4;
constexpr std::uint64_t kQuickAnswerLeastMs = 50;
// A block sent again with no NAK asking for it may reach a receiver that
// took the first copy, and that answers both. The second answer is let
// come and dropped before the next block goes: taken as that block's, it
// would put the send a block ahead of a receiver that flushed it away.
constexpr std::uint64_t kSecondAnswerLeastMs = 100;
constexpr std::uint16_t kSecondAnswerMostMs = 1000;
constexpr std::uint8_t kBlockTries = 10;
// The answer to EOT is awaited this many times before the send gives up
// (the exchange would otherwise repeat for ever on a receiver that is gone).
constexpr unsigned kEotTries = 10;
constexpr std::size_t kSendBlockSize = 128;
constexpr std::size_t kYmodemBlockSize = 1024;
constexpr unsigned kEndBlockTries = 3;
// A 1K block refused this many times goes again as 128-byte blocks: on a
// noisy line a short block gets through far more often. After this many
// short blocks taken at the first try, the send goes back to 1K blocks.
constexpr std::uint8_t kShortAfterTries = 3;
constexpr unsigned kLongAfterCleanBlocks = 32;
constexpr std::size_t kShortPerLong = kYmodemBlockSize / kSendBlockSize;
// The end of the batch is answered at once, if at all (rb's exit flushes
// its ACK away nearly always): a few round trips, or this long while none
// is known.
constexpr std::uint16_t kEndBlockWaitMs = 2000;
constexpr std::uint64_t kEndBlockWaitLeastMs = 100;

// Short: the 1K block was refused and is to go again as short blocks.
enum class Step : std::uint8_t { Done, Failed, Short };
// YMODEM's block 0, whose answer waits for the receiver to open a file
// (and whose copy it might take for the next file), or a block of data.
enum class BlockKind : std::uint8_t { Header, Data };

void SendAborted(XmodemSession& s) { internal::ShowAborted(s.app, internal::Direction::Sending); }

// The user ends the send: the receiver is told with a CAN, and what it
// still answers is dropped rather than shown online.
void CancelSend(XmodemSession& s) {
  s.link.Send(kCan);
  SendAborted(s);
  (void)PurgeLine(s.link);
}

// The receiver ended the send with CAN: the rest of its cancel (another
// program sends several CANs and backspaces) must not reach the screen.
void SendCancelled(XmodemSession& s) {
  SendAborted(s);
  (void)PurgeLine(s.link);
}

// A start wait that did not start: the abort text stands last.
void StartNotMade(XmodemSession& s, Outcome start) {
  if (start == Outcome::Escape) CancelSend(s);
  if (start == Outcome::CancelledByPeer) SendCancelled(s);
  // Failed: the time-out text has been shown.
}

void PutBlock(XmodemSession& s) {
  std::vector<std::uint8_t> block;
  block.reserve(s.blockSize + 5);
  xmodem::EncodeBlock(s.blockNumber, std::span<const std::uint8_t>(s.blockBuffer.data(), s.blockSize),
                      s.useCrc ? xmodem::Check::Crc16 : xmodem::Check::Checksum, block);
  for (const std::uint8_t b : block) s.link.Send(b);
}

// The receiver answers each block once: whatever is already waiting when
// a block goes out is stale (an ACK or a NAK the line doubled). Taken as the
// answer to this block, a doubled ACK would put the send a block ahead of
// the receiver, past a block it may still ask for again.
// A CAN among them is the receiver ending the run, and is kept: true.
bool DropStale(internal::Link& link) {
  while (link.Pending()) {
    if (link.Next(0).value == kCan) return true;
  }
  return false;
}

// The receiver's round trip for a block of this size, or for a short
// block the 1K blocks' (a shorter block is answered no later); nullptr
// while none is known.
const internal::RoundTrip* TripFor(const XmodemSession& s) {
  if (s.blockSize == kYmodemBlockSize) return s.longBlockTrip.known() ? &s.longBlockTrip : nullptr;
  if (s.shortBlockTrip.known()) return &s.shortBlockTrip;
  return s.longBlockTrip.known() ? &s.longBlockTrip : nullptr;
}

internal::RoundTrip& TripToNote(XmodemSession& s) {
  return s.blockSize == kYmodemBlockSize ? s.longBlockTrip : s.shortBlockTrip;
}

// After the ACK of a block that went again unasked: the receiver's answer
// to the other copy is let come and dropped. False when the run ends
// (ESC, or the receiver's CAN), its abort text shown.
bool DropSecondAnswer(XmodemSession& s) {
  const internal::RoundTrip* trip = TripFor(s);
  const std::uint16_t quietMs =
      trip ? trip->WaitMs(kQuickAnswerTrips, kSecondAnswerLeastMs, kSecondAnswerMostMs) : kSecondAnswerMostMs;
  for (;;) {
    const internal::LineByte r = s.link.Receive(quietMs);
    if (r.Escaped()) {
      CancelSend(s);
      return false;
    }
    if (!r.ok()) return true;
    if (r.value == kCan) {
      SendCancelled(s);
      return false;
    }
  }
}

// Sends the block until the receiver takes it. A 1K block NAKed a few
// times is given up for short ones (Short), but only when every answer was
// a NAK: after a time-out or a garbled answer the receiver may hold the
// block already (its ACK lost), and would take the second short block as
// the next one, a file damaged without a bad block.
Step SendBlock(XmodemSession& s, BlockKind kind) {
  internal::Link& link = s.link;
  s.retryCount = 0;
  bool mayBeTaken = false;
  bool quickWaitLeft = kind == BlockKind::Data;
  for (;;) {
    if (s.ymodem && s.blockSize == kYmodemBlockSize && !mayBeTaken && s.retryCount >= kShortAfterTries) {
      return Step::Short;
    }
    if (DropStale(link)) {
      SendCancelled(s);
      return Step::Failed;
    }
    PutBlock(s);
    const std::uint64_t sentAt = link.NowMs();
    const internal::RoundTrip* trip = quickWaitLeft ? TripFor(s) : nullptr;
    const std::uint16_t waitMs = trip ? trip->WaitMs(kQuickAnswerTrips, kQuickAnswerLeastMs, kAnswerWaitMs)
                                      : kAnswerWaitMs;
    const internal::LineByte answer = link.Receive(waitMs);
    if (answer.ok()) {
      if (answer.value == kAck) {
        // First tries only: a later answer may be to either copy.
        const bool firstTry = s.retryCount == 0 && !mayBeTaken;
        if (kind == BlockKind::Data && firstTry) TripToNote(s).Heard(link.NowMs() - sentAt);
        if (mayBeTaken && !DropSecondAnswer(s)) return Step::Failed;
        s.display.BlockSent(s.blockSize, s.recordCount);
        return Step::Done;
      }
      if (answer.value == kCan) {
        SendCancelled(s);
        return Step::Failed;
      }
      if (answer.value != kNak) {
        // Line noise: wait for quiet and send the block again, not counted.
        mayBeTaken = true;
        if (PurgeLine(link) == Purge::Escape) {
          CancelSend(s);
          return Step::Failed;
        }
        continue;
      }
      s.display.Retransmission(s.retryCount);
      if (link.LineLost()) {
        SendAborted(s);
        return Step::Failed;
      }
    } else if (answer.Escaped()) {
      CancelSend(s);
      return Step::Failed;
    } else {
      s.display.Timeout();
      mayBeTaken = true;
      if (trip) quickWaitLeft = false;
    }
    if (++s.retryCount >= kBlockTries) {
      CancelSend(s);
      return Step::Failed;
    }
  }
}

// EOT until the receiver acknowledges it; bounded, and ESC ends it.
Step SendEndOfFile(XmodemSession& s) {
  internal::Link& link = s.link;
  for (unsigned tries = 0; tries < kEotTries; ++tries) {
    if (DropStale(link)) {
      SendCancelled(s);
      return Step::Failed;
    }
    link.Send(kEot);
    const internal::LineByte answer = link.Receive(kAnswerWaitMs);
    if (answer.ok() && answer.value == kAck) return Step::Done;
    if (answer.ok() && answer.value == kCan) {
      SendCancelled(s);
      return Step::Failed;
    }
    if (answer.Escaped()) break;
  }
  CancelSend(s);
  return Step::Failed;
}

// Reads the next block from the file; false at its end.
bool ReadBlock(XmodemSession& s) {
  std::size_t n = 0;
  while (n < s.blockSize) {
    const std::optional<std::uint8_t> b = files::FileReadByte(s.app, s.app.workFile);
    if (!b) {
      s.endOfFile = true;
      break;
    }
    s.blockBuffer[n++] = *b;
  }
  // The file layer reads whole records, so a short block does not happen;
  // zeros keep it the same as the layer's padding if it ever did.
  std::fill(s.blockBuffer.begin() + static_cast<std::ptrdiff_t>(n),
            s.blockBuffer.begin() + static_cast<std::ptrdiff_t>(s.blockSize), 0);
  return n > 0;
}

// YMODEM's block 0: the name, length and time of the file about to go, or,
// all zeros, the end of the batch. The receiver asks for it with C.
// False when the run ends (its abort text shown).
bool SendBlockZero(XmodemSession& s, bool endOfBatch) {
  const Outcome start = internal::WaitReceiverStart(s, kStartTries);
  if (start != Outcome::Done) {
    StartNotMade(s, start);
    return false;
  }
  std::fill(s.blockBuffer.begin(), s.blockBuffer.begin() + kSendBlockSize, 0);
  if (!endOfBatch) {
    const platform::dos::Fcb& fcb = s.app.workFile.fcb.fcb;
    const std::vector<std::uint8_t> info = FormatFileInfo(SentFileName(s.app, s.app.workFile), fcb.fileSize.Get(),
                                                          DosTimeToUnix(fcb.date.Get(), fcb.time.Get()));
    std::copy_n(info.begin(), std::min(info.size(), kSendBlockSize), s.blockBuffer.begin());
  }
  s.blockSize = kSendBlockSize;
  s.blockNumber = 0;
  // Outside a file: the progress line does not show it.
  if (!endOfBatch) return SendBlock(s, BlockKind::Header) == Step::Done;
  // Every file is through. A receiver that ends at once may flush its ACK
  // of the end away as it exits, so a missing answer is no failure; and
  // it is no reason to send again either: once the receiver has gone, the
  // block would land in whatever took the line over (a shell). Only a
  // receiver that asks again (NAK, or C once more) gets it again.
  const internal::RoundTrip* trip = TripFor(s);
  const std::uint16_t waitMs =
      trip ? trip->WaitMs(kQuickAnswerTrips, kEndBlockWaitLeastMs, kEndBlockWaitMs) : kEndBlockWaitMs;
  for (unsigned tries = 0; tries < kEndBlockTries; ++tries) {
    PutBlock(s);
    const internal::LineByte answer = s.link.Receive(waitMs);
    if (!answer.ok()) break;
    if (answer.value == kCan) {
      SendCancelled(s);
      return false;
    }
    const std::uint8_t c = answer.value & 0x7F;
    if (c != kNak && c != kCrcStart) break;  // the ACK, or something that is not a receiver
    if (DropStale(s.link)) {
      SendCancelled(s);
      return false;
    }
  }
  return true;
}

// YMODEM sends 1K blocks while a whole one is left, then 128-byte ones, so
// that the padding of the last block stays under 128 bytes; short ones too
// for a while after a 1K block was hard to get through.
void ChooseBlockSize(XmodemSession& s, std::uint32_t sent, bool shortBlocks) {
  if (!s.ymodem) return;
  const std::uint32_t length = s.app.workFile.fcb.fcb.fileSize.Get();
  const bool wholeLeft = length - std::min(sent, length) >= kYmodemBlockSize;
  s.blockSize = wholeLeft && !shortBlocks ? kYmodemBlockSize : kSendBlockSize;
}

// The refused 1K block's data as eight short blocks. The receiver appends
// each new block number, so they take the 1K block's number and the seven
// after it.
Step SendAsShortBlocks(XmodemSession& s) {
  std::array<std::uint8_t, kYmodemBlockSize> data{};
  std::copy_n(s.blockBuffer.begin(), kYmodemBlockSize, data.begin());
  s.blockSize = kSendBlockSize;
  for (std::size_t i = 0; i < kShortPerLong; ++i) {
    if (i > 0) {
      ++s.blockNumber;
      ++s.recordCount;
    }
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(i * kSendBlockSize), kSendBlockSize,
                s.blockBuffer.begin());
    if (SendBlock(s, BlockKind::Data) == Step::Failed) return Step::Failed;
  }
  return Step::Done;
}

// The blocks of the open file, then its EOT; false when the run ends (its
// abort text shown).
bool SendBlocks(XmodemSession& s) {
  s.blockNumber = 0;
  s.recordCount = 0;
  s.endOfFile = false;
  std::uint32_t sent = 0;
  bool shortBlocks = false;
  unsigned cleanShort = 0;  // short blocks in a row taken at the first try
  for (;;) {
    if (s.link.EscapeTyped()) {  // between blocks; other keys are dropped
      CancelSend(s);
      return false;
    }
    ChooseBlockSize(s, sent, shortBlocks);
    if (s.endOfFile || !ReadBlock(s)) break;
    sent += s.blockSize;
    ++s.blockNumber;
    ++s.recordCount;
    const bool longBlock = s.blockSize == kYmodemBlockSize;
    Step step = SendBlock(s, BlockKind::Data);
    if (step == Step::Short) step = SendAsShortBlocks(s);
    if (step == Step::Failed) return false;
    if (longBlock) {
      // Split, or taken only after as many tries: the line is bad for 1K.
      if (s.blockSize != kYmodemBlockSize || s.retryCount >= kShortAfterTries) {
        shortBlocks = true;
        cleanShort = 0;
      }
    } else if (shortBlocks) {
      cleanShort = s.retryCount == 0 ? cleanShort + 1 : 0;
      if (cleanShort >= kLongAfterCleanBlocks) shortBlocks = false;
    }
  }
  s.display.EndFile();
  return SendEndOfFile(s) == Step::Done;
}

// One file of the list; false ends the run, its abort text shown.
bool SendOneFile(XmodemSession& s, const files::FileListEntry& entry, core::RemoteModeScope& remote) {
  core::App& app = s.app;
  files::NameFromEntry(app.workFile, entry);
  (void)files::FileOpenRead(app, app.workFile, app.workBuffer, files::FileMode::Binary);
  remote.Set(false);
  Outcome start = Outcome::Done;
  if (s.state.batchMode && s.ymodem) {
    // Without its block 0 the receiver has no file to put the data in.
    if (!SendBlockZero(s, false)) {
      files::FileReleaseInput(app, app.workFile);
      return false;
    }
  } else if (s.state.batchMode) {
    start = SendFileName(s);
  }
  // A name not taken is no reason to stop; the data's start decides.
  if (start == Outcome::Done || start == Outcome::Errors) start = internal::WaitReceiverStart(s, kStartTries);
  if (start != Outcome::Done) {
    files::FileReleaseInput(app, app.workFile);
    StartNotMade(s, start);
    return false;
  }
  core::PrintText(app, internal::kNowSending);
  files::FilePrintName(app, app.workFile);
  if (s.useCrc) core::PrintText(app, internal::kUsingCrc);
  core::NewLine(app);

  s.display.StartFile(SentFileName(app, app.workFile), app.workFile.fcb.fcb.fileSize.Get());
  const bool sent = SendBlocks(s);
  files::FileReleaseInput(app, app.workFile);
  if (!sent) {
    s.display.DropFile();
    return false;
  }
  internal::ShowFileDone(app, internal::Direction::Sending);
  return true;
}

// True when every file of the list went through.
bool SendFiles(XmodemSession& s, core::RemoteModeScope& remote) {
  const std::size_t count = internal::BuildSendList(s.app);
  if (count == 0) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!SendOneFile(s, s.state.sendList[i], remote)) return false;
  }
  return true;
}

// After the last file: the end mark in batch mode. False when it failed
// (its abort text shown).
bool EndBatch(XmodemSession& s) {
  if (!s.state.batchMode) return true;
  if (s.ymodem) return SendBlockZero(s, true);
  const Outcome end = SendBatchEnd(s);
  if (end == Outcome::Done) return true;
  StartNotMade(s, end);
  return false;
}

}  // namespace

void XmodemSend(core::App& app, XmodemVariant variant) {
  // The names are asked in remote mode when the caller's SEND started the
  // run; the run itself is local, and remote mode comes back as it was.
  core::RemoteModeScope remote(app, app.state.remoteMode);
  XmodemSession s(app, variant);
  if (!internal::AskTransferName(app)) return;
  LineSet8N1(app);
  // A failure ends the whole run at once: no end mark follows it, and the
  // closing text is shown only when every file went through.
  if (SendFiles(s, remote) && EndBatch(s)) internal::ShowRunDone(app, internal::Direction::Sending);
  serial::SetReceiveTimeout(app, serial::kWaitForEver);
  LineRestore(app);
}

}  // namespace xfer
