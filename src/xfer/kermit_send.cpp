// The sending side of Kermit: Send-Init, then for every file of the list its
// File-header, Attributes, Data (stop-and-wait, a sliding window, or a
// stream) and End-of-file packets, and a Break at the end.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <deque>
#include <optional>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "serial/serial.h"
#include "xfer/file_list.h"
#include "xfer/internal/ending.h"
#include "xfer/internal/kermit_session.h"
#include "xfer/internal/name_prompt.h"
#include "xfer/internal/texts.h"
#include "xfer/kermit.h"
#include "xfer/received_name.h"
#include "xfer/transfer_state.h"
#include "xfer/xmodem.h"

namespace xfer {
namespace {

using internal::KermitSession;
namespace k = kermit;

constexpr std::string_view kFileRefused = "File Skipped - refused by the receiver\r\n";

// The receiver may be started after us: the Send-Init is offered longer.
constexpr unsigned kInitRetries = 20;
// Packets that have no place in an exchange are passed over this often
// before the exchange counts as failed.
constexpr unsigned kStrayLimit = 100;
constexpr std::size_t kSourceKeep = 4;  // packets' worth of file bytes read ahead
constexpr std::size_t kSourceCompact = 64 * 1024;
constexpr std::size_t kFileBufferRecords = 255;

// The file's bytes, read ahead so that a packet can be filled at once.
class FileSource {
 public:
  FileSource(core::App& app, std::optional<std::uint32_t> length) : app_(app), left_(length) {}

  // Makes at least `want` bytes available unless the file ends first.
  void Fill(std::size_t want) {
    if (pos_ > kSourceCompact) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
      pos_ = 0;
    }
    while (!end_ && bytes_.size() - pos_ < want) {
      std::size_t ask = want - (bytes_.size() - pos_);
      if (left_) ask = std::min<std::size_t>(ask, *left_);
      if (ask == 0) {
        end_ = true;
        break;
      }
      const std::size_t had = bytes_.size();
      bytes_.resize(had + ask);
      const std::size_t got = files::FileReadBytes(app_, app_.workFile, std::span(bytes_).subspan(had));
      bytes_.resize(had + got);
      if (left_) *left_ -= static_cast<std::uint32_t>(got);
      // Short of what was asked: the file (or a text file at its Ctrl-Z) ended.
      if (got < ask) end_ = true;
    }
  }
  [[nodiscard]] std::span<const std::uint8_t> Available() const { return std::span(bytes_).subspan(pos_); }
  void Take(std::size_t n) { pos_ += n; }
  [[nodiscard]] bool AtEnd() const { return end_ && pos_ == bytes_.size(); }

 private:
  core::App& app_;
  std::optional<std::uint32_t> left_;  // image mode: the directory's length (reads pad the last record)
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool end_ = false;
};

// Sends one packet and waits for its acknowledgement; the ACK's data, or
// nullopt with the abort recorded.
std::optional<std::vector<std::uint8_t>> Exchange(KermitSession& s, std::uint8_t seq, std::uint8_t type,
                                                  std::span<const std::uint8_t> data, unsigned retries) {
  unsigned tries = 0;
  unsigned strays = 0;
  s.Send(seq, type, data);
  const std::uint64_t sentAt = s.Now();
  for (;;) {
    bool resend = false;
    const KermitSession::Got got = s.Read(s.RetryWaitMs());
    switch (got) {
      case KermitSession::Got::Packet: {
        const k::Packet& p = s.packet();
        if (p.type == k::kAck && p.seq == seq) {
          if (tries == 0) s.NoteRoundTrip(s.Now() - sentAt);
          return p.data;
        }
        // A NAK for the next packet says this one arrived.
        if (p.type == k::kNak && p.seq == k::NextSeq(seq)) return std::vector<std::uint8_t>{};
        if (p.type == k::kError) {
          s.AbortFromPeer(p);
          return std::nullopt;
        }
        if (p.type == k::kNak && p.seq == seq) {
          resend = true;
        } else if (++strays > kStrayLimit) {
          s.Abort(Outcome::ProtocolError, seq);
          return std::nullopt;
        }
        break;
      }
      case KermitSession::Got::Damaged:
      case KermitSession::Got::Timeout:
        resend = true;
        break;
      case KermitSession::Got::Escape:
      case KermitSession::Got::CarrierLost:
        s.AbortForLine(got, seq);
        return std::nullopt;
    }
    if (!resend) continue;
    if (!s.Retry(tries, sentAt, seq, retries)) return std::nullopt;
    s.Send(seq, type, data);
  }
}

bool SendInit(KermitSession& s) {
  const k::InitParams ours = s.Offer();
  const std::vector<std::uint8_t> init = k::EncodeInit(ours);
  const auto ack = Exchange(s, 0, k::kSendInit, init, kInitRetries);
  if (!ack) return false;
  s.Agree(k::Negotiate(ours, k::DecodeInit(*ack)));
  if (s.sevenBit() && s.agreement().encode.bin == 0 && s.mode() == KermitMode::Image) {
    s.Abort(Outcome::NoEighthBit, 1);
    return false;
  }
  return true;
}

// DOS packs dates as years since 1980, month, day; times in 2-second steps.
std::string DosDateText(std::uint16_t date, std::uint16_t time) {
  char text[20];
  std::snprintf(text, sizeof text, "%04u%02u%02u %02u:%02u:%02u", 1980U + (date >> 9), (date >> 5) & 0x0FU, date & 0x1FU,
                time >> 11, (time >> 5) & 0x3FU, (time & 0x1FU) * 2);
  return text;
}

enum class DataEnd : std::uint8_t { Done, Interrupted, Failed };

// Builds the next Data packet from the source into `framed`.
std::size_t NextDataPacket(KermitSession& s, FileSource& source, std::uint8_t seq, std::vector<std::uint8_t>& data,
                           std::vector<std::uint8_t>& framed) {
  const std::size_t capacity = k::DataCapacity(s.agreement().sendLength, s.agreement().checkType);
  source.Fill(capacity * kSourceKeep);
  data.clear();
  const std::size_t taken = k::EncodeData(data, source.Available(), capacity, s.agreement().encode);
  source.Take(taken);
  framed.clear();
  s.Frame(framed, seq, k::kData, data);
  return taken;
}

// Streaming: packets go out back to back; the receiver answers only to
// stop us, and any error ends the transfer.
DataEnd StreamData(KermitSession& s, FileSource& source, std::uint8_t& seq, std::uint64_t& done) {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> framed;
  while (!source.AtEnd()) {
    if (s.EscapeTyped()) {
      s.Abort(Outcome::Escape, seq);
      return DataEnd::Failed;
    }
    done += NextDataPacket(s, source, seq, data, framed);
    s.SendFramed(framed);
    seq = k::NextSeq(seq);
    s.ShowProgress(done);
    const KermitSession::Got got = s.Read(0);
    switch (got) {
      case KermitSession::Got::Packet:
        if (s.packet().type == k::kError) {
          s.AbortFromPeer(s.packet());
          return DataEnd::Failed;
        }
        if (s.packet().type == k::kAck && !s.packet().data.empty() &&
            (s.packet().data[0] == 'X' || s.packet().data[0] == 'Z')) {
          return DataEnd::Interrupted;
        }
        if (s.packet().type == k::kNak) {
          s.Abort(Outcome::ProtocolError, seq);
          return DataEnd::Failed;
        }
        break;
      case KermitSession::Got::Escape:
      case KermitSession::Got::CarrierLost:
        s.AbortForLine(got, seq);
        return DataEnd::Failed;
      case KermitSession::Got::Damaged:
      case KermitSession::Got::Timeout:
        break;
    }
  }
  return DataEnd::Done;
}

// A window of up to `window` packets in flight; each is acknowledged on its
// own, a NAK or a time-out sends the one packet again (selective repeat).
// A window of 1 is plain stop-and-wait.
class WindowSender {
 public:
  WindowSender(KermitSession& s, FileSource& source, std::uint8_t& seq, std::uint64_t& done)
      : s_(s), source_(source), seq_(seq), done_(done), window_(s.agreement().window) {}

  DataEnd Run() {
    for (;;) {
      if (s_.EscapeTyped()) {
        s_.Abort(Outcome::Escape, seq_);
        return DataEnd::Failed;
      }
      FillWindow();
      if (slots_.empty()) return interrupted_ ? DataEnd::Interrupted : DataEnd::Done;
      // A full window waits a few round trips for the oldest packet's answer,
      // then sends it again: its ACK may be what was lost.
      const bool canSendMore = CanSendMore();
      if (!TakeAnswer(s_.Read(canSendMore ? 0 : s_.RetryWaitMs()), canSendMore)) return DataEnd::Failed;
      SlideWindow();
      // An interrupted file waits for nothing more.
      if (interrupted_) return DataEnd::Interrupted;
    }
  }

 private:
  struct Slot {
    std::uint8_t seq;
    std::vector<std::uint8_t> framed;
    std::size_t bytes = 0;        // file bytes it carries
    std::uint64_t firstSent = 0;  // for the round trip and the give-up time
    std::uint64_t lastSent = 0;
    std::uint64_t sendOrder = 0;  // when it last went, counted in packets sent
    bool acked = false;
    unsigned tries = 0;
  };

  [[nodiscard]] bool CanSendMore() const { return !interrupted_ && !source_.AtEnd() && slots_.size() < window_; }

  // New packets go out until the window is full or the file has all gone.
  void FillWindow() {
    while (CanSendMore()) {
      Slot slot{seq_, {}};
      slot.bytes = NextDataPacket(s_, source_, seq_, data_, slot.framed);
      s_.SendFramed(slot.framed);
      slot.firstSent = slot.lastSent = s_.Now();
      slot.sendOrder = ++sent_;
      slots_.push_back(std::move(slot));
      seq_ = k::NextSeq(seq_);
    }
  }

  // What a read brought; false when the transfer ends (the abort recorded).
  [[nodiscard]] bool TakeAnswer(KermitSession::Got got, bool canSendMore) {
    switch (got) {
      case KermitSession::Got::Packet: {
        const k::Packet& p = s_.packet();
        if (p.type == k::kError) {
          s_.AbortFromPeer(p);
          return false;
        }
        if (p.type == k::kAck) return TakeAck(p);
        if (p.type == k::kNak) return TakeNak(p.seq, canSendMore);
        return true;
      }
      case KermitSession::Got::Damaged:
        return window_ != 1 || Resend(slots_.front());
      case KermitSession::Got::Timeout:
        return canSendMore || Resend(*OldestUnanswered());
      case KermitSession::Got::Escape:
      case KermitSession::Got::CarrierLost:
        s_.AbortForLine(got, seq_);
        return false;
    }
    return true;
  }

  [[nodiscard]] bool TakeAck(const k::Packet& p) {
    if (Slot* slot = Find(p.seq); slot != nullptr && !slot->acked) {
      slot->acked = true;
      // Only an answer that nothing held up measures the line: the oldest
      // packet's, sent after the last repeat.
      if (slot == &slots_.front() && slot->tries == 0 && slot->firstSent > lastRepeat_) {
        s_.NoteRoundTrip(s_.Now() - slot->firstSent);
      }
      if (!ResendPassedOver(*slot)) return false;
    }
    // The receiver's X or Z: it wants no more of this file.
    if (!p.data.empty() && (p.data[0] == 'X' || p.data[0] == 'Z')) interrupted_ = true;
    return true;
  }

  // Answers come in the order the packets went: one still without an answer
  // that went before `answered` was lost, or its answer was. It goes again
  // now rather than at the time-out.
  [[nodiscard]] bool ResendPassedOver(const Slot& answered) {
    for (Slot& earlier : slots_) {
      if (&earlier == &answered) break;
      if (!earlier.acked && earlier.sendOrder < answered.sendOrder && !Resend(earlier)) return false;
    }
    return true;
  }

  [[nodiscard]] bool TakeNak(std::uint8_t seq, bool canSendMore) {
    // A receiver may NAK its lowest gap for every damaged packet; the
    // repeat is sent once per half round trip, not once per NAK.
    Slot* slot = Find(seq);
    if (slot != nullptr && !slot->acked) return !NakDue(*slot) || Resend(*slot);
    if (window_ == 1 && seq == seq_) {
      // Stop-and-wait: a NAK for the next packet says this one arrived.
      // (With a window a receiver may NAK past it for a packet it could not
      // read at all, so there it proves nothing.)
      for (Slot& sent : slots_) sent.acked = true;
      return true;
    }
    if (slot == nullptr && !canSendMore) {
      // A NAK past a blocked window is for damage the receiver could not
      // place: what it lacks is what blocks the window.
      Slot& oldest = *OldestUnanswered();
      return !NakDue(oldest) || Resend(oldest);
    }
    return true;
  }

  // A NAK that comes sooner than this after the packet's repeat is most
  // likely one more answer to what the repeat answers already.
  [[nodiscard]] bool NakDue(const Slot& slot) const { return s_.Now() - slot.lastSent >= s_.RoundTrip() / 2; }

  [[nodiscard]] bool Resend(Slot& slot) {
    slot.lastSent = lastRepeat_ = s_.Now();
    slot.sendOrder = ++sent_;
    if (!s_.Retry(slot.tries, slot.firstSent, slot.seq)) return false;
    s_.SendFramed(slot.framed);
    return true;
  }

  // Answered packets leave the window from its front, in order.
  void SlideWindow() {
    while (!slots_.empty() && slots_.front().acked) {
      done_ += slots_.front().bytes;
      slots_.pop_front();
      s_.ShowProgress(done_);
    }
  }

  [[nodiscard]] Slot* Find(std::uint8_t seq) {
    for (Slot& slot : slots_) {
      if (slot.seq == seq) return &slot;
    }
    return nullptr;
  }
  // The window's front is never answered (SlideWindow has taken it), so
  // there always is one while the window holds packets.
  [[nodiscard]] Slot* OldestUnanswered() {
    for (Slot& slot : slots_) {
      if (!slot.acked) return &slot;
    }
    assert(false);
    return &slots_.front();
  }

  KermitSession& s_;
  FileSource& source_;
  std::uint8_t& seq_;     // the next packet's number, carried on to the file's end
  std::uint64_t& done_;   // file bytes acknowledged
  const unsigned window_;
  std::deque<Slot> slots_;
  std::vector<std::uint8_t> data_;  // a packet's encoded data, reused
  bool interrupted_ = false;
  std::uint64_t lastRepeat_ = 0;
  std::uint64_t sent_ = 0;  // packets sent so far, repeats included
};

// How the run ended, once an exchange has given up (the session has it).
Outcome Ended(const KermitSession& s) { return s.aborted().value_or(Outcome::Errors); }

Outcome SendOneFile(KermitSession& s, const files::FileListEntry& entry, std::uint8_t& seq,
                    std::span<std::uint8_t> buffer) {
  core::App& app = s.app;
  files::NameFromEntry(app.workFile, entry);
  const bool text = s.mode() == KermitMode::Text;
  (void)files::FileOpenRead(app, app.workFile, buffer, text ? files::FileMode::Text : files::FileMode::Binary);
  const std::uint32_t length = app.workFile.fcb.fcb.fileSize.Get();
  core::PrintText(app, internal::kNowSending);
  files::FilePrintName(app, app.workFile);
  core::NewLine(app);

  const auto release = [&app] { files::FileReleaseInput(app, app.workFile); };
  if (!Exchange(s, seq, k::kFileHeader, s.EncodeText(SentFileName(app, app.workFile)), internal::kKermitRetries)) {
    release();
    return Ended(s);
  }
  seq = k::NextSeq(seq);
  if (s.agreement().attributes) {
    k::Attributes attributes;
    attributes.text = text;
    attributes.length = length;
    attributes.exactLength = !text;  // a text file may end early at its Ctrl-Z
    attributes.date = DosDateText(entry.entry.date.Get(), entry.entry.time.Get());
    const auto ack = Exchange(s, seq, k::kAttributes, k::EncodeAttributes(attributes), internal::kKermitRetries);
    if (!ack) {
      release();
      return Ended(s);
    }
    seq = k::NextSeq(seq);
    if (!ack->empty() && (*ack)[0] == 'N') {
      release();
      const std::uint8_t discard[] = {'D'};
      if (!Exchange(s, seq, k::kEndOfFile, discard, internal::kKermitRetries)) return Ended(s);
      seq = k::NextSeq(seq);
      core::PrintText(app, kFileRefused);
      return Outcome::Skipped;
    }
  }

  FileSource source(app, text ? std::nullopt : std::optional<std::uint32_t>(length));
  std::uint64_t done = 0;
  s.StartProgress(SentFileName(app, app.workFile), length);
  const DataEnd end = s.agreement().streaming ? StreamData(s, source, seq, done)
                                              : WindowSender(s, source, seq, done).Run();
  s.EndProgress();
  release();
  if (end == DataEnd::Failed) return Ended(s);
  const std::uint8_t discard[] = {'D'};
  const std::span<const std::uint8_t> eofData =
      end == DataEnd::Interrupted ? std::span<const std::uint8_t>(discard) : std::span<const std::uint8_t>();
  if (!Exchange(s, seq, k::kEndOfFile, eofData, internal::kKermitRetries)) return Ended(s);
  seq = k::NextSeq(seq);
  if (end == DataEnd::Interrupted) {
    core::PrintText(app, kFileRefused);
    return Outcome::Skipped;
  }
  internal::ShowFileDone(app, internal::Direction::Sending);
  return Outcome::Done;
}

// False when the run ended in an abort (already recorded in the session).
bool SendFiles(KermitSession& s, core::RemoteModeScope& remote) {
  core::App& app = s.app;
  TransferState& t = Transfer(app);
  const std::size_t count = internal::BuildSendList(app);
  if (count == 0) return false;
  remote.Set(false);
  if (!SendInit(s)) return false;
  std::vector<std::uint8_t> buffer(kFileBufferRecords * files::kRecordSize);
  std::uint8_t seq = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (EndsRun(SendOneFile(s, t.sendList[i], seq, buffer))) return false;
  }
  return Exchange(s, seq, k::kBreak, {}, internal::kKermitRetries).has_value();
}

}  // namespace

void KermitSend(core::App& app, KermitMode mode) {
  core::RemoteModeScope remote(app, app.state.remoteMode);
  if (!internal::AskTransferName(app)) return;
  KermitSession session(app, mode);
  const bool finished = SendFiles(session, remote);
  if (session.aborted()) {
    // What the receiver still sends is not for the screen.
    session.Settle();
    internal::ShowAborted(app, internal::Direction::Sending, session.AbortText());
  } else if (finished) {
    internal::ShowRunDone(app, internal::Direction::Sending);
  }
  serial::SetReceiveTimeout(app, serial::kWaitForEver);
}

}  // namespace xfer
