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
constexpr std::uint16_t kEndBlockWaitMs = 2000;

// Short: the 1K block was refused and is to go again as short blocks.
enum class Step : std::uint8_t { Done, Failed, Short };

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

// Sends the block until the receiver takes it. A 1K block NAKed a few
// times is given up for short ones (Short), but only when every answer was
// a NAK: after a time-out or a garbled answer the receiver may hold the
// block already (its ACK lost), and would take the second short block as
// the next one, a file damaged without a bad block.
Step SendBlock(XmodemSession& s) {
  internal::Link& link = s.link;
  s.retryCount = 0;
  bool mayBeTaken = false;
  for (;;) {
    if (s.ymodem && s.blockSize == kYmodemBlockSize && !mayBeTaken && s.retryCount >= kShortAfterTries) {
      return Step::Short;
    }
    if (DropStale(link)) {
      SendCancelled(s);
      return Step::Failed;
    }
    PutBlock(s);
    const internal::LineByte answer = link.Receive(kAnswerWaitMs);
    if (answer.ok()) {
      if (answer.value == kAck) {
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
  if (!endOfBatch) return SendBlock(s) == Step::Done;
  // Every file is through. A receiver that ends at once may flush its ACK
  // of the end away as it exits, so a missing answer is no failure; and
  // it is no reason to send again either: once the receiver has gone, the
  // block would land in whatever took the line over (a shell). Only a
  // receiver that asks again (NAK, or C once more) gets it again.
  for (unsigned tries = 0; tries < kEndBlockTries; ++tries) {
    PutBlock(s);
    const internal::LineByte answer = s.link.Receive(kEndBlockWaitMs);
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
    if (SendBlock(s) == Step::Failed) return Step::Failed;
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
    Step step = SendBlock(s);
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
