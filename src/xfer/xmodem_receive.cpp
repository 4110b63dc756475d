// The receiving side: one file (single mode) or files until the sender's end
// mark (batch mode), each created under the name-conflict rule.
#include <algorithm>
#include <cassert>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "protocol/xmodem_block.h"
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
BlockOutcome Missing(const internal::LineByte& r) {
  return r.Escaped() ? BlockOutcome::Escape : BlockOutcome::Timeout;
}

// Takes a header byte: the parser, checking as useCrc says, then waits for
// the rest of the block, or has told what the byte was.
xmodem::BlockParser::Event StartBlock(core::App& app, xmodem::BlockParser& parser, std::uint8_t header) {
  TransferState& t = Transfer(app);
  parser.Reset();  // a block that lost a byte before is dropped
  parser.UseCrc(t.useCrc);
  const xmodem::BlockParser::Event event = parser.Feed(header);
  if (parser.InBlock()) t.blockSize = static_cast<std::uint16_t>(parser.blockSize());
  return event;
}

// Reads the rest of a block after its header byte. A byte already in the
// ring is taken without a look at the keyboard (a dozen looks a block would
// each be a system call); ESC is still seen whenever the ring runs dry and
// at every header.
BlockOutcome ReceiveBlock(core::App& app, xmodem::BlockParser& parser) {
  using Event = xmodem::BlockParser::Event;
  TransferState& t = Transfer(app);
  internal::Link link(app);
  for (;;) {
    const internal::LineByte b = link.Next(kBlockByteWaitMs);
    if (!b.ok()) return Missing(b);
    switch (parser.Feed(b.value)) {
      case Event::NeedMore:
        continue;
      case Event::BadComplement:
        return BlockOutcome::Timeout;  // the rest is not read: the line is purged
      case Event::BadCheck:
        return BlockOutcome::BadCheck;
      case Event::Block:
        break;
      default:
        assert(false && "a started block ends only as a block or damaged");
        return BlockOutcome::BadCheck;
    }
    std::copy(parser.data().begin(), parser.data().end(), t.blockBuffer.begin());
    if (parser.number() == t.blockNumber) return BlockOutcome::Good;
    if (parser.number() == static_cast<std::uint8_t>(t.blockNumber - 1)) return BlockOutcome::Repeat;
    return BlockOutcome::OutOfSequence;
  }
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
  internal::Link link(app);
  if (link.Pending()) return false;
  link.Send(kAck);
  return true;
}

// Asks the sender to repeat the block; false when the carrier is gone.
bool AskRepeat(core::App& app) {
  internal::Link link(app);
  ShowRetransmission(app);
  ++Transfer(app).retryCount;
  link.Send(kNak);
  return !link.LineLost();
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
  internal::Link link(app);
  bool eotSeen = false;
  bool asked = false;  // a NAK or the start character has gone out since the last block was taken
  bool owed = false;   // the last block taken has not been acknowledged
  xmodem::BlockParser parser;
  for (;;) {
    const internal::LineByte header = link.Receive(kHeaderWaitMs);
    if (!header.ok()) {
      if (header.Escaped()) return Outcome::Escape;
      ShowTimeout(app);
      if (link.LineLost()) return Outcome::LineLost;
      ++t.timeoutCount;
      // recordCount, not the wrapping blockNumber, tells the first block.
      if (t.timeoutCount == kFallbackTimeouts && t.recordCount == 1 && t.useCrc) {
        t.startChar = kNak;
        t.useCrc = false;
        core::PrintText(app, kSwitchingToChecksum);
      }
      link.Send(t.startChar);
      asked = true;
      continue;
    }
    const xmodem::BlockParser::Event start = StartBlock(app, parser, header.value);
    if (start == xmodem::BlockParser::Event::EndOfFile) {
      if (eotSeen) return Outcome::Done;
      eotSeen = true;
      link.Send(kNak);
      asked = true;
      continue;
    }
    eotSeen = false;
    if (start == xmodem::BlockParser::Event::Cancel) return Outcome::CancelledByPeer;
    if (start == xmodem::BlockParser::Event::Noise) {
      if (PurgeLine(app) == Purge::Escape) return Outcome::Escape;
      asked = true;
      if (!AskRepeat(app)) return Outcome::LineLost;
      continue;
    }
    switch (ReceiveBlock(app, parser)) {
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
        if (link.Pending() && PurgeLine(app) == Purge::Escape) return Outcome::Escape;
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
  internal::Link link(app);
  link.Send(kCan);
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
  xmodem::BlockParser parser;
  parser.AllowBlock8k(false);  // block 0 comes in 128 or 1,024 bytes
  internal::Link link(app);
  for (unsigned tries = 0; tries < kBlockZeroTries; ++tries) {
    link.Send(t.startChar);
    const internal::LineByte header = link.Receive(kHeaderWaitMs);
    if (header.Escaped()) {
      ReceiveAborted(app);
      return NextName::EndRun;
    }
    if (!header.ok()) {
      if (link.LineLost()) return NextName::EndRun;
      continue;
    }
    const xmodem::BlockParser::Event start = StartBlock(app, parser, header.value);
    if (start == xmodem::BlockParser::Event::Cancel) {
      SenderCancelled(app);
      return NextName::EndRun;
    }
    if (start == xmodem::BlockParser::Event::EndOfFile) {
      link.Send(kAck);  // the last file's end again: our ACK was lost
      continue;
    }
    if (start == xmodem::BlockParser::Event::Noise) {
      if (PurgeLine(app) == Purge::Escape) {
        ReceiveAborted(app);
        return NextName::EndRun;
      }
      continue;
    }
    t.blockNumber = 0;
    const BlockOutcome block = ReceiveBlock(app, parser);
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
    link.Send(kAck);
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
  internal::Link link(app);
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
    link.Send(t.startChar);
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
        link.Send(kAck);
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
