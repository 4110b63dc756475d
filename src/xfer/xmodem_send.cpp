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
#include "xfer/received_name.h"
#include "xfer/transfer_state.h"
#include "xfer/xmodem.h"

namespace xfer {
namespace {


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

void SendAborted(core::App& app) { internal::ShowAborted(app, internal::Direction::Sending); }

// The user ends the send: the receiver is told with a CAN, and what it
// still answers is dropped rather than shown online.
void CancelSend(core::App& app) {
  internal::Link link(app);
  link.Send(kCan);
  SendAborted(app);
  (void)PurgeLine(app);
}

// The receiver ended the send with CAN: the rest of its cancel (another
// program sends several CANs and backspaces) must not reach the screen.
void SendCancelled(core::App& app) {
  SendAborted(app);
  (void)PurgeLine(app);
}

// A start wait that did not start: the abort text stands last.
void StartNotMade(core::App& app, Outcome start) {
  if (start == Outcome::Escape) CancelSend(app);
  if (start == Outcome::CancelledByPeer) SendCancelled(app);
  // Failed: the time-out text has been shown.
}

void PutBlock(core::App& app) {
  const TransferState& t = Transfer(app);
  std::vector<std::uint8_t> block;
  block.reserve(t.blockSize + 5);
  xmodem::EncodeBlock(t.blockNumber, std::span<const std::uint8_t>(t.blockBuffer.data(), t.blockSize),
                      t.useCrc ? xmodem::Check::Crc16 : xmodem::Check::Checksum, block);
  internal::Link link(app);
  for (const std::uint8_t b : block) link.Send(b);
}

// The receiver answers each block once: whatever is already waiting when
// a block goes out is stale (an ACK or a NAK the line doubled). Taken as the
// answer to this block, a doubled ACK would put the send a block ahead of
// the receiver, past a block it may still ask for again.
// A CAN among them is the receiver ending the run, and is kept: true.
bool DropStale(core::App& app) {
  internal::Link link(app);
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
Step SendBlock(core::App& app) {
  TransferState& t = Transfer(app);
  internal::Link link(app);
  t.retryCount = 0;
  bool mayBeTaken = false;
  for (;;) {
    if (t.ymodem && t.blockSize == kYmodemBlockSize && !mayBeTaken && t.retryCount >= kShortAfterTries) {
      return Step::Short;
    }
    if (DropStale(app)) {
      SendCancelled(app);
      return Step::Failed;
    }
    PutBlock(app);
    const internal::LineByte answer = link.Receive(kAnswerWaitMs);
    if (answer.ok()) {
      if (answer.value == kAck) {
        ShowBlockSent(app);
        return Step::Done;
      }
      if (answer.value == kCan) {
        SendCancelled(app);
        return Step::Failed;
      }
      if (answer.value != kNak) {
        // Line noise: wait for quiet and send the block again, not counted.
        mayBeTaken = true;
        if (PurgeLine(app) == Purge::Escape) {
          CancelSend(app);
          return Step::Failed;
        }
        continue;
      }
      ShowRetransmission(app);
      if (link.LineLost()) {
        SendAborted(app);
        return Step::Failed;
      }
    } else if (answer.Escaped()) {
      CancelSend(app);
      return Step::Failed;
    } else {
      ShowTimeout(app);
      mayBeTaken = true;
    }
    if (++t.retryCount >= kBlockTries) {
      CancelSend(app);
      return Step::Failed;
    }
  }
}

// EOT until the receiver acknowledges it; bounded, and ESC ends it.
Step SendEndOfFile(core::App& app) {
  internal::Link link(app);
  for (unsigned tries = 0; tries < kEotTries; ++tries) {
    if (DropStale(app)) {
      SendCancelled(app);
      return Step::Failed;
    }
    link.Send(kEot);
    const internal::LineByte answer = link.Receive(kAnswerWaitMs);
    if (answer.ok() && answer.value == kAck) return Step::Done;
    if (answer.ok() && answer.value == kCan) {
      SendCancelled(app);
      return Step::Failed;
    }
    if (answer.Escaped()) break;
  }
  CancelSend(app);
  return Step::Failed;
}

// Reads the next block from the file; false at its end.
bool ReadBlock(core::App& app) {
  TransferState& t = Transfer(app);
  std::size_t n = 0;
  while (n < t.blockSize) {
    const std::optional<std::uint8_t> b = files::FileReadByte(app, app.workFile);
    if (!b) {
      t.endOfFile = true;
      break;
    }
    t.blockBuffer[n++] = *b;
  }
  // The file layer reads whole records, so a short block does not happen;
  // zeros keep it the same as the layer's padding if it ever did.
  std::fill(t.blockBuffer.begin() + static_cast<std::ptrdiff_t>(n),
            t.blockBuffer.begin() + static_cast<std::ptrdiff_t>(t.blockSize), 0);
  return n > 0;
}

// YMODEM's block 0: the name, length and time of the file about to go, or,
// all zeros, the end of the batch. The receiver asks for it with C.
// False when the run ends (its abort text shown).
bool SendBlockZero(core::App& app, bool endOfBatch) {
  TransferState& t = Transfer(app);
  internal::Link link(app);
  const Outcome start = WaitReceiverStart(app, kStartTries);
  if (start != Outcome::Done) {
    StartNotMade(app, start);
    return false;
  }
  std::fill(t.blockBuffer.begin(), t.blockBuffer.begin() + kSendBlockSize, 0);
  if (!endOfBatch) {
    const platform::dos::Fcb& fcb = app.workFile.fcb.fcb;
    const std::vector<std::uint8_t> info =
        FormatFileInfo(SentFileName(app, app.workFile), fcb.fileSize.Get(), DosTimeToUnix(fcb.date.Get(), fcb.time.Get()));
    std::copy_n(info.begin(), std::min(info.size(), kSendBlockSize), t.blockBuffer.begin());
  }
  t.blockSize = kSendBlockSize;
  t.blockNumber = 0;
  if (!endOfBatch) {
    t.quietBlock = true;
    const Step sent = SendBlock(app);
    t.quietBlock = false;
    return sent == Step::Done;
  }
  // Every file is through: a receiver that ends at once may flush its ACK
  // of the end away as it exits, so a missing answer is no failure, and
  // the end is sent only a few times.
  for (unsigned tries = 0; tries < kEndBlockTries; ++tries) {
    PutBlock(app);
    const internal::LineByte answer = link.Receive(kEndBlockWaitMs);
    if (answer.ok() && answer.value == kAck) break;
    if (answer.ok() && answer.value == kCan) {
      SendCancelled(app);
      return false;
    }
    if (answer.Escaped()) break;
  }
  return true;
}

// YMODEM sends 1K blocks while a whole one is left, then 128-byte ones, so
// that the padding of the last block stays under 128 bytes; short ones too
// for a while after a 1K block was hard to get through.
void ChooseBlockSize(core::App& app, std::uint32_t sent, bool shortBlocks) {
  TransferState& t = Transfer(app);
  if (!t.ymodem) return;
  const std::uint32_t length = app.workFile.fcb.fcb.fileSize.Get();
  const bool wholeLeft = length - std::min(sent, length) >= kYmodemBlockSize;
  t.blockSize = wholeLeft && !shortBlocks ? kYmodemBlockSize : kSendBlockSize;
}

// The refused 1K block's data as eight short blocks. The receiver appends
// each new block number, so they take the 1K block's number and the seven
// after it.
Step SendAsShortBlocks(core::App& app) {
  TransferState& t = Transfer(app);
  std::array<std::uint8_t, kYmodemBlockSize> data{};
  std::copy_n(t.blockBuffer.begin(), kYmodemBlockSize, data.begin());
  t.blockSize = kSendBlockSize;
  for (std::size_t i = 0; i < kShortPerLong; ++i) {
    if (i > 0) {
      ++t.blockNumber;
      ++t.recordCount;
    }
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(i * kSendBlockSize), kSendBlockSize,
                t.blockBuffer.begin());
    if (SendBlock(app) == Step::Failed) return Step::Failed;
  }
  return Step::Done;
}

// One file of the list; false ends the run, its abort text shown.
bool SendOneFile(core::App& app, const files::FileListEntry& entry, core::RemoteModeScope& remote) {
  TransferState& t = Transfer(app);
  internal::Link link(app);
  files::NameFromEntry(app.workFile, entry);
  (void)files::FileOpenRead(app, app.workFile, app.workBuffer, files::FileMode::Binary);
  remote.Set(false);
  Outcome start = Outcome::Done;
  if (t.batchMode && t.ymodem) {
    // Without its block 0 the receiver has no file to put the data in.
    if (!SendBlockZero(app, false)) {
      files::FileReleaseInput(app, app.workFile);
      return false;
    }
  } else if (t.batchMode) {
    start = SendFileName(app);
  }
  // A name not taken is no reason to stop; the data's start decides.
  if (start == Outcome::Done || start == Outcome::Errors) start = WaitReceiverStart(app, kStartTries);
  if (start != Outcome::Done) {
    files::FileReleaseInput(app, app.workFile);
    StartNotMade(app, start);
    return false;
  }
  core::PrintText(app, internal::kNowSending);
  files::FilePrintName(app, app.workFile);
  if (t.useCrc) core::PrintText(app, internal::kUsingCrc);
  core::NewLine(app);

  t.blockNumber = 0;
  t.recordCount = 0;
  t.endOfFile = false;
  std::uint32_t sent = 0;
  bool shortBlocks = false;
  unsigned cleanShort = 0;  // short blocks in a row taken at the first try
  if (t.ymodem) {
    t.fileLength = app.workFile.fcb.fcb.fileSize.Get();
    t.bytesDone = 0;
    t.progress.emplace(app, SentFileName(app, app.workFile), t.fileLength);
  }
  for (;;) {
    if (link.EscapeTyped()) {  // between blocks; other keys are dropped
      CancelSend(app);
      files::FileReleaseInput(app, app.workFile);
      return false;
    }
    ChooseBlockSize(app, sent, shortBlocks);
    if (t.endOfFile || !ReadBlock(app)) break;
    sent += t.blockSize;
    ++t.blockNumber;
    ++t.recordCount;
    const bool longBlock = t.blockSize == kYmodemBlockSize;
    Step step = SendBlock(app);
    if (step == Step::Short) step = SendAsShortBlocks(app);
    if (step == Step::Failed) {
      files::FileReleaseInput(app, app.workFile);
      t.progress.reset();
      return false;
    }
    if (longBlock) {
      // Split, or taken only after as many tries: the line is bad for 1K.
      if (t.blockSize != kYmodemBlockSize || t.retryCount >= kShortAfterTries) {
        shortBlocks = true;
        cleanShort = 0;
      }
    } else if (shortBlocks) {
      cleanShort = t.retryCount == 0 ? cleanShort + 1 : 0;
      if (cleanShort >= kLongAfterCleanBlocks) shortBlocks = false;
    }
  }
  if (t.progress) {
    t.progress->Finish(*t.fileLength);
    t.progress.reset();
  } else {
    core::NewLine(app);
  }
  const Step end = SendEndOfFile(app);
  files::FileReleaseInput(app, app.workFile);
  if (end == Step::Failed) return false;
  internal::ShowFileDone(app, internal::Direction::Sending);
  return true;
}

// True when every file of the list went through.
bool SendFiles(core::App& app, core::RemoteModeScope& remote) {
  TransferState& t = Transfer(app);
  const std::size_t count = internal::BuildSendList(app);
  if (count == 0) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!SendOneFile(app, t.sendList[i], remote)) return false;
  }
  return true;
}

// After the last file: the end mark in batch mode. False when it failed
// (its abort text shown).
bool EndBatch(core::App& app) {
  const TransferState& t = Transfer(app);
  if (!t.batchMode) return true;
  if (t.ymodem) return SendBlockZero(app, true);
  const Outcome end = SendBatchEnd(app);
  if (end == Outcome::Done) return true;
  StartNotMade(app, end);
  return false;
}

}  // namespace

void XmodemSend(core::App& app) {
  TransferState& t = Transfer(app);
  // The names are asked in remote mode when the caller's SEND started the
  // run; the run itself is local, and remote mode comes back as it was.
  core::RemoteModeScope remote(app, app.state.remoteMode);
  t.useCrc = false;
  if (!internal::AskTransferName(app)) return;
  LineSet8N1(app);
  // A failure ends the whole run at once: no end mark follows it, and the
  // closing text is shown only when every file went through.
  if (SendFiles(app, remote) && EndBatch(app)) internal::ShowRunDone(app, internal::Direction::Sending);
  serial::SetReceiveTimeout(app, serial::kWaitForEver);
  LineRestore(app);
}

}  // namespace xfer
