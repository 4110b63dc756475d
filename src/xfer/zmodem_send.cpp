// The sending side of ZMODEM: ZRQINIT until the receiver's ZRINIT, then for
// each file of the list ZFILE, the data streamed from where the receiver
// asks (ZRPOS) under a window that the path sets (internal/zmodem_window.h),
// ZEOF; ZFIN and "OO" end the batch.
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
#include "xfer/internal/zmodem_window.h"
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
// The receiver answers our ZFIN at once, and says ZRINIT again after its
// own time-out (10 s) when ours was lost: silence past that means it has
// gone, and a header later than a quick answer is it asking again.
constexpr std::uint16_t kFinAnswerMs = 12000;
constexpr std::uint64_t kPromptAnswerMs = 2000;
// ZRPOS at no later place than the one before, this many times in a row:
// the line cannot carry the file.
constexpr unsigned kRposWithoutProgress = 20;
constexpr std::size_t kLargestBlock = internal::kZmodemLargestBlock;
constexpr std::size_t kSmallestBlock = 64;
// Subpackets in a row without a ZRPOS before the size doubles again.
constexpr unsigned kGoodToGrow = 32;

// What every step of one batch shares: the line, what the receiver's
// ZRINIT said of itself, and what its answers showed of the path.
struct Session {
  core::App& app;
  ZmodemLink link;
  std::size_t receiverBuffer = 0;  // 0: the receiver takes a stream
  bool lossless = false;            // the line loses nothing (Line::Reliable)
  internal::ZmodemPath path;
  bool aborted = false;
};

void Abort(Session& s, Outcome reason) {
  internal::ShowZmodemAbort(s.app, s.link, reason, internal::kCancelledByRemote);
  internal::ShowAborted(s.app, internal::Direction::Sending);
  s.aborted = true;
}

// A file's end that ends the run as well.
Outcome AbortFile(Session& s, Outcome reason) {
  files::FileReleaseInput(s.app, s.app.workFile);
  Abort(s, reason);
  return reason;
}

Outcome SkippedByReceiver(core::App& app) {
  files::FileReleaseInput(app, app.workFile);
  core::PrintText(app, internal::kSkippedByReceiver);
  return Outcome::Skipped;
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

// One file's data: from where the receiver asks to the end and the ZEOF,
// again from wherever it asks, until it answers the ZEOF with ZRINIT.
class FileStream {
 public:
  FileStream(Session& s, std::uint32_t position, std::uint32_t length)
      : s_(s),
        app_(s.app),
        length_(length),
        position_(position),
        acked_(position),
        lastRpos_(position),
        heardAt_(s.link.NowMs()),
        progress_(s.app, SentFileName(s.app, s.app.workFile), length, position) {
    block_.reserve(kLargestBlock);
    s_.path.WentBack();
  }

  [[nodiscard]] Outcome Run() {
    for (;;) {
      if (const std::optional<Outcome> end = SendToTheEnd()) return *end;
      if (const std::optional<Outcome> end = EndFile()) return *end;
    }
  }

 private:
  // The data up to the end of the file, under the window; nullopt: all of
  // it has gone.
  [[nodiscard]] std::optional<Outcome> SendToTheEnd() {
    for (;;) {
      if (restart_) StartFromPosition();
      if (const std::optional<Outcome> end = TakeWhatCame()) return end;
      if (restart_) continue;
      if (s_.link.EscapeTyped()) return AbortFile(s_, Outcome::Escape);
      if (position_ >= length_) return std::nullopt;
      const std::size_t window = Window();
      if (position_ - acked_ >= window) {
        if (const std::optional<Outcome> end = WaitForRoom()) return end;
        continue;
      }
      SendSubpacket(window);
    }
  }

  void StartFromPosition() {
    restart_ = false;
    files::FileSeekRead(app_, app_.workFile, position_);
    if (position_ < length_) {
      s_.link.SendBinary(Header::WithPosition(Frame::Data, position_));
      freshStart_ = position_;
    }
  }

  // What the receiver said meanwhile, without waiting for it.
  [[nodiscard]] std::optional<Outcome> TakeWhatCame() {
    for (Got got = s_.link.Poll(); got != Got::Timeout; got = s_.link.Poll()) {
      if (const std::optional<Outcome> reason = internal::EndOf(got)) return AbortFile(s_, *reason);
      if (got != Got::Header) continue;
      if (const std::optional<Outcome> end = TakeAnswer(s_.link.header())) return end;
    }
    return std::nullopt;
  }

  // The unacknowledged bytes allowed now (internal/zmodem_window.h).
  [[nodiscard]] std::size_t Window() const {
    return internal::ZmodemWindowBytes({.lossless = s_.lossless,
                                        .blockSize = blockSize_,
                                        .receiverBuffer = s_.receiverBuffer,
                                        .lastAckMs = lastAckMs_,
                                        .roundTripMs = s_.path.RoundTripMs(),
                                        .bytesPerSecond = s_.path.BytesPerSecond()});
  }

  // A full window waits for a ZACK or a ZRPOS; when none comes, first an
  // empty ZCRCQ: a receiver that is only behind (a loaded machine) or whose
  // ZACK was lost answers it, and nothing goes twice. One that lost data
  // hunts for a header and does not: at the next time-out the data goes
  // again from the last place it took.
  [[nodiscard]] std::optional<Outcome> WaitForRoom() {
    const Got got = s_.link.Next(ackTime_.WaitMs(3, kAckWaitLeastMs, kAckWaitMostMs));
    if (const std::optional<Outcome> reason = internal::EndOf(got)) return AbortFile(s_, *reason);
    if (got == Got::Header) return TakeAnswer(s_.link.header());
    if (got != Got::Timeout) return std::nullopt;
    if (s_.link.NowMs() - heardAt_ >= kStalledMs) return AbortFile(s_, Outcome::Timeout);
    if (!askedWhere_) {
      s_.link.SendSubpacket({}, zmodem::kZcrcq);
      askedPosition_ = position_;
      askedAt_ = s_.link.NowMs();
      askedWhere_ = true;
      askedEmpty_ = true;
    } else {
      askedPosition_.reset();
      askedWhere_ = false;
      position_ = acked_;
      restart_ = true;
    }
    return std::nullopt;
  }

  // The next subpacket, asking for a ZACK every quarter of the window; no
  // longer than the window's room, for a receiver whose buffer is smaller
  // than a subpacket.
  void SendSubpacket(std::size_t window) {
    const std::size_t n = std::min({blockSize_, std::size_t{length_ - position_}, window - (position_ - acked_)});
    block_.resize(n);
    const std::size_t got = files::FileReadBytes(app_, app_.workFile, block_);
    std::fill(block_.begin() + static_cast<std::ptrdiff_t>(got), block_.end(), 0);
    ++goodBlocks_;
    std::uint8_t end = zmodem::kZcrcg;
    if (position_ + n == length_) {
      end = zmodem::kZcrce;
    } else if (goodBlocks_ % internal::ZmodemAskEveryBlocks(window, blockSize_) == 0) {
      end = zmodem::kZcrcq;
    }
    s_.link.SendSubpacket(block_, end);
    freshStart_.reset();
    position_ += static_cast<std::uint32_t>(n);
    if (end == zmodem::kZcrcq && !askedPosition_) {
      askedPosition_ = position_;
      askedAt_ = s_.link.NowMs();
      askedEmpty_ = false;
    }
    progress_.Update(position_);
    if (goodBlocks_ >= kGoodToGrow && blockSize_ < kLargestBlock) {
      blockSize_ *= 2;
      goodBlocks_ = 0;
    }
  }

  // A header from the receiver while sending; nullopt: go on.
  [[nodiscard]] std::optional<Outcome> TakeAnswer(const Header& h) {
    switch (h.type) {
      case Frame::Rpos:
        return GoBackTo(std::min(h.Position(), length_));
      case Frame::Ack:
        TakeAck(h.Position());
        return std::nullopt;
      case Frame::Skip:
        files::FileReleaseInput(app_, app_.workFile);
        core::NewLine(app_);
        core::PrintText(app_, internal::kSkippedByReceiver);
        return Outcome::Skipped;
      case Frame::Fin:
      case Frame::Abort:
        return AbortFile(s_, Outcome::CancelledByPeer);
      default:
        return std::nullopt;
    }
  }

  // The receiver's ZRPOS: the data again from there, in smaller subpackets.
  [[nodiscard]] std::optional<Outcome> GoBackTo(std::uint32_t to) {
    heardAt_ = s_.link.NowMs();
    // A second ZRPOS for the place just gone back to, before any data went
    // after its ZDATA, asked for what is already on its way: a ZDATA sent
    // again would be damage in the receiver's stream and bring another
    // ZRPOS, and so on.
    if (freshStart_ && to == *freshStart_) return std::nullopt;
    rposStuck_ = to <= lastRpos_ ? rposStuck_ + 1 : 0;
    if (rposStuck_ >= kRposWithoutProgress) return AbortFile(s_, Outcome::Errors);
    lastRpos_ = to;
    askedPosition_.reset();
    askedWhere_ = false;
    position_ = to;
    acked_ = to;
    s_.path.WentBack();
    blockSize_ = std::max(blockSize_ / 2, kSmallestBlock);
    goodBlocks_ = 0;
    restart_ = true;
    return std::nullopt;
  }

  void TakeAck(std::uint32_t at) {
    acked_ = std::clamp(at, acked_, position_);
    heardAt_ = s_.link.NowMs();
    s_.path.HeardAck(acked_, heardAt_);
    askedWhere_ = false;
    if (!askedPosition_ || at < *askedPosition_) return;
    if (at == *askedPosition_) {
      lastAckMs_ = heardAt_ - askedAt_;
      ackTime_.Heard(*lastAckMs_);
      // An empty ZCRCQ's ZACK may answer the data before it, asked long
      // ago: a round trip too short for the path's.
      if (!askedEmpty_) s_.path.HeardRoundTrip(*lastAckMs_);
    }
    askedPosition_.reset();
  }

  // ZEOF until ZRINIT says the file is taken; nullopt: the data goes again.
  [[nodiscard]] std::optional<Outcome> EndFile() {
    while (!restart_) {
      s_.link.SendBinary(Header::WithPosition(Frame::Eof, length_));
      if (const std::optional<Outcome> end = AwaitEofAnswer()) return end;
    }
    return std::nullopt;
  }

  // The ZEOF's ZRINIT; nullopt: the ZEOF again, or (restart_) the data. A
  // receiver that lost our data (its ZRPOS was damaged) ignores a ZEOF
  // beyond its place and says nothing, so the data goes again from the
  // last place it took.
  [[nodiscard]] std::optional<Outcome> AwaitEofAnswer() {
    for (;;) {
      if (s_.link.NowMs() - heardAt_ >= kStalledMs) return AbortFile(s_, Outcome::Timeout);
      const Got got = s_.link.Next(ackTime_.WaitMs(4, kEofWaitLeastMs, kAckWaitMostMs));
      if (const std::optional<Outcome> reason = internal::EndOf(got)) return AbortFile(s_, *reason);
      if (got == Got::Timeout || got == Got::BadFrame) {
        if (acked_ < length_) {
          position_ = acked_;
          restart_ = true;
        }
        return std::nullopt;
      }
      if (got != Got::Header) continue;
      const Header h = s_.link.header();
      if (h.type == Frame::Rinit) return Done();
      if (h.type == Frame::Ack) {
        // The data still on its way: the receiver is alive, and the path
        // is measured by what it acknowledges.
        TakeAck(h.Position());
        continue;
      }
      if (const std::optional<Outcome> end = TakeAnswer(h)) return end;
      if (restart_) return std::nullopt;
    }
  }

  [[nodiscard]] Outcome Done() {
    files::FileReleaseInput(app_, app_.workFile);
    progress_.Finish(length_);
    internal::ShowFileDone(app_, internal::Direction::Sending);
    return Outcome::Done;
  }

  Session& s_;
  core::App& app_;
  const std::uint32_t length_;
  std::uint32_t position_;  // the next byte to go
  std::uint32_t acked_;     // what the receiver has said it has
  std::vector<std::uint8_t> block_;
  std::size_t blockSize_ = kLargestBlock;
  unsigned goodBlocks_ = 0;  // subpackets since the last ZRPOS
  bool restart_ = true;      // a ZDATA goes first, from position_
  std::optional<std::uint32_t> freshStart_;  // a ZDATA sent here, and no subpacket after it yet
  unsigned rposStuck_ = 0;  // ZRPOS in a row at no later place
  std::uint32_t lastRpos_;
  std::uint64_t heardAt_;  // the receiver's last ZACK or ZRPOS
  // The last ZCRCQ not yet answered, and how long its answers take.
  std::optional<std::uint32_t> askedPosition_;
  std::uint64_t askedAt_ = 0;
  internal::RoundTrip ackTime_{kFirstAckMs};
  std::optional<std::uint64_t> lastAckMs_;  // the latest ZCRCQ's round trip
  bool askedWhere_ = false;  // a full window's wait ran out, and an empty ZCRCQ went
  bool askedEmpty_ = false;  // the ZCRCQ asked is that empty one
  ProgressLine progress_;
};

// One batch, step by step: the receiver's ZRINIT, each file offered and
// streamed, ZFIN and "OO".
class ZmodemSender {
 public:
  explicit ZmodemSender(core::App& app) : s_{app, ZmodemLink(app)} { s_.lossless = app.machine.line().Reliable(); }

  [[nodiscard]] bool aborted() const { return s_.aborted; }

  // Waits for the receiver's ZRINIT; false when the session never starts.
  [[nodiscard]] bool Start() {
    s_.link.SendRaw("rz\r");
    for (unsigned tries = 0; tries < kStartTries; ++tries) {
      s_.link.SendHex(Header{});
      if (const std::optional<bool> started = AwaitReceiverInit()) return *started;
    }
    core::PrintText(s_.app, internal::kTimeout);
    internal::ShowAborted(s_.app, internal::Direction::Sending);
    s_.aborted = true;
    return false;
  }

  Outcome SendFile(const files::FileListEntry& entry, std::uint32_t filesLeft) {
    core::App& app = s_.app;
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
    for (unsigned tries = 0; tries < kTries; ++tries) {
      // The first offer's answer is a round trip of the path with nothing
      // queued on it; one that went again may be answered for the one before.
      const Offer offer{s_.link.NowMs(), tries == 0};
      s_.link.SendBinary(Header::WithFlags(Frame::File, zmodem::kConvertBinary));
      s_.link.SendSubpacket(info, zmodem::kZcrcw);
      if (const std::optional<Outcome> end = AwaitOfferAnswer(length, offer)) return *end;
    }
    return AbortFile(s_, Outcome::Timeout);
  }

  // ZFIN until the receiver's own, then "OO" for it to end on. Nothing more
  // goes to a receiver that has gone, cancelled, or whose line is lost: it
  // would reach whatever runs there after it.
  void End() {
    for (unsigned tries = 0; tries < kFinTries; ++tries) {
      s_.link.SendHex(Header{Frame::Fin, {}});
      switch (AwaitReceiverFin()) {
        case FinAnswer::Fin:
          s_.link.SendRaw("OO");
          s_.link.FlushToHost();
          return;
        case FinAnswer::Gone:
          return;
        case FinAnswer::AskedAgain:
          break;
      }
    }
  }

 private:
  // The ZRINIT that answers a ZRQINIT; nullopt: ask again (after a quiet
  // line, damage, or other headers: a line that echoes brings ours back).
  [[nodiscard]] std::optional<bool> AwaitReceiverInit() {
    for (unsigned heard = 0; heard < kTries; ++heard) {
      const Got got = s_.link.Next(kStartWaitMs);
      if (const std::optional<Outcome> reason = internal::EndOf(got)) {
        Abort(s_, *reason);
        return false;
      }
      if (got != Got::Header) return std::nullopt;
      const Header h = s_.link.header();
      if (h.type == Frame::Rinit) {
        TakeReceiverInit(h);
        return true;
      }
      if (h.type == Frame::Challenge) s_.link.SendHex(Header{Frame::Ack, h.bytes});
    }
    return std::nullopt;
  }

  void TakeReceiverInit(const Header& h) {
    const std::uint8_t flags = h.Zf0();
    s_.link.UseCheck((flags & zmodem::kCanFcs32) != 0 ? zmodem::Check::Crc32 : zmodem::Check::Crc16);
    s_.link.encoder().SetEscapeControls((flags & zmodem::kEscapeControls) != 0);
    s_.receiverBuffer = static_cast<std::size_t>(h.bytes[0] | h.bytes[1] << 8);
  }

  struct Offer {
    std::uint64_t sentAt;
    bool first;  // the file's first offer
  };

  // The receiver's answer to ZFILE: the data from where it asks, or its
  // refusal; nullopt: the offer did not arrive, and goes again.
  [[nodiscard]] std::optional<Outcome> AwaitOfferAnswer(std::uint32_t length, Offer offer) {
    unsigned initsSeen = 0;
    for (unsigned headers = 0; headers < kTries; ++headers) {
      const Got got = s_.link.Next(kWaitMs);
      if (const std::optional<Outcome> reason = internal::EndOf(got)) return AbortFile(s_, *reason);
      if (got != Got::Header) return std::nullopt;  // a time-out or damage
      const Header h = s_.link.header();
      switch (h.type) {
        case Frame::Rpos:
          if (offer.first) s_.path.HeardRoundTrip(s_.link.NowMs() - offer.sentAt);
          return FileStream(s_, std::min(h.Position(), length), length).Run();
        case Frame::Skip:
          return SkippedByReceiver(s_.app);
        case Frame::Crc:
          s_.link.SendHex(Header::WithPosition(Frame::Crc, FileCrc(s_.app, length, h.Position())));
          break;
        case Frame::Fin:
        case Frame::Abort:
          return AbortFile(s_, Outcome::CancelledByPeer);
        case Frame::Ack:
          break;  // an answer to something before; wait on
        case Frame::Rinit:
          // The first may answer the last file's ZEOF sent twice; a second
          // says the offer did not arrive.
          if (++initsSeen >= 2) return std::nullopt;
          break;
        default:
          return std::nullopt;  // ZNAK: the offer did not arrive
      }
    }
    return std::nullopt;
  }

  enum class FinAnswer : std::uint8_t { Fin, Gone, AskedAgain };

  // The receiver's ZFIN. Another header soon after ours (the ZRINIT for a
  // ZEOF that went twice) is waited past, not answered with a second ZFIN:
  // the receiver clears its input before it sends its own ZFIN, and a
  // second one of ours that crossed it would have it clear the "OO" away as
  // well. One that comes after a while is the receiver asking again after
  // its time-out: ours was lost. Silence for kFinAnswerMs: it has gone.
  [[nodiscard]] FinAnswer AwaitReceiverFin() {
    const std::uint64_t sentAt = s_.link.NowMs();
    for (unsigned heard = 0; heard < kTries; ++heard) {
      const Got got = s_.link.Next(kFinAnswerMs);
      if (got == Got::Timeout || internal::EndOf(got)) return FinAnswer::Gone;
      if (got != Got::Header) continue;
      if (s_.link.header().type == Frame::Fin) return FinAnswer::Fin;
      if (s_.link.NowMs() - sentAt >= kPromptAnswerMs) return FinAnswer::AskedAgain;
    }
    return FinAnswer::Gone;
  }

  Session s_;
};

}  // namespace

namespace {

enum class SendRun : std::uint8_t { NothingToSend, Ran };

SendRun SendBatch(core::App& app) {
  TransferState& t = Transfer(app);
  core::RemoteModeScope remote(app, app.state.remoteMode);
  if (!internal::AskTransferName(app)) return SendRun::NothingToSend;
  LineSet8N1(app);
  struct Restore {
    core::App& app;
    ~Restore() { LineRestore(app); }
  };
  const Restore restore{app};
  const std::size_t count = internal::BuildSendList(app);
  if (count == 0) return SendRun::NothingToSend;
  remote.Set(false);
  ZmodemSender sender(app);
  if (!sender.Start()) return SendRun::Ran;
  for (std::size_t i = 0; i < count && !sender.aborted(); ++i) {
    (void)sender.SendFile(t.sendList[i], static_cast<std::uint32_t>(count - i));
  }
  if (sender.aborted()) return SendRun::Ran;
  sender.End();
  internal::ShowRunDone(app, internal::Direction::Sending);
  return SendRun::Ran;
}

constexpr std::string_view kAutoReceive = "\r\n{ZMODEM} download started by the remote\r\n";
constexpr std::string_view kAutoSend = "\r\n{ZMODEM} the remote is ready to receive\r\n";
constexpr std::string_view kNothingSent = "\r\n{ZMODEM} nothing sent: the remote's receive is cancelled\r\n";
// In the answer role the caller's own receive program is no way in: the
// files it may have go by the command language, whose checks apply.
constexpr std::string_view kCallersReceiveRefused = "\r\n{ZMODEM} receive refused: use SEND to download\r\n";
constexpr std::string_view kResumingLink = "\aResuming Link\r\n";
// After an auto-started session, how long its peer's late headers are not
// taken for a new start: typing the next sz or rz takes longer.
constexpr platform::LoopCount kAfterSessionQuiet = platform::Seconds(2);
constexpr std::uint8_t kAnswerRole = 1;

// Tells a receiver that waits for us to stop: what it has sent meanwhile
// (its ZRINIT again and again) is dropped first, so that none of it shows
// online, and then the protocol's cancel ends it.
void CancelWaitingReceiver(core::App& app) {
  ZmodemLink link(app);
  link.DropWhatCame();
  link.SendCancel();
}

// The receiver online asked for files: the user names them, in the answer
// role the caller is told the way.
void AnswerReceiver(core::App& app) {
  if (app.params.role == kAnswerRole) {
    CancelWaitingReceiver(app);
    core::RemoteModeScope remote(app, false);
    remote.Set(true);  // the caller reads it too
    core::PrintText(app, kCallersReceiveRefused);
    return;
  }
  core::PrintText(app, kAutoSend);
  Transfer(app).transferNameLine.count = 0;
  if (SendBatch(app) == SendRun::Ran) return;
  CancelWaitingReceiver(app);
  core::PrintText(app, kNothingSent);
}

}  // namespace

void ZmodemSend(core::App& app) { (void)SendBatch(app); }

void RunZmodemAutoStart(core::App& app, zmodem::AutoStart start) {
  core::RemoteModeScope remote(app, false);
  remote.Set(false);
  if (start == zmodem::AutoStart::Receive) {
    core::PrintText(app, kAutoReceive);
    const AutoStartedReceive autoStarted(app);
    ZmodemReceive(app);
  } else {
    AnswerReceiver(app);
  }
  core::PrintText(app, kResumingLink);
  app.state.autoStartQuietUntil = app.clock().Now() + kAfterSessionQuiet.iterations;
}

void SetZmodemAutoStart(core::App& app, bool on) { app.state.zmodemAutoStart = on; }
bool ZmodemAutoStartOn(core::App& app) { return app.state.zmodemAutoStart; }

}  // namespace xfer
