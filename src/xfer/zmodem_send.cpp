// The sending side of ZMODEM: ZRQINIT until the receiver's ZRINIT, then for
// each file of the list ZFILE, the data streamed from where the receiver
// asks (ZRPOS) under a window of acknowledged subpackets, ZEOF; ZFIN and
// "OO" end the batch.
#include <algorithm>
#include <optional>
#include <vector>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "serial/serial.h"
#include "xfer/file_info.h"
#include "xfer/file_list.h"
#include "xfer/internal/ending.h"
#include "xfer/internal/name_prompt.h"
#include "xfer/internal/texts.h"
#include "xfer/internal/zmodem_link.h"
#include "xfer/progress.h"
#include "xfer/received_name.h"
#include "xfer/transfer_state.h"
#include "xfer/xmodem.h"
#include "xfer/zmodem.h"

namespace xfer {
namespace {

using internal::ZmodemLink;
using Got = ZmodemLink::Got;
using zmodem::Frame;
using zmodem::Header;

constexpr std::uint16_t kWaitMs = 10000;
// A full window waits for a ZACK a few of the receiver's round trips, as
// measured from a ZCRCQ to its ZACK, within these bounds, before sending
// again from the last place acknowledged (the ZACK, or the receiver's
// ZRPOS, was lost).
constexpr std::uint64_t kAckWaitLeastMs = 30;
constexpr std::uint64_t kAckWaitMostMs = 3000;
constexpr std::uint64_t kFirstAckMs = 500;  // the guess before one is measured
// A ZEOF's ZRINIT comes once the receiver has closed the file.
constexpr std::uint64_t kEofWaitLeastMs = 300;
// No ZACK nor ZRPOS for this long while the window is full or the ZEOF
// waits: the receiver is gone.
constexpr std::uint64_t kStalledMs = 30000;
constexpr std::uint16_t kStartWaitMs = 5000;
constexpr unsigned kStartTries = 12;
constexpr unsigned kTries = 10;
constexpr unsigned kFinTries = 5;
// ZRPOS at no later place than the one before, this many times in a row:
// the line cannot carry the file.
constexpr unsigned kRposWithoutProgress = 20;
constexpr std::size_t kLargestBlock = 1024;
constexpr std::size_t kSmallestBlock = 64;
// Subpackets in a row without a ZRPOS before the size doubles again.
constexpr unsigned kGoodToGrow = 32;
// Unacknowledged data allowed, in subpackets: it bounds what a damaged
// subpacket makes us send again, and the sender's lead on a slow line. A
// ZACK is asked for every quarter of it. On a line that loses nothing (a
// pty, a network) the round trip of the ZACK, not the line, would set the
// pace of so short a window: there it is four times as long while the
// subpackets are whole ones, that is while no damage came lately.
constexpr std::size_t kWindowBlocks = 16;
constexpr std::size_t kReliableWindowBlocks = 64;
// Where ZACKs come back this soon, the receiver drains the window faster than
// the scheduler wakes the sender: a window this long keeps it fed.
constexpr std::size_t kQuickWindowBlocks = 256;
constexpr std::uint64_t kQuickAckMs = 20;


struct Session {
  core::App& app;
  ZmodemLink link;
  std::size_t receiverBuffer = 0;  // 0: the receiver takes a stream
  bool lossless = false;            // the line loses nothing (Line::Reliable)
  bool aborted = false;
};

// The window, in subpackets of the size now sent; lastAckMs is the latest
// ZCRCQ's round trip, when one was measured.
std::size_t WindowBlocks(const Session& s, std::size_t blockSize, std::optional<std::uint64_t> lastAckMs) {
  if (!s.lossless || blockSize != kLargestBlock) return kWindowBlocks;
  return lastAckMs && *lastAckMs <= kQuickAckMs ? kQuickWindowBlocks : kReliableWindowBlocks;
}

void Abort(Session& s, Outcome reason) {
  internal::ShowZmodemAbort(s.app, s.link, reason, internal::kCancelledByRemote);
  internal::ShowAborted(s.app, internal::Direction::Sending);
  s.aborted = true;
}

// The CRC-32 of the file's first `count` bytes (0: all), for a receiver
// that asks with ZCRC whether its copy is ours.
std::uint32_t FileCrc(core::App& app, std::uint32_t length, std::uint32_t count) {
  const std::uint32_t n = count == 0 || count > length ? length : count;
  files::FileSeekRead(app, app.workFile, 0);
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::optional<std::uint8_t> b = files::FileReadByte(app, app.workFile);
    if (!b) break;
    crc = zmodem::Crc32Update(crc, *b);
  }
  return ~crc;
}

// The data from `position` to the end and the ZEOF, again from wherever the
// receiver asks, until it answers the ZEOF with ZRINIT.
Outcome SendData(Session& s, std::uint32_t position, std::uint32_t length) {
  core::App& app = s.app;
  ProgressLine progress(app, SentFileName(app, app.workFile), length, position);
  std::vector<std::uint8_t> block;
  block.reserve(kLargestBlock);
  std::size_t blockSize = kLargestBlock;
  unsigned goodBlocks = 0;
  unsigned rposStuck = 0;
  std::uint32_t lastRpos = position;
  std::uint32_t acked = position;
  std::uint64_t heardAt = s.link.NowMs();  // the receiver's last ZACK or ZRPOS
  // The last ZCRCQ not yet answered, and how long its answers take.
  std::optional<std::uint32_t> askedPosition;
  std::uint64_t askedAt = 0;
  internal::RoundTrip ackTime(kFirstAckMs);
  std::optional<std::uint64_t> lastAckMs;  // the latest ZCRCQ's round trip
  bool restart = true;
  bool askedWhere = false;  // a full window's wait ran out, and an empty ZCRCQ went
  std::optional<std::uint32_t> freshStart;  // a ZDATA sent here, and no subpacket after it yet
  auto fail = [&](Outcome reason) {
    files::FileReleaseInput(app, app.workFile);
    Abort(s, reason);
    return reason;
  };
  // A header from the receiver while sending; nullopt: go on.
  auto onHeader = [&](const Header& h) -> std::optional<Outcome> {
    switch (h.type) {
      case Frame::Rpos: {
        const std::uint32_t to = std::min(h.Position(), length);
        // A second ZRPOS for the place just gone back to, before any data
        // went after its ZDATA, asked for what is already on its way: a
        // ZDATA sent again would be damage in the receiver's stream and
        // bring another ZRPOS, and so on.
        if (freshStart && to == *freshStart) {
          heardAt = s.link.NowMs();
          return std::nullopt;
        }
        rposStuck = to <= lastRpos ? rposStuck + 1 : 0;
        if (rposStuck >= kRposWithoutProgress) return fail(Outcome::Errors);
        lastRpos = to;
        heardAt = s.link.NowMs();
        askedPosition.reset();
        askedWhere = false;
        position = to;
        acked = to;
        blockSize = std::max(blockSize / 2, kSmallestBlock);
        goodBlocks = 0;
        restart = true;
        return std::nullopt;
      }
      case Frame::Ack:
        acked = std::clamp(h.Position(), acked, position);
        heardAt = s.link.NowMs();
        askedWhere = false;
        if (askedPosition && h.Position() >= *askedPosition) {
          if (h.Position() == *askedPosition) {
            lastAckMs = heardAt - askedAt;
            ackTime.Heard(*lastAckMs);
          }
          askedPosition.reset();
        }
        return std::nullopt;
      case Frame::Skip:
        files::FileReleaseInput(app, app.workFile);
        core::NewLine(app);
        core::PrintText(app, internal::kSkippedByReceiver);
        return Outcome::Skipped;
      case Frame::Fin:
      case Frame::Abort:
        return fail(Outcome::CancelledByPeer);
      default:
        return std::nullopt;
    }
  };
  const std::size_t limit = s.receiverBuffer;
  for (;;) {
  for (;;) {
    if (restart) {
      restart = false;
      files::FileSeekRead(app, app.workFile, position);
      if (position < length) {
        s.link.SendBinary(Header::WithPosition(Frame::Data, position));
        freshStart = position;
      }
    }
    // What the receiver said meanwhile, without waiting for it.
    for (Got got = s.link.Poll(); got != Got::Timeout; got = s.link.Poll()) {
      if (const std::optional<Outcome> reason = internal::EndOf(got)) return fail(*reason);
      if (got != Got::Header) continue;
      if (const std::optional<Outcome> end = onHeader(s.link.header())) return *end;
    }
    if (restart) continue;
    if (s.link.EscapeTyped()) return fail(Outcome::Escape);
    if (position >= length) break;
    const std::size_t windowBlocks = WindowBlocks(s, blockSize, lastAckMs);
    std::size_t window = windowBlocks * blockSize;
    if (limit != 0) window = std::min(window, limit);
    if (position - acked >= window) {
      const Got got = s.link.Next(ackTime.WaitMs(3, kAckWaitLeastMs, kAckWaitMostMs));
      if (const std::optional<Outcome> reason = internal::EndOf(got)) return fail(*reason);
      if (got == Got::Timeout) {
        if (s.link.NowMs() - heardAt >= kStalledMs) return fail(Outcome::Timeout);
        if (!askedWhere) {
          // First an empty ZCRCQ: a receiver that is only behind (a loaded
          // machine) or whose ZACK was lost answers it, and nothing goes
          // twice. One that lost data hunts for a header and does not: at
          // the next time-out the data goes again from the last place it
          // took.
          s.link.SendSubpacket({}, zmodem::kZcrcq);
          askedPosition = position;
          askedAt = s.link.NowMs();
          askedWhere = true;
        } else {
          askedPosition.reset();
          askedWhere = false;
          position = acked;
          restart = true;
        }
      } else if (got == Got::Header) {
        if (const std::optional<Outcome> end = onHeader(s.link.header())) return *end;
      }
      continue;
    }
    const std::size_t n = std::min<std::size_t>(blockSize, length - position);
    block.resize(n);
    const std::size_t got = files::FileReadBytes(app, app.workFile, block);
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(got), block.end(), 0);
    const bool last = position + n == length;
    ++goodBlocks;
    std::uint8_t end = zmodem::kZcrcg;
    if (last) {
      end = zmodem::kZcrce;
    } else if (goodBlocks % (windowBlocks / 4) == 0) {
      end = zmodem::kZcrcq;
    }
    s.link.SendSubpacket(block, end);
    freshStart.reset();
    position += static_cast<std::uint32_t>(n);
    if (end == zmodem::kZcrcq && !askedPosition) {
      askedPosition = position;
      askedAt = s.link.NowMs();
    }
    progress.Update(position);
    if (goodBlocks >= kGoodToGrow && blockSize < kLargestBlock) {
      blockSize *= 2;
      goodBlocks = 0;
    }
  }
  // The end: ZEOF until ZRINIT says the file is taken. A receiver that
  // lost our data (its ZRPOS was damaged) ignores a ZEOF beyond its place
  // and says nothing, so the data goes again from the last place it took.
  while (!restart) {
    s.link.SendBinary(Header::WithPosition(Frame::Eof, length));
    for (;;) {
      if (s.link.NowMs() - heardAt >= kStalledMs) return fail(Outcome::Timeout);
      const Got got = s.link.Next(ackTime.WaitMs(4, kEofWaitLeastMs, kAckWaitMostMs));
      if (const std::optional<Outcome> reason = internal::EndOf(got)) return fail(*reason);
      if (got == Got::Timeout || got == Got::BadFrame) {
        if (acked < length) {
          position = acked;
          restart = true;
        }
        break;
      }
      if (got != Got::Header) continue;
      const Header h = s.link.header();
      if (h.type == Frame::Rinit) {
        files::FileReleaseInput(app, app.workFile);
        progress.Finish(length);
        internal::ShowFileDone(app, internal::Direction::Sending);
        return Outcome::Done;
      }
      if (h.type == Frame::Ack) continue;
      if (const std::optional<Outcome> end = onHeader(h)) return *end;
      if (restart) break;
    }
  }
  }
}

Outcome SendFile(Session& s, const files::FileListEntry& entry, std::uint32_t filesLeft) {
  core::App& app = s.app;
  files::NameFromEntry(app.workFile, entry);
  // The file is read 16 KiB at a time.
  if (files::FileOpenRead(app, app.workFile, Transfer(app).streamBuffer, files::FileMode::Binary) != 0) {
    core::PrintText(app, core::kNoSuchFile);
    return Outcome::Skipped;
  }
  const std::uint32_t length = app.workFile.fcb.fcb.fileSize.Get();
  const std::uint32_t modified = DosTimeToUnix(app.workFile.fcb.fcb.date.Get(), app.workFile.fcb.fcb.time.Get());
  core::PrintText(app, internal::kNowSending);
  files::FilePrintName(app, app.workFile);
  core::NewLine(app);
  const std::vector<std::uint8_t> info = FormatFileInfo(SentFileName(app, app.workFile), length, modified, filesLeft);
  auto fail = [&](Outcome reason) {
    files::FileReleaseInput(app, app.workFile);
    Abort(s, reason);
    return reason;
  };
  unsigned initsSeen = 0;
  for (unsigned tries = 0; tries < kTries; ++tries) {
    initsSeen = 0;
    s.link.SendBinary(Header::WithFlags(Frame::File, zmodem::kConvertBinary));
    s.link.SendSubpacket(info, zmodem::kZcrcw);
    for (bool again = false; !again;) {
      const Got got = s.link.Next(kWaitMs);
      if (const std::optional<Outcome> reason = internal::EndOf(got)) return fail(*reason);
      if (got != Got::Header) break;  // a time-out or damage: offer it again
      const Header h = s.link.header();
      switch (h.type) {
        case Frame::Rpos:
          return SendData(s, std::min(h.Position(), length), length);
        case Frame::Skip:
          files::FileReleaseInput(app, app.workFile);
          core::PrintText(app, internal::kSkippedByReceiver);
          return Outcome::Skipped;
        case Frame::Crc:
          s.link.SendHex(Header::WithPosition(Frame::Crc, FileCrc(app, length, h.Position())));
          break;
        case Frame::Fin:
        case Frame::Abort:
          return fail(Outcome::CancelledByPeer);
        case Frame::Ack:
          break;  // an answer to something before; wait on
        case Frame::Rinit:
          // The first may answer the last file's ZEOF sent twice; a second
          // says the offer did not arrive.
          again = ++initsSeen >= 2;
          break;
        default:
          again = true;  // ZNAK: the offer did not arrive
          break;
      }
    }
  }
  return fail(Outcome::Timeout);
}

// Waits for the receiver's ZRINIT; false when the session never starts.
bool StartSession(Session& s) {
  s.link.SendRaw("rz\r");
  for (unsigned tries = 0; tries < kStartTries; ++tries) {
    s.link.SendHex(Header{});
    for (;;) {
      const Got got = s.link.Next(kStartWaitMs);
      if (const std::optional<Outcome> reason = internal::EndOf(got)) {
        Abort(s, *reason);
        return false;
      }
      if (got != Got::Header) break;
      const Header h = s.link.header();
      if (h.type == Frame::Rinit) {
        const std::uint8_t flags = h.Zf0();
        s.link.UseCheck((flags & zmodem::kCanFcs32) != 0 ? zmodem::Check::Crc32 : zmodem::Check::Crc16);
        s.link.encoder().SetEscapeControls((flags & zmodem::kEscapeControls) != 0);
        s.receiverBuffer = static_cast<std::size_t>(h.bytes[0] | h.bytes[1] << 8);
        return true;
      }
      if (h.type == Frame::Challenge) s.link.SendHex(Header{Frame::Ack, h.bytes});
    }
  }
  core::PrintText(s.app, internal::kTimeout);
  internal::ShowAborted(s.app, internal::Direction::Sending);
  s.aborted = true;
  return false;
}

void EndSession(Session& s) {
  for (unsigned tries = 0; tries < kFinTries; ++tries) {
    s.link.SendHex(Header{Frame::Fin, {}});
    Got got = s.link.Next(kStartWaitMs);
    // Another header (the ZRINIT for a ZEOF that went twice) is waited past,
    // not answered with a second ZFIN: the receiver clears its input before
    // it sends its own ZFIN, and a second one of ours that crossed it would
    // have it clear the "OO" away as well.
    for (unsigned others = 0; got == Got::Header && s.link.header().type != Frame::Fin && others < kTries; ++others) {
      got = s.link.Next(kStartWaitMs);
    }
    if (got == Got::Header && s.link.header().type == Frame::Fin) break;
    if (got == Got::Escape || got == Got::LineLost || got == Got::Cancel) break;
  }
  s.link.SendRaw("OO");
}

}  // namespace

void ZmodemSend(core::App& app) {
  TransferState& t = Transfer(app);
  core::RemoteModeScope remote(app, app.state.remoteMode);
  if (!internal::AskTransferName(app)) return;
  LineSet8N1(app);
  struct Restore {
    core::App& app;
    ~Restore() { LineRestore(app); }
  };
  const Restore restore{app};
  const std::size_t count = internal::BuildSendList(app);
  if (count == 0) return;
  remote.Set(false);
  Session s{app, ZmodemLink(app)};
  s.lossless = app.machine.line().Reliable();
  if (!StartSession(s)) return;
  for (std::size_t i = 0; i < count && !s.aborted; ++i) {
    (void)SendFile(s, t.sendList[i], static_cast<std::uint32_t>(count - i));
  }
  if (s.aborted) return;
  EndSession(s);
  internal::ShowRunDone(app, internal::Direction::Sending);
}

namespace {

constexpr std::string_view kAutoReceive = "\r\n{ZMODEM} download started by the remote\r\n";
constexpr std::string_view kAutoSend = "\r\n{ZMODEM} the remote is ready to receive\r\n";
constexpr std::string_view kResumingLink = "\aResuming Link\r\n";
// After an auto-started session, how long its peer's late headers are not
// taken for a new start: typing the next sz or rz takes longer.
constexpr platform::LoopCount kAfterSessionQuiet = platform::Seconds(2);

}  // namespace

void RunZmodemAutoStart(core::App& app, zmodem::AutoStart start) {
  TransferState& t = Transfer(app);
  core::RemoteModeScope remote(app, false);
  remote.Set(false);
  if (start == zmodem::AutoStart::Receive) {
    core::PrintText(app, kAutoReceive);
    const AutoStartedReceive autoStarted(app);
    ZmodemReceive(app);
  } else {
    core::PrintText(app, kAutoSend);
    t.transferNameLine.count = 0;
    if (internal::AskTransferName(app)) {
      ZmodemSend(app);
    } else {
      // Nothing to send: the waiting receiver is told to stop.
      ZmodemLink link(app);
      link.SendCancel();
    }
  }
  core::PrintText(app, kResumingLink);
  app.state.autoStartQuietUntil = app.clock().Now() + kAfterSessionQuiet.iterations;
}

void SetZmodemAutoStart(core::App& app, bool on) { app.state.zmodemAutoStart = on; }
bool ZmodemAutoStartOn(core::App& app) { return app.state.zmodemAutoStart; }

}  // namespace xfer
