// The receiving side of ZMODEM: ZRINIT, then for each ZFILE the name-conflict
// rule, ZRPOS at the place to start (0, or the end of a file resumed),
// subpackets written as they come, ZRPOS again after any damage, ZEOF; ZFIN
// ends the batch.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "core/console.h"
#include "files/file_layer.h"
#include "serial/serial.h"
#include "xfer/conflict.h"
#include "xfer/file_info.h"
#include "xfer/internal/zmodem_link.h"
#include "xfer/internal/zmodem_texts.h"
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

enum class FileEnd : std::uint8_t { Received, Skipped, Aborted };
// Why a receive ended early, for its message.
using Reason = internal::ZmodemAbort;

struct Session {
  core::App& app;
  ZmodemLink link;
  unsigned received = 0;
  bool ended = false;  // the run reached its end, a good one or an abort
};

// A file written by the stream goes to the disk 16 KiB at a time.
std::span<std::uint8_t> StreamBuffer(core::App& app) { return Transfer(app).streamBuffer; }

void SendInit(Session& s) { s.link.SendHex(Header::WithFlags(Frame::Rinit, kReceiverFlags)); }

void Abort(Session& s, Reason reason) {
  internal::ShowZmodemAbort(s.app, s.link, reason, internal::kSendAborted);
  core::NewLine(s.app);
  core::PrintText(s.app, internal::kReceiveAborted);
  s.ended = true;
}

std::optional<Reason> ReasonFor(Got got) {
  switch (got) {
    case Got::Escape:
      return Reason::Escape;
    case Got::LineLost:
      return Reason::LineLost;
    case Got::Cancel:
      return Reason::Cancelled;
    default:
      return std::nullopt;
  }
}

// The data of one file, from `position` on, until its ZEOF.
FileEnd ReceiveData(Session& s, std::uint32_t position, const FileInfo& info) {
  const std::optional<std::uint32_t> length = info.length;
  core::App& app = s.app;
  ProgressLine progress(app, PlainFileName(app.workFile), length, position);
  unsigned errors = 0;
  bool inData = false;  // a ZDATA at our position began the subpackets now coming
  std::uint64_t progressAt = s.link.NowMs();
  std::uint64_t askedAt = progressAt;
  internal::RoundTrip reply(kFirstReplyMs);  // from our ZRPOS to its ZDATA
  auto end = [&](Reason reason) {
    files::FileCloseAbandoned(app, app.workFile, position);  // what arrived is kept, a replacement goes
    Abort(s, reason);
    return FileEnd::Aborted;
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
    if (const std::optional<Reason> reason = ReasonFor(got)) return end(*reason);
    if (got == Got::Timeout) {
      if (s.link.NowMs() - progressAt >= kStalledMs) return end(Reason::Timeout);
      askAgain();
      continue;
    }
    if (got == Got::BadFrame) {
      if (++errors >= kErrorTries) return end(Reason::Errors);
      askAgain();
      continue;
    }
    if (got == Got::Subpacket) {
      if (!inData) continue;  // the rest of a frame we asked to have again
      errors = 0;
      progressAt = s.link.NowMs();
      if (!files::FileWriteBytes(app, app.workFile, s.link.data())) {
        core::PrintText(app, internal::kDiskFull);
        return end(Reason::Escape);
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
      if (s.link.EscapeTyped()) return end(Reason::Escape);
      continue;
    }
    const Header& h = s.link.header();
    switch (h.type) {
      case Frame::Data:
        if (h.Position() == position) {
          if (!inData) reply.Heard(s.link.NowMs() - askedAt);
          inData = true;
        } else {
          if (++errors >= kErrorTries) return end(Reason::Errors);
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
        files::FileCloseWriteExact(app, app.workFile, position);
        progress.Finish(position);
        core::PrintText(app, internal::kFileReceived);
        return FileEnd::Received;
      case Frame::Fin:
      case Frame::Abort:
        return end(Reason::Cancelled);
      default:
        // A ZFILE again (our ZRPOS was lost), ZNAK and the like.
        askAgain();
        break;
    }
  }
}

// One ZFILE: its name and the conflict rule decide whether and where the
// data is taken.
FileEnd ReceiveFile(Session& s, std::uint8_t conversion, std::span<const std::uint8_t> infoBytes) {
  core::App& app = s.app;
  const std::optional<FileInfo> info = ParseFileInfo(infoBytes);
  if (!info || !NameReceivedFile(info->name, app.workFile)) {
    core::PrintText(app, internal::kFilenameRefused);
    for (const char c : info ? info->name.substr(0, 64) : std::string()) {
      core::PutChar(app, static_cast<std::uint8_t>(c) < ' ' ? '?' : static_cast<std::uint8_t>(c));
    }
    core::NewLine(app);
    core::PrintText(app, internal::kFileSkipped);
    s.link.SendHex(Header{Frame::Skip, {}});
    return FileEnd::Skipped;
  }
  core::PrintText(app, internal::kNowReceiving);
  files::FilePrintName(app, app.workFile);
  core::NewLine(app);
  const Resumable resumable = conversion == zmodem::kConvertResume ? Resumable::Asked : Resumable::Yes;
  const ConflictOutcome outcome = ApplyConflictRule(app, app.workFile, resumable);
  if (outcome == ConflictOutcome::Discard) {
    core::PrintText(app, internal::kFileSkipped);
    s.link.SendHex(Header{Frame::Skip, {}});
    return FileEnd::Skipped;
  }
  std::uint32_t position = 0;
  if (outcome == ConflictOutcome::Resume) {
    files::FileRecord probe = app.workFile;
    const std::optional<std::uint32_t> have = files::FileOpenAppend(app, app.workFile, StreamBuffer(app));
    if (have && info->length && *have >= *info->length) {
      // Nothing is missing (or ours is longer: not the same file).
      files::FileCloseWriteExact(app, app.workFile, *have);
      core::PrintText(app, internal::kNothingToResume);
      core::PrintText(app, internal::kFileSkipped);
      s.link.SendHex(Header{Frame::Skip, {}});
      return FileEnd::Skipped;
    }
    if (have) {
      position = *have;
    } else {
      app.workFile = probe;
      files::FileCreate(app, app.workFile, StreamBuffer(app), files::FileMode::Binary);
    }
  } else {
    files::FileCreate(app, app.workFile, StreamBuffer(app), files::FileMode::Binary);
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
    if (const std::optional<Reason> reason = ReasonFor(got)) {
      Abort(s, *reason);
      return false;
    }
    if (got == Got::Timeout) {
      if (++timeouts >= kInitTries) {
        Abort(s, Reason::Timeout);
        return false;
      }
      SendInit(s);
      continue;
    }
    if (got == Got::BadFrame || got == Got::Subpacket) {
      if (++errors >= kErrorTries) {
        Abort(s, Reason::Errors);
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
            Abort(s, Reason::Errors);
            return false;
          }
          s.link.SendHex(Header{Frame::Nak, {}});
          break;
        }
        errors = 0;
        const std::vector<std::uint8_t> bytes(s.link.data().begin(), s.link.data().end());
        const FileEnd end = ReceiveFile(s, h.Zf0(), bytes);
        if (end == FileEnd::Aborted) return false;
        if (end == FileEnd::Received) ++s.received;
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
  // However the receive ends, the line comes back, and a sender left
  // without an end (a full disk ends the program from the file layer) is
  // told to stop.
  struct Restore {
    Session& s;
    ~Restore() {
      if (!s.ended && std::uncaught_exceptions() > 0) s.link.SendCancel();
      LineRestore(s.app);
    }
  };
  const Restore restore{s};
  remote.Set(false);
  if (ReceiveBatch(s) && s.received > 0) core::PrintText(app, internal::kAllFilesReceived);
}

}  // namespace xfer
