// The receiving side of ZMODEM: ZRINIT, then for each ZFILE the name-conflict
// rule, ZRPOS at the place to start (0, or the end of a file resumed),
// subpackets written as they come, ZRPOS again after any damage, ZEOF; ZFIN
// ends the batch.
#include <algorithm>
#include <optional>
#include <string>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "serial/serial.h"
#include "xfer/conflict.h"
#include "xfer/file_info.h"
#include "xfer/internal/ending.h"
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
// After a ZRPOS the sender's ZDATA is due within a round trip; a ZRPOS lost
// on a noisy line is asked again this soon, even while the rest of what the
// sender had sent before still flows in, rather than after a full wait.
constexpr std::uint16_t kReaskMs = 2000;
// A sender that goes quiet within a file is waiting for us (its ZCRCW's end,
// or the ZDATA after our ZRPOS, was lost): it is asked again after a few of
// its round trips, as measured from ZRPOS to ZDATA, within these bounds.
constexpr std::uint64_t kQuietLeastMs = 50;
constexpr std::uint64_t kQuietMostMs = 3000;
constexpr std::uint64_t kFirstReplyMs = 500;  // the guess before one is measured
// No progress for this long ends the file: the sender is gone or the line
// cannot carry it.
constexpr std::uint64_t kStalledMs = 30000;
constexpr std::uint16_t kNextFileQuietMs = 1000;
constexpr unsigned kInitTries = 10;   // ZRINIT sent before the sender is given up
constexpr unsigned kErrorTries = 20;  // damaged frames in a row without progress
constexpr std::uint16_t kOverAndOutMs = 1000;

// ZRINIT: full duplex, disk I/O while receiving, CRC-32; no buffer limit, so
// the sender streams.
constexpr std::uint8_t kReceiverFlags = zmodem::kCanFullDuplex | zmodem::kCanOverlapIo | zmodem::kCanFcs32;


struct Session {
  core::App& app;
  ZmodemLink link;
  unsigned received = 0;
  bool ended = false;  // the run reached its end, a good one or an abort
};

// A file written by the stream goes to the disk 16 KiB at a time.
std::span<std::uint8_t> StreamBuffer(core::App& app) { return Transfer(app).streamBuffer; }

void SendInit(Session& s) { s.link.SendHex(Header::WithFlags(Frame::Rinit, kReceiverFlags)); }

void Abort(Session& s, Outcome reason) {
  internal::ShowZmodemAbort(s.app, s.link, reason, internal::kSendAborted);
  core::NewLine(s.app);
  core::PrintText(s.app, internal::kReceiveAborted);
  s.ended = true;
}

// The data of one file, from `position` on, until its ZEOF.
Outcome ReceiveData(Session& s, std::uint32_t position, const FileInfo& info) {
  const std::optional<std::uint32_t> length = info.length;
  core::App& app = s.app;
  ProgressLine progress(app, PlainFileName(app.workFile), length, position);
  unsigned errors = 0;
  bool inData = false;  // a ZDATA at our position began the subpackets now coming
  std::uint64_t progressAt = s.link.NowMs();
  std::uint64_t askedAt = progressAt;
  internal::RoundTrip reply(kFirstReplyMs);  // from our ZRPOS to its ZDATA
  bool closed = false;  // by us, or by the file layer when it found the disk full
  const auto close = [&] {
    closed = true;
    return internal::WriteOrDiskFull([&] {
      files::FileCloseWriteExact(app, app.workFile, position);
      return true;
    });
  };
  auto end = [&](Outcome reason) {
    // What arrived is kept; a replacement goes and the old file stays.
    if (!closed) files::FileCloseAbandoned(app, app.workFile, position);
    closed = true;
    Abort(s, reason);
    return reason;
  };
  auto ask = [&] {
    s.link.SendHex(Header::WithPosition(Frame::Rpos, position));
    askedAt = s.link.NowMs();
  };
  auto askAgain = [&] {
    inData = false;
    s.link.Hunt();
    ask();
  };
  ask();
  for (;;) {
    const std::uint16_t quietMs = reply.WaitMs(3, kQuietLeastMs, kQuietMostMs);
    std::uint16_t waitMs = kWaitMs;
    if (!inData) {
      // Counted from the ZRPOS: what the sender sent before it still arrives
      // as frames we drop, and must not put the question off.
      const std::uint64_t since = s.link.NowMs() - askedAt;
      waitMs = static_cast<std::uint16_t>(since >= kReaskMs ? 1 : kReaskMs - since);
    }
    const Got got = s.link.Next(waitMs, quietMs);
    if (const std::optional<Outcome> reason = internal::EndOf(got)) return end(*reason);
    if (got == Got::Timeout) {
      if (s.link.NowMs() - progressAt >= kStalledMs) return end(Outcome::Timeout);
      askAgain();
      continue;
    }
    if (got == Got::BadFrame) {
      if (++errors >= kErrorTries) return end(Outcome::Errors);
      askAgain();
      continue;
    }
    if (got == Got::Subpacket) {
      if (!inData) continue;  // the rest of a frame we asked to have again
      errors = 0;
      progressAt = s.link.NowMs();
      bool thrown = true;  // the layer closes the file when it throws
      if (!internal::WriteOrDiskFull([&] {
            const bool written = files::FileWriteBytes(app, app.workFile, s.link.data());
            thrown = false;
            return written;
          })) {
        closed = thrown;
        return end(Outcome::DiskFull);
      }
      position += static_cast<std::uint32_t>(s.link.data().size());
      progress.Update(position);
      const std::uint8_t frameEnd = s.link.frameEnd();
      if (frameEnd == zmodem::kZcrcq) s.link.SendHex(Header::WithPosition(Frame::Ack, position));
      if (frameEnd == zmodem::kZcrcw) {
        // The sender stands still until this arrives: twice, so that one
        // damaged on the way costs nothing (a second ZACK is harmless).
        s.link.SendHex(Header::WithPosition(Frame::Ack, position));
        s.link.SendHex(Header::WithPosition(Frame::Ack, position));
      }
      if (frameEnd == zmodem::kZcrce || frameEnd == zmodem::kZcrcw) {
        inData = false;  // the next ZDATA, or the ZEOF, is due as a reply
        askedAt = progressAt;
      }
      if (s.link.EscapeTyped()) return end(Outcome::Escape);
      continue;
    }
    const Header& h = s.link.header();
    switch (h.type) {
      case Frame::Data:
        if (h.Position() == position) {
          if (!inData) reply.Heard(s.link.NowMs() - askedAt);
          inData = true;
        } else {
          if (++errors >= kErrorTries) return end(Outcome::Errors);
          askAgain();
        }
        break;
      case Frame::Eof:
        // An old one: the data we asked for comes first. One beyond us:
        // the sender went on to the end and waits, our ZRPOS was lost.
        if (h.Position() < position) break;
        if (h.Position() > position) {
          askAgain();
          break;
        }
        // A whole file takes the sender's time; a part keeps its own.
        StampReceivedFile(app, app.workFile, info.modified);
        if (!close()) return end(Outcome::DiskFull);
        progress.Finish(position);
        internal::ShowFileDone(app, internal::Direction::Receiving);
        return Outcome::Done;
      case Frame::Fin:
      case Frame::Abort:
        return end(Outcome::CancelledByPeer);
      default:
        // A ZFILE again (our ZRPOS was lost), ZNAK and the like.
        askAgain();
        break;
    }
  }
}

// One ZFILE: its name and the conflict rule decide whether and where the
// data is taken.
Outcome ReceiveFile(Session& s, std::uint8_t conversion, std::span<const std::uint8_t> infoBytes) {
  core::App& app = s.app;
  const std::optional<FileInfo> info = ParseFileInfo(infoBytes);
  if (!info || !NameReceivedFile(app, info->name, app.workFile)) {
    core::PrintText(app, core::kFilenameError);
    core::PutChar(app, ' ');
    for (const char c : info ? info->name.substr(0, 64) : std::string()) {
      core::PutChar(app, static_cast<std::uint8_t>(c) < ' ' ? '?' : static_cast<std::uint8_t>(c));
    }
    core::NewLine(app);
    core::PrintText(app, internal::kFileSkipped);
    s.link.SendHex(Header{Frame::Skip, {}});
    return Outcome::Skipped;
  }
  core::PrintText(app, internal::kNowReceiving);
  files::FilePrintName(app, app.workFile);
  core::NewLine(app);
  const Resumable resumable = conversion == zmodem::kConvertResume ? Resumable::Asked : Resumable::Yes;
  const ConflictOutcome outcome = ApplyConflictRule(app, app.workFile, resumable);
  if (outcome == ConflictOutcome::Discard) {
    core::PrintText(app, internal::kFileSkipped);
    s.link.SendHex(Header{Frame::Skip, {}});
    return Outcome::Skipped;
  }
  std::uint32_t position = 0;
  bool appending = false;
  if (outcome == ConflictOutcome::Resume) {
    files::FileRecord probe = app.workFile;
    const std::optional<std::uint32_t> have = files::FileOpenAppend(app, app.workFile, StreamBuffer(app));
    if (have && info->length && *have >= *info->length) {
      // Nothing is missing (or ours is longer: not the same file).
      files::FileCloseWriteExact(app, app.workFile, *have);
      core::PrintText(app, internal::kNothingToResume);
      core::PrintText(app, internal::kFileSkipped);
      s.link.SendHex(Header{Frame::Skip, {}});
      return Outcome::Skipped;
    }
    if (have) {
      position = *have;
    } else {
      app.workFile = probe;
    }
    appending = have.has_value();
  }
  if (!appending && !internal::WriteOrDiskFull([&] {
        files::FileCreate(app, app.workFile, StreamBuffer(app), files::FileMode::Binary);
        return true;
      })) {
    Abort(s, Outcome::DiskFull);  // no room in the directory
    return Outcome::DiskFull;
  }
  return ReceiveData(s, position, *info);
}

// The whole batch; false when it ended early.
bool ReceiveBatch(Session& s) {
  unsigned timeouts = 0;
  unsigned errors = 0;
  // Before the first file the sender may still be starting; after one it
  // answers our ZRINIT at once, and its silence means the ZRINIT was lost.
  std::uint16_t quietMs = 0;
  SendInit(s);
  for (;;) {
    const Got got = s.link.Next(kWaitMs, quietMs);
    if (const std::optional<Outcome> reason = internal::EndOf(got)) {
      Abort(s, *reason);
      return false;
    }
    if (got == Got::Timeout) {
      if (++timeouts >= kInitTries) {
        Abort(s, Outcome::Timeout);
        return false;
      }
      SendInit(s);
      continue;
    }
    if (got == Got::BadFrame || got == Got::Subpacket) {
      if (++errors >= kErrorTries) {
        Abort(s, Outcome::Errors);
        return false;
      }
      s.link.SendHex(Header{Frame::Nak, {}});
      continue;
    }
    timeouts = 0;
    const Header h = s.link.header();
    switch (h.type) {
      case Frame::Sinit: {
        const Got attention = s.link.Next(kWaitMs);
        if (attention != Got::Subpacket) {
          s.link.SendHex(Header{Frame::Nak, {}});
          break;
        }
        // The sender wants every control character escaped (sz -e).
        if ((h.Zf0() & zmodem::kEscapeControls) != 0) s.link.encoder().SetEscapeControls(true);
        s.link.SendHex(Header::WithPosition(Frame::Ack, 1));
        break;
      }
      case Frame::File: {
        const Got info = s.link.Next(kWaitMs);
        if (info != Got::Subpacket) {
          if (++errors >= kErrorTries) {
            Abort(s, Outcome::Errors);
            return false;
          }
          s.link.SendHex(Header{Frame::Nak, {}});
          break;
        }
        errors = 0;
        const std::vector<std::uint8_t> bytes(s.link.data().begin(), s.link.data().end());
        const Outcome end = ReceiveFile(s, h.Zf0(), bytes);
        if (EndsRun(end)) return false;
        if (end == Outcome::Done) ++s.received;
        timeouts = 0;
        quietMs = kNextFileQuietMs;
        SendInit(s);
        break;
      }
      case Frame::Fin: {
        s.link.SendHex(Header{Frame::Fin, {}});
        // "OO" closes the session; it may never come, and need not.
        for (int i = 0; i < 2; ++i) {
          if (!s.link.TakeRawByte(kOverAndOutMs)) break;
        }
        s.ended = true;
        return true;
      }
      case Frame::Freecnt:
        s.link.SendHex(Header::WithPosition(Frame::Ack, 0));
        break;
      case Frame::Command:
        // A peer's commands are never run here.
        s.link.Hunt();
        s.link.SendHex(Header::WithPosition(Frame::Compl, 1));
        break;
      default:
        SendInit(s);
        break;
    }
  }
}

}  // namespace

void ZmodemReceive(core::App& app) {
  core::RemoteModeScope remote(app, app.state.remoteMode);
  LineSet8N1(app);
  Session s{app, ZmodemLink(app)};
  // However the receive ends, the line comes back.
  struct Restore {
    core::App& app;
    ~Restore() { LineRestore(app); }
  };
  const Restore restore{app};
  remote.Set(false);
  if (ReceiveBatch(s) && s.received > 0) internal::ShowRunDone(app, internal::Direction::Receiving);
}

}  // namespace xfer
