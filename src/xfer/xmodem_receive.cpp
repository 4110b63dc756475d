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
#include "xfer/internal/xmodem_session.h"
#include "xfer/received_name.h"
#include "xfer/transfer_state.h"
#include "xfer/xmodem.h"

namespace xfer {
namespace {

using internal::Purge;
using internal::XmodemSession;

constexpr std::string_view kSwitchingToChecksum = "Switching to checksum\r\n";

constexpr std::uint16_t kHeaderWaitMs = 2000;
constexpr std::uint16_t kBlockByteWaitMs = 1000;
constexpr std::uint8_t kFallbackTimeouts = 15;
// A block asked for again this many times in a row without one good block
// ends the receive: a sender gives up after as many, and a line that only
// ever brings noise (a shell's text, a sender of another protocol) would
// otherwise be answered for ever.
constexpr std::uint8_t kRepeatTries = 10;

enum class BlockOutcome : std::uint8_t { Good, Repeat, BadCheck, Timeout, OutOfSequence, Escape };

// A byte missing from a block reads as a time-out, unless ESC ended the wait.
BlockOutcome Missing(const internal::LineByte& r) {
  return r.Escaped() ? BlockOutcome::Escape : BlockOutcome::Timeout;
}

// Takes a header byte: the parser, checking as useCrc says, then waits for
// the rest of the block, or has told what the byte was.
xmodem::BlockParser::Event StartBlock(XmodemSession& s, xmodem::BlockParser& parser, std::uint8_t header) {
  parser.Reset();  // a block that lost a byte before is dropped
  parser.UseCrc(s.useCrc);
  const xmodem::BlockParser::Event event = parser.Feed(header);
  if (parser.InBlock()) s.blockSize = static_cast<std::uint16_t>(parser.blockSize());
  return event;
}

// Reads the rest of a block after its header byte. A byte already in the
// ring is taken without a look at the keyboard (a dozen looks a block would
// each be a system call); ESC is still seen whenever the ring runs dry and
// at every header.
BlockOutcome ReceiveBlock(XmodemSession& s, xmodem::BlockParser& parser) {
  using Event = xmodem::BlockParser::Event;
  for (;;) {
    const internal::LineByte b = s.link.Next(kBlockByteWaitMs);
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
    std::copy(parser.data().begin(), parser.data().end(), s.blockBuffer.begin());
    if (parser.number() == s.blockNumber) return BlockOutcome::Good;
    if (parser.number() == static_cast<std::uint8_t>(s.blockNumber - 1)) return BlockOutcome::Repeat;
    return BlockOutcome::OutOfSequence;
  }
}

// The block's data into the file; false when the disk is full (the layer
// has closed the file then).
bool WriteBlock(XmodemSession& s) {
  const bool written = internal::WriteOrDiskFull([&] {
    return files::FileWriteBytes(s.app, s.app.workFile,
                                 std::span<const std::uint8_t>(s.blockBuffer.data(), s.blockSize));
  });
  if (!written) internal::ShowReason(s.app, Outcome::DiskFull, {});
  if (written) s.bytesTaken += s.blockSize;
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
bool AnswerBlock(internal::Link& link) {
  if (link.Pending()) return false;
  link.Send(kAck);
  return true;
}

// Asks the sender to repeat the block; false when the carrier is gone.
bool AskRepeat(XmodemSession& s) {
  s.display.Retransmission(s.retryCount);
  ++s.retryCount;
  s.link.Send(kNak);
  return !s.link.LineLost();
}

// A noise byte that reads as EOT must not end the file early: the first EOT
// is answered NAK, and only an EOT that follows it ends the file.
//
// A copy of the last block that nobody asked for (the line doubled our NAK,
// and the sender sent the block twice) is not answered either: its ACK
// would be one too many. It is answered when it was asked for (a NAK or the
// start character went out since), or when the first copy's ACK was left
// out.
//
// A NAK or a C where a header belongs is our own start or NAK come back (a
// line that echoes: the far end's shell before its sender runs): no
// sender sends them. Answered with a NAK, it would come back again, and
// again, for as long as the line echoes; it is dropped instead.
// Escape, Errors and ProtocolError leave the file to be closed; DiskFull has
// it closed by the layer already.
Outcome ReceiveBlocks(XmodemSession& s) {
  internal::Link& link = s.link;
  bool eotSeen = false;
  bool asked = false;  // a NAK or the start character has gone out since the last block was taken
  bool owed = false;   // the last block taken has not been acknowledged
  xmodem::BlockParser parser;
  for (;;) {
    if (s.retryCount >= kRepeatTries) return Outcome::Errors;
    const internal::LineByte header = link.Receive(kHeaderWaitMs);
    if (!header.ok()) {
      if (header.Escaped()) return Outcome::Escape;
      s.display.Timeout();
      if (link.LineLost()) return Outcome::LineLost;
      ++s.timeoutCount;
      // recordCount, not the wrapping blockNumber, tells the first block.
      if (s.timeoutCount == kFallbackTimeouts && s.recordCount == 1 && s.useCrc) {
        s.startChar = kNak;
        s.useCrc = false;
        core::PrintText(s.app, kSwitchingToChecksum);
      }
      link.Send(s.startChar);
      asked = true;
      continue;
    }
    if (header.value == kNak || header.value == kCrcStart) continue;  // our own, echoed
    const xmodem::BlockParser::Event start = StartBlock(s, parser, header.value);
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
      if (PurgeLine(link) == Purge::Escape) return Outcome::Escape;
      asked = true;
      if (!AskRepeat(s)) return Outcome::LineLost;
      continue;
    }
    switch (ReceiveBlock(s, parser)) {
      case BlockOutcome::Good:
        if (!WriteBlock(s)) return Outcome::DiskFull;
        s.display.BlockReceived(s.blockSize, s.recordCount);
        ++s.blockNumber;
        ++s.recordCount;
        s.retryCount = 0;
        owed = !AnswerBlock(link);
        asked = false;
        break;
      case BlockOutcome::Repeat:
        if (owed || asked) {
          owed = !AnswerBlock(link);
          asked = false;
        }
        break;
      case BlockOutcome::Timeout:
        if (PurgeLine(link) == Purge::Escape) return Outcome::Escape;
        [[fallthrough]];
      case BlockOutcome::BadCheck:
        // A byte the line doubled leaves the block's last byte behind: the
        // line is let go quiet first, so that one NAK, not two, asks again
        // (a sender gives up after ten).
        if (link.Pending() && PurgeLine(link) == Purge::Escape) return Outcome::Escape;
        asked = true;
        if (!AskRepeat(s)) return Outcome::LineLost;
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
void ReceiveAborted(XmodemSession& s) {
  s.link.Send(kCan);
  internal::ShowAborted(s.app, internal::Direction::Receiving);
  (void)PurgeLine(s.link);
}

// The sender ended the run with CAN (shown as its abort); the rest of its
// cancel is dropped.
void SenderCancelled(XmodemSession& s) {
  internal::ShowAborted(s.app, internal::Direction::Sending);
  (void)PurgeLine(s.link);
}

// Names the next file in workFile; EndRun when the run ends without its
// closing text (the reason has been shown).
enum class NextName : std::uint8_t { Named, Finished, EndRun };

constexpr unsigned kBlockZeroTries = 30;

// Block 0 holds a name ended by a NUL, or, its first byte NUL, nothing (the
// end of the batch). One with no NUL at all is neither: a block damaged in
// a way its check did not catch, or not YMODEM's. Taken as the end, it
// would end the batch before the sender's files; it is asked for again.
bool BlockZeroReadable(std::span<const std::uint8_t> block) {
  return std::find(block.begin(), block.end(), 0) != block.end();
}

// YMODEM batch: block 0 names the next file and gives its length, or,
// empty, ends the batch. A name that cannot be taken is received into NUL:
// (the protocol has no way to skip a file).
NextName ReceiveBlockZero(XmodemSession& s) {
  core::App& app = s.app;
  xmodem::BlockParser parser;
  parser.AllowBlock8k(false);  // block 0 comes in 128 or 1,024 bytes
  internal::Link& link = s.link;
  std::uint8_t ask = s.startChar;  // NAK after a block 0 that could not be read
  for (unsigned tries = 0; tries < kBlockZeroTries; ++tries) {
    link.Send(ask);
    ask = s.startChar;
    const internal::LineByte header = link.Receive(kHeaderWaitMs);
    if (header.Escaped()) {
      ReceiveAborted(s);
      return NextName::EndRun;
    }
    if (!header.ok()) {
      if (link.LineLost()) return NextName::EndRun;
      continue;
    }
    const xmodem::BlockParser::Event start = StartBlock(s, parser, header.value);
    if (start == xmodem::BlockParser::Event::Cancel) {
      SenderCancelled(s);
      return NextName::EndRun;
    }
    if (start == xmodem::BlockParser::Event::EndOfFile) {
      link.Send(kAck);  // the last file's end again: our ACK was lost
      continue;
    }
    if (start == xmodem::BlockParser::Event::Noise) {
      if (PurgeLine(link) == Purge::Escape) {
        ReceiveAborted(s);
        return NextName::EndRun;
      }
      continue;
    }
    s.blockNumber = 0;
    const BlockOutcome block = ReceiveBlock(s, parser);
    if (block == BlockOutcome::Escape) {
      ReceiveAborted(s);
      return NextName::EndRun;
    }
    if (block != BlockOutcome::Good) {
      if (block == BlockOutcome::Timeout && PurgeLine(link) == Purge::Escape) {
        ReceiveAborted(s);
        return NextName::EndRun;
      }
      continue;
    }
    const std::span<const std::uint8_t> data(s.blockBuffer.data(), s.blockSize);
    if (!BlockZeroReadable(data)) {
      ask = kNak;
      continue;
    }
    link.Send(kAck);
    const std::optional<FileInfo> info = ParseFileInfo(data);
    if (!info) return NextName::Finished;
    s.fileLength = info->length;
    s.fileModified = info->modified;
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
  ReceiveAborted(s);
  return NextName::EndRun;
}

NextName TakeName(XmodemSession& s, core::RemoteModeScope& remote) {
  core::App& app = s.app;
  if (s.state.batchMode && s.ymodem) {
    remote.Set(false);
    return ReceiveBlockZero(s);
  }
  if (s.state.batchMode) {
    remote.Set(false);
    switch (ReceiveFileName(s)) {
      case NameOutcome::Named:
        return NextName::Named;
      case NameOutcome::EndOfBatch:
        return NextName::Finished;
      case NameOutcome::Cancelled:
        SenderCancelled(s);
        return NextName::EndRun;
      case NameOutcome::Escape:
      case NameOutcome::Failed:
        // No end mark came: the batch did not go through (a sender of
        // another protocol, a lost line, ESC).
        ReceiveAborted(s);
        return NextName::EndRun;
    }
  }
  if (!internal::AskTransferName(app)) return NextName::EndRun;
  app.workFile.fcb = platform::dos::ExtendedFcb{};
  if (!files::FileParseName(s.state.transferNameLine.View(), 0, app.workFile).ok) {
    core::PrintText(app, core::kFilenameErrorLine);
    return NextName::EndRun;
  }
  return NextName::Named;
}

// The file whose data are through (the sender's EOT taken): closed to the
// length the sender said, or, when less came than that, kept as it came and
// reported incomplete (the run goes on). DiskFull when the close found no
// room (the run ends, its abort text shown).
Outcome FinishFile(XmodemSession& s) {
  core::App& app = s.app;
  s.display.EndFile();
  if (s.fileLength && s.bytesTaken < *s.fileLength) {
    // The sender ended early (its file shrank, or it gave up without a
    // CAN): what came stays, under the rule of a file cut short.
    files::FileCloseAbandoned(app, app.workFile, s.bytesTaken);
    internal::ShowFileIncomplete(app);
    s.link.Send(kAck);
    return Outcome::Incomplete;
  }
  // Reported only once the file is whole on the disk; a YMODEM batch said
  // the length, and the padding of the last block goes, and the sender's
  // time when it said one.
  StampReceivedFile(app, app.workFile, s.fileModified);
  if (!CloseReceived(app, s.fileLength)) {
    ReceiveAborted(s);
    return Outcome::DiskFull;
  }
  internal::ShowFileDone(app, internal::Direction::Receiving);
  s.link.Send(kAck);
  return Outcome::Done;
}

// Receives the files of the run; false when it ended without the closing
// "All Files Received": early, or with a file that came incomplete.
bool ReceiveFiles(XmodemSession& s, core::RemoteModeScope& remote) {
  core::App& app = s.app;
  unsigned received = 0;
  bool allWhole = true;
  for (;;) {
    s.fileLength.reset();
    s.fileModified.reset();
    const NextName next = TakeName(s, remote);
    if (next == NextName::EndRun) return false;
    // A YMODEM batch that brought nothing did not receive "all files".
    if (next == NextName::Finished) return allWhole && (!s.ymodem || received > 0);

    remote.Set(false);
    core::PrintText(app, internal::kNowReceiving);
    files::FilePrintName(app, app.workFile);
    if (s.useCrc) core::PrintText(app, internal::kUsingCrc);
    core::NewLine(app);
    if (!CreateWithConflictRule(app, app.workFile, app.workBuffer, files::FileMode::Binary)) {
      // A name the drive refuses (all blanks, or one a host file that DOS
      // cannot see already holds): the run ends, the program goes on.
      core::PrintText(app, core::kFilenameErrorLine);
      ReceiveAborted(s);
      return false;
    }
    s.display.StartFile(PlainFileName(app.workFile), s.fileLength);

    s.blockNumber = 1;
    s.recordCount = 1;
    s.timeoutCount = 0;
    s.retryCount = 0;
    s.bytesTaken = 0;
    s.link.Send(s.startChar);
    const Outcome end = ReceiveBlocks(s);
    switch (end) {
      case Outcome::Done: {
        const Outcome file = FinishFile(s);
        if (file == Outcome::DiskFull) return false;
        if (file == Outcome::Done) ++received;
        allWhole = allWhole && file == Outcome::Done;
        break;
      }
      case Outcome::Errors:
        s.display.DropFile();
        files::FileCloseAbandoned(app, app.workFile);
        internal::ShowReason(app, Outcome::Errors, {});
        ReceiveAborted(s);
        return false;
      case Outcome::Escape:
      case Outcome::ProtocolError:
        s.display.DropFile();
        files::FileCloseAbandoned(app, app.workFile);  // what arrived is kept, a replacement goes
        ReceiveAborted(s);
        return false;
      case Outcome::DiskFull:
        s.display.DropFile();
        ReceiveAborted(s);
        return false;
      case Outcome::CancelledByPeer:
        // Only part of the file came: it is kept, but never reported as
        // received, and the run ends as the sender's has.
        s.display.DropFile();
        files::FileCloseAbandoned(app, app.workFile);
        SenderCancelled(s);
        return false;
      case Outcome::LineLost:
        s.display.DropFile();
        files::FileCloseAbandoned(app, app.workFile);
        // YMODEM says how its run ended, a lost line too.
        if (s.ymodem) {
          internal::ShowReason(app, Outcome::LineLost, {});
          internal::ShowAborted(app, internal::Direction::Receiving);
        }
        return false;
      default:
        assert(false && "ReceiveBlocks ends no other way");
        return false;
    }
    if (!s.state.batchMode) return allWhole;
  }
}

}  // namespace

void XmodemReceive(core::App& app, XmodemVariant variant) {
  // The name is asked in remote mode when the caller's RECV started the
  // run; the run itself is local, and remote mode comes back as it was.
  core::RemoteModeScope remote(app, app.state.remoteMode);
  XmodemSession s(app, variant);
  // YMODEM asks for CRC whatever the option says.
  if (app.params.crcOption != 0 || s.ymodem) {
    s.startChar = kCrcStart;
    s.useCrc = true;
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
  if (ReceiveFiles(s, remote)) internal::ShowRunDone(app, internal::Direction::Receiving);
}

}  // namespace xfer
