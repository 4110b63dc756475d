// The receiving side: one file (single mode) or files until the sender's end
// mark (batch mode), each created under the name-conflict rule.
#include <cassert>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "serial/serial.h"
#include "xfer/batch.h"
#include "xfer/conflict.h"
#include "xfer/file_info.h"
#include "xfer/internal/ending.h"
#include "xfer/internal/engine.h"
#include "xfer/internal/name_prompt.h"
#include "xfer/internal/texts.h"
#include "xfer/received_name.h"
#include "xfer/transfer_state.h"
#include "xfer/xmodem.h"

namespace xfer {
namespace {

constexpr std::string_view kSwitchingToChecksum = "Switching to checksum\r\n";

constexpr std::uint16_t kHeaderWaitMs = 2000;
constexpr std::uint16_t kBlockByteWaitMs = 1000;
constexpr std::uint8_t kFallbackTimeouts = 15;

enum class BlockOutcome : std::uint8_t { Good, Repeat, BadCheck, Timeout, OutOfSequence, Escape };

// A byte missing from a block reads as a time-out, unless ESC ended the wait.
BlockOutcome Missing(const serial::Received& r) {
  return r.Escaped() ? BlockOutcome::Escape : BlockOutcome::Timeout;
}

// The next byte of a block. One already in the ring is taken as it is: the
// timed receive looks at the keyboard first, and on the host every such look
// can be a system call, a dozen a block. ESC is still seen at once whenever
// the ring runs dry and at every header.
serial::Received BlockByte(core::App& app) {
  if (serial::SerialAvailable(app)) return {true, serial::SerialGet(app)};
  return serial::ReceiveTimed(app, app.state.receiveTimeout);
}

// Reads the rest of a block after its header byte.
BlockOutcome ReceiveBlock(core::App& app) {
  TransferState& t = Transfer(app);
  serial::SetReceiveTimeout(app, kBlockByteWaitMs);
  const serial::Received number = BlockByte(app);
  if (!number.ok) return Missing(number);
  const serial::Received complement = BlockByte(app);
  if (!complement.ok) return Missing(complement);
  if (complement.value != static_cast<std::uint8_t>(0xFF - number.value)) {
    return BlockOutcome::Timeout;
  }
  std::uint16_t crc = 0;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < t.blockSize; ++i) {
    const serial::Received b = BlockByte(app);
    if (!b.ok) return Missing(b);
    t.blockBuffer[i] = b.value;
    crc = CrcUpdate(crc, b.value);
    sum = ChecksumAdd(sum, b.value);
  }
  const serial::Received first = BlockByte(app);
  if (!first.ok) return Missing(first);
  if (t.useCrc) {
    const serial::Received second = BlockByte(app);
    if (!second.ok) return Missing(second);
    crc = CrcUpdate(CrcUpdate(crc, first.value), second.value);
    if (crc != 0) return BlockOutcome::BadCheck;
  } else if (first.value != sum) {
    return BlockOutcome::BadCheck;
  }
  if (number.value == t.blockNumber) return BlockOutcome::Good;
  if (number.value == static_cast<std::uint8_t>(t.blockNumber - 1)) return BlockOutcome::Repeat;
  return BlockOutcome::OutOfSequence;
}

// The block's data into the file; false when the disk is full (the layer
// has closed the file then).
bool WriteBlock(core::App& app) {
  TransferState& t = Transfer(app);
  const bool written = internal::WriteOrDiskFull([&] {
    return files::FileWriteBytes(app, app.workFile, std::span<const std::uint8_t>(t.blockBuffer.data(), t.blockSize));
  });
  if (!written) internal::ShowReason(app, Outcome::DiskFull, {});
  return written;
}

// Closes the file received (to its exact length when the sender said it);
// false when its last records found the disk full.
bool CloseReceived(core::App& app, std::optional<std::uint32_t> length = std::nullopt) {
  const bool closed = internal::WriteOrDiskFull([&] {
    if (length) {
      files::FileCloseWriteExact(app, app.workFile, *length);
    } else {
      files::FileCloseWrite(app, app.workFile);
    }
    return true;
  });
  if (!closed) internal::ShowReason(app, Outcome::DiskFull, {});
  return closed;
}

// Acknowledges the block just taken, unless more has already come: a
// sender that took one ACK too many (the line doubled one, or doubled a NAK
// so that the block came twice) runs a block ahead and sends without
// waiting. Its next NAK would then bring back the block after a lost one.
// Leaving this ACK out puts it back in step: the next block's ACK answers
// both. When what came is only noise, it is purged and NAKed, and the
// sender repeats this block, which is then answered as a repeat.
// True when the ACK went out.
bool AnswerBlock(core::App& app) {
  if (serial::SerialPending(app)) return false;
  serial::SendByte(app, kAck);
  return true;
}

// Asks the sender to repeat the block; false when the carrier is gone.
bool AskRepeat(core::App& app) {
  ShowRetransmission(app);
  ++Transfer(app).retryCount;
  serial::SendByte(app, kNak);
  return serial::CarrierPresent(app);
}

// A noise byte that reads as EOT must not end the file early: the first EOT
// is answered NAK, and only an EOT that follows it ends the file.
//
// A copy of the last block that nobody asked for (the line doubled our NAK,
// and the sender sent the block twice) is not answered either: its ACK
// would be one too many. It is answered when it was asked for (a NAK or the
// start character went out since), or when the first copy's ACK was left
// out.
// Escape and ProtocolError leave the file to be closed; DiskFull has it
// closed by the layer already.
Outcome ReceiveBlocks(core::App& app) {
  TransferState& t = Transfer(app);
  bool eotSeen = false;
  bool asked = false;  // a NAK or the start character has gone out since the last block was taken
  bool owed = false;   // the last block taken has not been acknowledged
  for (;;) {
    const serial::Received header = internal::ReceiveWithin(app, kHeaderWaitMs);
    if (!header.ok) {
      if (header.Escaped()) return Outcome::Escape;
      ShowTimeout(app);
      if (!serial::CarrierPresent(app)) return Outcome::LineLost;
      ++t.timeoutCount;
      // recordCount, not the wrapping blockNumber, tells the first block.
      if (t.timeoutCount == kFallbackTimeouts && t.recordCount == 1 && t.useCrc) {
        t.startChar = kNak;
        t.useCrc = false;
        core::PrintText(app, kSwitchingToChecksum);
      }
      serial::SendByte(app, t.startChar);
      asked = true;
      continue;
    }
    const std::uint8_t h = header.value;
    if (h == kEot) {
      if (eotSeen) return Outcome::Done;
      eotSeen = true;
      serial::SendByte(app, kNak);
      asked = true;
      continue;
    }
    eotSeen = false;
    if (h == kCan) return Outcome::CancelledByPeer;
    if (h != kSoh && h != kStx && h != kBlock8k) {
      if (PurgeLine(app) == Purge::Escape) return Outcome::Escape;
      asked = true;
      if (!AskRepeat(app)) return Outcome::LineLost;
      continue;
    }
    t.blockSize = h == kSoh ? 128 : h == kStx ? 1024 : 8192;
    switch (ReceiveBlock(app)) {
      case BlockOutcome::Good:
        if (!WriteBlock(app)) return Outcome::DiskFull;
        ShowBlockReceived(app);
        ++t.blockNumber;
        ++t.recordCount;
        t.retryCount = 0;
        owed = !AnswerBlock(app);
        asked = false;
        break;
      case BlockOutcome::Repeat:
        if (owed || asked) {
          owed = !AnswerBlock(app);
          asked = false;
        }
        break;
      case BlockOutcome::Timeout:
        if (PurgeLine(app) == Purge::Escape) return Outcome::Escape;
        [[fallthrough]];
      case BlockOutcome::BadCheck:
        // A byte the line doubled leaves the block's last byte behind: the
        // line is let go quiet first, so that one NAK, not two, asks again
        // (a sender gives up after ten).
        if (serial::SerialPending(app) && PurgeLine(app) == Purge::Escape) return Outcome::Escape;
        asked = true;
        if (!AskRepeat(app)) return Outcome::LineLost;
        break;
      case BlockOutcome::Escape:
        return Outcome::Escape;
      case BlockOutcome::OutOfSequence:
        // Blocks were lost: writing on would put the file out of order.
        return Outcome::ProtocolError;
    }
  }
}

// The receiver ends the run: the sender is told with a CAN, and the rest
// of what it had under way is dropped rather than shown online.
void ReceiveAborted(core::App& app) {
  serial::SendByte(app, kCan);
  internal::ShowAborted(app, internal::Direction::Receiving);
  (void)PurgeLine(app);
}

// The sender ended the run with CAN (shown as its abort); the rest of its
// cancel is dropped.
void SenderCancelled(core::App& app) {
  internal::ShowAborted(app, internal::Direction::Sending);
  (void)PurgeLine(app);
}

// Names the next file in workFile; EndRun when the run ends without its
// closing text (the reason has been shown).
enum class NextName : std::uint8_t { Named, Finished, EndRun };

constexpr unsigned kBlockZeroTries = 30;

// YMODEM batch: block 0 names the next file and gives its length, or,
// empty, ends the batch. A name that cannot be taken is received into NUL:
// (the protocol has no way to skip a file).
NextName ReceiveBlockZero(core::App& app) {
  TransferState& t = Transfer(app);
  for (unsigned tries = 0; tries < kBlockZeroTries; ++tries) {
    serial::SendByte(app, t.startChar);
    const serial::Received header = internal::ReceiveWithin(app, kHeaderWaitMs);
    if (header.Escaped()) {
      ReceiveAborted(app);
      return NextName::EndRun;
    }
    if (!header.ok) {
      if (!serial::CarrierPresent(app)) return NextName::EndRun;
      continue;
    }
    if (header.value == kCan) {
      SenderCancelled(app);
      return NextName::EndRun;
    }
    if (header.value == kEot) {
      serial::SendByte(app, kAck);  // the last file's end again: our ACK was lost
      continue;
    }
    if (header.value != kSoh && header.value != kStx) {
      if (PurgeLine(app) == Purge::Escape) {
        ReceiveAborted(app);
        return NextName::EndRun;
      }
      continue;
    }
    t.blockSize = header.value == kSoh ? 128 : 1024;
    t.blockNumber = 0;
    const BlockOutcome block = ReceiveBlock(app);
    if (block == BlockOutcome::Escape) {
      ReceiveAborted(app);
      return NextName::EndRun;
    }
    if (block != BlockOutcome::Good) {
      if (block == BlockOutcome::Timeout && PurgeLine(app) == Purge::Escape) {
        ReceiveAborted(app);
        return NextName::EndRun;
      }
      continue;
    }
    serial::SendByte(app, kAck);
    const std::optional<FileInfo> info =
        ParseFileInfo(std::span<const std::uint8_t>(t.blockBuffer.data(), t.blockSize));
    if (!info) return NextName::Finished;
    t.fileLength = info->length;
    t.fileModified = info->modified;
    if (!NameReceivedFile(app, info->name, app.workFile)) {
      core::PrintText(app, core::kFilenameError);
      core::PutChar(app, ' ');
      for (const char c : info->name.substr(0, 64)) {
        core::PutChar(app, static_cast<std::uint8_t>(c) < ' ' ? '?' : static_cast<std::uint8_t>(c));
      }
      core::NewLine(app);
      app.workFile.fcb = platform::dos::ExtendedFcb{};
      app.workFile.drive() = files::kDeviceNul;
    }
    return NextName::Named;
  }
  ReceiveAborted(app);
  return NextName::EndRun;
}

NextName TakeName(core::App& app, core::RemoteModeScope& remote) {
  TransferState& t = Transfer(app);
  if (t.batchMode && t.ymodem) {
    remote.Set(false);
    return ReceiveBlockZero(app);
  }
  if (t.batchMode) {
    remote.Set(false);
    serial::SetReceiveTimeout(app, internal::kNameByteWaitMs);
    switch (ReceiveFileName(app)) {
      case NameOutcome::Named:
        return NextName::Named;
      case NameOutcome::EndOfBatch:
        return NextName::Finished;
      case NameOutcome::Cancelled:
        SenderCancelled(app);
        return NextName::EndRun;
      case NameOutcome::Escape:
      case NameOutcome::Failed:
        // No end mark came: the batch did not go through (a sender of
        // another protocol, a lost line, ESC).
        ReceiveAborted(app);
        return NextName::EndRun;
    }
  }
  if (!internal::AskTransferName(app)) return NextName::EndRun;
  app.workFile.fcb = platform::dos::ExtendedFcb{};
  if (!files::FileParseName(t.transferNameLine.View(), 0, app.workFile).ok) {
    core::PrintText(app, core::kFilenameErrorLine);
    return NextName::EndRun;
  }
  return NextName::Named;
}

// Receives the files of the run; false when it ended without the closing
// "All Files Received".
bool ReceiveFiles(core::App& app, core::RemoteModeScope& remote) {
  TransferState& t = Transfer(app);
  unsigned received = 0;
  for (;;) {
    t.fileLength.reset();
    t.fileModified.reset();
    const NextName next = TakeName(app, remote);
    if (next == NextName::EndRun) return false;
    // A YMODEM batch that brought nothing did not receive "all files".
    if (next == NextName::Finished) return !t.ymodem || received > 0;

    remote.Set(false);
    core::PrintText(app, internal::kNowReceiving);
    files::FilePrintName(app, app.workFile);
    if (t.useCrc) core::PrintText(app, internal::kUsingCrc);
    core::NewLine(app);
    if (!CreateWithConflictRule(app, app.workFile, app.workBuffer, files::FileMode::Binary)) {
      // A name the drive refuses (all blanks, or one a host file that DOS
      // cannot see already holds): the run ends, the program goes on.
      core::PrintText(app, core::kFilenameErrorLine);
      ReceiveAborted(app);
      return false;
    }
    if (t.ymodem) {
      t.bytesDone = 0;
      t.progress.emplace(app, PlainFileName(app.workFile), t.fileLength);
    }

    t.blockNumber = 1;
    t.recordCount = 1;
    t.timeoutCount = 0;
    t.retryCount = 0;
    serial::SendByte(app, t.startChar);
    const Outcome end = ReceiveBlocks(app);
    switch (end) {
      case Outcome::Done:
        if (t.progress) {
          t.progress->Finish(t.fileLength ? std::min(t.bytesDone, *t.fileLength) : t.bytesDone);
        } else {
          core::NewLine(app);
        }
        // Reported only once the file is whole on the disk; a YMODEM batch
        // said the length, and the padding of the last block goes, and
        // the sender's time when it said one.
        StampReceivedFile(app, app.workFile, t.fileModified);
        if (!CloseReceived(app, t.fileLength)) {
          ReceiveAborted(app);
          return false;
        }
        internal::ShowFileDone(app, internal::Direction::Receiving);
        ++received;
        serial::SendByte(app, kAck);
        break;
      case Outcome::Escape:
      case Outcome::ProtocolError:
        files::FileCloseAbandoned(app, app.workFile);  // what arrived is kept, a replacement goes
        ReceiveAborted(app);
        return false;
      case Outcome::DiskFull:
        ReceiveAborted(app);
        return false;
      case Outcome::CancelledByPeer:
        // Only part of the file came: it is kept, but never reported as
        // received, and the run ends as the sender's has.
        files::FileCloseAbandoned(app, app.workFile);
        SenderCancelled(app);
        return false;
      case Outcome::LineLost:
        files::FileCloseAbandoned(app, app.workFile);
        // YMODEM says how its run ended, a lost line too.
        if (t.ymodem) {
          internal::ShowReason(app, Outcome::LineLost, {});
          internal::ShowAborted(app, internal::Direction::Receiving);
        }
        t.progress.reset();
        return false;
      default:
        assert(false && "ReceiveBlocks ends no other way");
        return false;
    }
    t.progress.reset();
    if (!t.batchMode) return true;
  }
}

}  // namespace

void XmodemReceive(core::App& app) {
  TransferState& t = Transfer(app);
  // The name is asked in remote mode when the caller's RECV started the
  // run; the run itself is local, and remote mode comes back as it was.
  core::RemoteModeScope remote(app, app.state.remoteMode);
  t.startChar = kNak;
  t.useCrc = false;
  t.progress.reset();
  // YMODEM asks for CRC whatever the option says.
  if (app.params.crcOption != 0 || t.ymodem) {
    t.startChar = kCrcStart;
    t.useCrc = true;
  }
  // The line comes back however the receive ends.
  struct Restore {
    core::App& app;
    ~Restore() {
      LineRestore(app);
      serial::SetReceiveTimeout(app, serial::kWaitForEver);
    }
  };
  LineSet8N1(app);
  const Restore restore{app};
  if (ReceiveFiles(app, remote)) internal::ShowRunDone(app, internal::Direction::Receiving);
}

}  // namespace xfer
