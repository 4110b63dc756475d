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
// The sender's "OO" answers our ZFIN within a round trip or two; it may
// also be lost as the sender exits, so the wait for it is short.
constexpr std::uint64_t kOverAndOutLeastMs = 10;
constexpr std::uint64_t kOverAndOutMostMs = 1000;

// ZRINIT: full duplex, disk I/O while receiving, CRC-32; no buffer limit, so
// the sender streams.
constexpr std::uint8_t kReceiverFlags = zmodem::kCanFullDuplex | zmodem::kCanOverlapIo | zmodem::kCanFcs32;

// A file written by the stream goes to the disk 16 KiB at a time.
std::span<std::uint8_t> StreamBuffer(core::App& app) { return Transfer(app).streamBuffer; }

// After a cancel the sender's stream still comes for a while (what its
// pipes and the line held): it is thrown away until the line is this quiet.
constexpr std::uint16_t kQuietAfterCancelMs = 750;
constexpr std::uint16_t kDropAfterCancelMostMs = 10000;
// ZFIN's line end and any repeated ZFIN before "OO" are looked through, this
// many bytes at most.
constexpr unsigned kOverAndOutLook = 64;

constexpr std::string_view kAutoStartOff = "ZMODEM auto-start off until you go online again\r\n";

// One receive run, in the order of the exchange: ZRINIT, each ZFILE, its
// data until ZEOF, then ZFIN. The session's state and the file's are its
// members; each step answers an Outcome when the file or the run ends there.
class ZmodemReceiver {
 public:
  explicit ZmodemReceiver(core::App& app) : app_(app), link_(app) {}

  // The whole batch: Done when the sender's ZFIN ended it, else why not.
  [[nodiscard]] Outcome ReceiveBatch();
  // Every file taken came whole, and at least one did.
  [[nodiscard]] bool AllReceived() const { return received_ > 0 && incomplete_ == 0; }

 private:
  // The batch.
  void SendInit() {
    link_.SendHex(Header::WithFlags(Frame::Rinit, kReceiverFlags));
    initSentAt_ = link_.NowMs();
  }
  void Nak() { link_.SendHex(Header{Frame::Nak, {}}); }
  [[nodiscard]] std::optional<Outcome> TakeBatchHeader(const Header& h);
  void TakeAttention(const Header& h);
  [[nodiscard]] std::optional<Outcome> TakeFileOffer(const Header& h);
  [[nodiscard]] Outcome ReceiveFile(std::uint8_t conversion, std::span<const std::uint8_t> infoBytes);
  [[nodiscard]] Outcome RefuseName(const std::optional<FileInfo>& info);
  [[nodiscard]] Outcome Skip();
  [[nodiscard]] std::optional<Outcome> OpenFile(std::uint8_t conversion);
  void EndSession();

  // One file's data.
  [[nodiscard]] Outcome ReceiveData();
  [[nodiscard]] std::uint16_t DataWaitMs() const;
  void Ask();
  void AskAgain();
  [[nodiscard]] std::optional<Outcome> TakeSubpacket();
  [[nodiscard]] bool Write(std::span<const std::uint8_t> data);
  void Acknowledge(std::uint8_t frameEnd);
  [[nodiscard]] std::optional<Outcome> TakeDataHeader(const Header& h);
  [[nodiscard]] std::optional<Outcome> Stalled();
  [[nodiscard]] std::optional<Outcome> Damaged();
  [[nodiscard]] Outcome EndFile();
  [[nodiscard]] Outcome Abandon(Outcome reason);

  // The early end of the run.
  Outcome Abort(Outcome reason);

  core::App& app_;
  ZmodemLink link_;

  // The batch.
  unsigned received_ = 0;
  unsigned incomplete_ = 0;
  unsigned timeouts_ = 0;  // ZRINITs unanswered in a row
  unsigned errors_ = 0;    // damaged frames between files
  // Before the first file the sender may still be starting; after one it
  // answers our ZRINIT at once, and its silence means the ZRINIT was lost.
  std::uint16_t quietMs_ = 0;
  std::uint64_t initSentAt_ = 0;  // the last ZRINIT: ZFIN answers it a round trip later

  // The file.
  FileInfo info_;
  std::uint32_t position_ = 0;
  std::optional<ProgressLine> progress_;
  unsigned fileErrors_ = 0;  // damage without progress
  bool inData_ = false;      // a ZDATA at our position began the subpackets now coming
  std::uint64_t progressAt_ = 0;
  std::uint64_t askedAt_ = 0;  // our last ZRPOS, or the end of a frame that wants a reply
  internal::RoundTrip reply_{kFirstReplyMs};  // from our ZRPOS to its ZDATA
  bool closed_ = false;  // by us, or by the file layer when it found the disk full
};

Outcome ZmodemReceiver::ReceiveBatch() {
  SendInit();
  for (;;) {
    const Got got = link_.Next(kWaitMs, quietMs_);
    if (const std::optional<Outcome> reason = internal::EndOf(got)) return Abort(*reason);
    if (got == Got::Timeout) {
      if (++timeouts_ >= kInitTries) return Abort(Outcome::Timeout);
      SendInit();
      continue;
    }
    if (got == Got::BadFrame || got == Got::Subpacket) {
      if (++errors_ >= kErrorTries) return Abort(Outcome::Errors);
      Nak();
      continue;
    }
    timeouts_ = 0;
    if (const std::optional<Outcome> end = TakeBatchHeader(link_.header())) return *end;
  }
}

std::optional<Outcome> ZmodemReceiver::TakeBatchHeader(const Header& h) {
  switch (h.type) {
    case Frame::Sinit:
      TakeAttention(h);
      break;
    case Frame::File:
      return TakeFileOffer(h);
    case Frame::Fin:
      EndSession();
      return Outcome::Done;
    case Frame::Freecnt:
      link_.SendHex(Header::WithPosition(Frame::Ack, 0));
      break;
    case Frame::Command:
      // A peer's commands are never run here.
      link_.Hunt();
      link_.SendHex(Header::WithPosition(Frame::Compl, 1));
      break;
    default:
      SendInit();
      break;
  }
  return std::nullopt;
}

// ZSINIT: the sender's attention string, and whether it wants every control
// character escaped (sz -e).
void ZmodemReceiver::TakeAttention(const Header& h) {
  if (link_.Next(kWaitMs) != Got::Subpacket) {
    Nak();
    return;
  }
  if ((h.Zf0() & zmodem::kEscapeControls) != 0) link_.encoder().SetEscapeControls(true);
  link_.SendHex(Header::WithPosition(Frame::Ack, 1));
}

// A ZFILE and its subpacket; an outcome when the run ends with it.
std::optional<Outcome> ZmodemReceiver::TakeFileOffer(const Header& h) {
  if (link_.Next(kWaitMs) != Got::Subpacket) {
    if (++errors_ >= kErrorTries) return Abort(Outcome::Errors);
    Nak();
    return std::nullopt;
  }
  errors_ = 0;
  const std::vector<std::uint8_t> infoBytes(link_.data().begin(), link_.data().end());
  const Outcome end = ReceiveFile(h.Zf0(), infoBytes);
  if (EndsRun(end)) return end;
  if (end == Outcome::Done) ++received_;
  if (end == Outcome::Incomplete) ++incomplete_;
  timeouts_ = 0;
  quietMs_ = kNextFileQuietMs;
  SendInit();
  return std::nullopt;
}

// One ZFILE: its name and the conflict rule decide whether and where the
// data is taken.
Outcome ZmodemReceiver::ReceiveFile(std::uint8_t conversion, std::span<const std::uint8_t> infoBytes) {
  const std::optional<FileInfo> info = ParseFileInfo(infoBytes);
  if (!info || !NameReceivedFile(app_, info->name, app_.workFile)) return RefuseName(info);
  info_ = *info;
  core::PrintText(app_, internal::kNowReceiving);
  files::FilePrintName(app_, app_.workFile);
  core::NewLine(app_);
  if (const std::optional<Outcome> refused = OpenFile(conversion)) return *refused;
  return ReceiveData();
}

Outcome ZmodemReceiver::RefuseName(const std::optional<FileInfo>& info) {
  core::PrintText(app_, core::kFilenameError);
  core::PutChar(app_, ' ');
  for (const char c : info ? info->name.substr(0, 64) : std::string()) {
    core::PutChar(app_, static_cast<std::uint8_t>(c) < ' ' ? '?' : static_cast<std::uint8_t>(c));
  }
  core::NewLine(app_);
  return Skip();
}

Outcome ZmodemReceiver::Skip() {
  core::PrintText(app_, internal::kFileSkipped);
  link_.SendHex(Header{Frame::Skip, {}});
  return Outcome::Skipped;
}

// The file the data goes to, new or resumed, and the place to start:
// an outcome when it is skipped or cannot be made.
std::optional<Outcome> ZmodemReceiver::OpenFile(std::uint8_t conversion) {
  const Resumable resumable = conversion == zmodem::kConvertResume ? Resumable::Asked : Resumable::Yes;
  const ConflictOutcome outcome = ApplyConflictRule(app_, app_.workFile, resumable);
  if (outcome == ConflictOutcome::Discard) return Skip();
  position_ = 0;
  if (outcome == ConflictOutcome::Resume) {
    const files::FileRecord probe = app_.workFile;
    const std::optional<std::uint32_t> have = files::FileOpenAppend(app_, app_.workFile, StreamBuffer(app_));
    if (have && info_.length && *have >= *info_.length) {
      // Nothing is missing (or ours is longer: not the same file).
      files::FileCloseWriteExact(app_, app_.workFile, *have);
      core::PrintText(app_, internal::kNothingToResume);
      return Skip();
    }
    if (have) {
      position_ = *have;
      return std::nullopt;
    }
    app_.workFile = probe;
  }
  if (!internal::WriteOrDiskFull([&] {
        files::FileCreate(app_, app_.workFile, StreamBuffer(app_), files::FileMode::Binary);
        return true;
      })) {
    return Abort(Outcome::DiskFull);  // no room in the directory
  }
  return std::nullopt;
}

// The data of the file, from position_ on, until its ZEOF.
Outcome ZmodemReceiver::ReceiveData() {
  progress_.emplace(app_, PlainFileName(app_.workFile), info_.length, position_);
  fileErrors_ = 0;
  inData_ = false;
  closed_ = false;
  progressAt_ = link_.NowMs();
  reply_ = internal::RoundTrip(kFirstReplyMs);
  Ask();
  for (;;) {
    const Got got = link_.Next(DataWaitMs(), reply_.WaitMs(3, kQuietLeastMs, kQuietMostMs));
    std::optional<Outcome> end;
    switch (got) {
      case Got::Subpacket:
        end = TakeSubpacket();
        break;
      case Got::Header:
        end = TakeDataHeader(link_.header());
        break;
      case Got::Timeout:
        end = Stalled();
        break;
      case Got::BadFrame:
        end = Damaged();
        break;
      case Got::Cancel:
      case Got::Escape:
      case Got::LineLost:
        end = Abandon(*internal::EndOf(got));
        break;
    }
    if (end) return *end;
  }
}

std::uint16_t ZmodemReceiver::DataWaitMs() const {
  if (inData_) return kWaitMs;
  // Counted from the ZRPOS: what the sender sent before it still arrives
  // as frames we drop, and must not put the question off.
  const std::uint64_t since = link_.NowMs() - askedAt_;
  return static_cast<std::uint16_t>(since >= kReaskMs ? 1 : kReaskMs - since);
}

void ZmodemReceiver::Ask() {
  link_.SendHex(Header::WithPosition(Frame::Rpos, position_));
  askedAt_ = link_.NowMs();
}

void ZmodemReceiver::AskAgain() {
  inData_ = false;
  link_.Hunt();
  Ask();
}

std::optional<Outcome> ZmodemReceiver::TakeSubpacket() {
  if (!inData_) return std::nullopt;  // the rest of a frame we asked to have again
  fileErrors_ = 0;
  progressAt_ = link_.NowMs();
  if (!Write(link_.data())) return Abandon(Outcome::DiskFull);
  position_ += static_cast<std::uint32_t>(link_.data().size());
  progress_->Update(position_);
  Acknowledge(link_.frameEnd());
  if (link_.EscapeTyped()) return Abandon(Outcome::Escape);
  return std::nullopt;
}

bool ZmodemReceiver::Write(std::span<const std::uint8_t> data) {
  bool thrown = true;  // the layer closes the file when it throws
  const bool written = internal::WriteOrDiskFull([&] {
    const bool done = files::FileWriteBytes(app_, app_.workFile, data);
    thrown = false;
    return done;
  });
  if (!written) closed_ = thrown;
  return written;
}

void ZmodemReceiver::Acknowledge(std::uint8_t frameEnd) {
  if (frameEnd == zmodem::kZcrcq) link_.SendHex(Header::WithPosition(Frame::Ack, position_));
  if (frameEnd == zmodem::kZcrcw) {
    // The sender stands still until this arrives: twice, so that one
    // damaged on the way costs nothing (a second ZACK is harmless).
    link_.SendHex(Header::WithPosition(Frame::Ack, position_));
    link_.SendHex(Header::WithPosition(Frame::Ack, position_));
  }
  if (frameEnd == zmodem::kZcrce || frameEnd == zmodem::kZcrcw) {
    inData_ = false;  // the next ZDATA, or the ZEOF, is due as a reply
    askedAt_ = progressAt_;
  }
}

std::optional<Outcome> ZmodemReceiver::TakeDataHeader(const Header& h) {
  switch (h.type) {
    case Frame::Data:
      if (h.Position() != position_) return Damaged();
      if (!inData_) reply_.Heard(link_.NowMs() - askedAt_);
      inData_ = true;
      return std::nullopt;
    case Frame::Eof:
      // An old one: the data we asked for comes first. One beyond us:
      // the sender went on to the end and waits, our ZRPOS was lost.
      if (h.Position() < position_) return std::nullopt;
      if (h.Position() > position_) {
        AskAgain();
        return std::nullopt;
      }
      return EndFile();
    case Frame::Fin:
    case Frame::Abort:
      return Abandon(Outcome::CancelledByPeer);
    default:
      // A ZFILE again (our ZRPOS was lost), ZNAK and the like.
      AskAgain();
      return std::nullopt;
  }
}

// Nothing came: the sender is asked again, unless it has been gone too long.
std::optional<Outcome> ZmodemReceiver::Stalled() {
  if (link_.NowMs() - progressAt_ >= kStalledMs) return Abandon(Outcome::Timeout);
  AskAgain();
  return std::nullopt;
}

std::optional<Outcome> ZmodemReceiver::Damaged() {
  if (++fileErrors_ >= kErrorTries) return Abandon(Outcome::Errors);
  AskAgain();
  return std::nullopt;
}

// ZEOF at our place. A file shorter than its ZFILE said (the sender's copy
// shrank, or it stopped early) is kept but not received; a longer one, or
// one of no stated length, is whole. 0 is a length like any other: nothing
// is shorter than it.
Outcome ZmodemReceiver::EndFile() {
  const bool whole = !info_.length || position_ >= *info_.length;
  // A whole file takes the sender's time; a part keeps its own.
  if (whole) StampReceivedFile(app_, app_.workFile, info_.modified);
  closed_ = true;
  if (!internal::WriteOrDiskFull([&] {
        files::FileCloseWriteExact(app_, app_.workFile, position_);
        return true;
      })) {
    return Abandon(Outcome::DiskFull);
  }
  progress_->Finish(position_);
  if (!whole) {
    internal::ShowFileIncomplete(app_);
    return Outcome::Incomplete;
  }
  internal::ShowFileDone(app_, internal::Direction::Receiving);
  return Outcome::Done;
}

// The file ends early: what arrived is kept; a replacement goes and the
// old file stays.
Outcome ZmodemReceiver::Abandon(Outcome reason) {
  if (!closed_) files::FileCloseAbandoned(app_, app_.workFile, position_);
  closed_ = true;
  return Abort(reason);
}

// ZFIN answered with ours; the sender's "OO" closes the session. It may
// never come, and need not; what comes before it (the rest of the ZFIN's
// line, a ZFIN repeated) is no text for the screen either. It is waited
// for two of the round trips from our last ZRINIT to the ZFIN, measured
// just now: "OO" comes one round trip after our ZFIN, and the second is for
// a path that varies. Without the margin RoundTrip::WaitMs gives a guess:
// that margin would hold the end of every fast receive 20 ms more.
void ZmodemReceiver::EndSession() {
  link_.SendHex(Header{Frame::Fin, {}});
  const std::uint64_t tripMs = link_.NowMs() - initSentAt_;
  const auto waitMs =
      static_cast<std::uint16_t>(std::clamp<std::uint64_t>(2 * tripMs, kOverAndOutLeastMs, kOverAndOutMostMs));
  unsigned os = 0;
  for (unsigned looked = 0; looked < kOverAndOutLook && os < 2; ++looked) {
    const std::optional<std::uint8_t> byte = link_.NextRawByte(waitMs);
    if (!byte) break;
    os = *byte == 'O' ? os + 1 : 0;
  }
}

Outcome ZmodemReceiver::Abort(Outcome reason) {
  internal::ShowZmodemAbort(app_, link_, reason, internal::kSendAborted);
  core::NewLine(app_);
  core::PrintText(app_, internal::kReceiveAborted);
  if (reason != Outcome::LineLost) link_.DropUntilQuiet(kQuietAfterCancelMs, kDropAfterCancelMostMs);
  return reason;
}

}  // namespace

void ZmodemReceive(core::App& app) {
  core::RemoteModeScope remote(app, app.state.remoteMode);
  LineSet8N1(app);
  // However the receive ends, the line comes back.
  struct Restore {
    core::App& app;
    ~Restore() { LineRestore(app); }
  };
  const Restore restore{app};
  remote.Set(false);
  ZmodemReceiver receiver(app);
  const Outcome end = receiver.ReceiveBatch();
  if (end == Outcome::Done && receiver.AllReceived()) internal::ShowRunDone(app, internal::Direction::Receiving);
  if (end == Outcome::Escape && Transfer(app).autoStarted) {
    // A host that keeps offering would start again at once: the user who
    // cancelled decides when, by going online again.
    app.state.autoStartHeld = true;
    core::PrintText(app, kAutoStartOff);
  }
}

}  // namespace xfer
