// The receiving side of Kermit: answers the Send-Init, then takes files
// (File-header, Attributes, Data, End-of-file) until the Break, each created
// under the name-conflict rule, with a window of packets held out of order.
#include <algorithm>
#include <array>
#include <optional>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "serial/serial.h"
#include "xfer/conflict.h"
#include "xfer/internal/ending.h"
#include "xfer/internal/kermit_session.h"
#include "xfer/internal/texts.h"
#include "xfer/kermit.h"
#include "xfer/received_name.h"
#include "xfer/transfer_state.h"
#include "xfer/xmodem.h"

namespace xfer {
namespace {

using internal::KermitSession;
namespace k = kermit;

constexpr std::string_view kFileTooBig = "File Skipped - too big for the disk\r\n";
constexpr std::string_view kFileCancelled = "File Incomplete - cancelled by the sender\r\n";
constexpr std::string_view kNameRefused = "File Skipped - its name cannot be used here\r\n";

// How many quiet waits for the sender's Send-Init before giving up.
constexpr unsigned kInitWaits = 24;
constexpr std::uint16_t kInitWaitMs = 5000;
constexpr std::size_t kFileBufferRecords = 255;

// How a file ends: whole, or not (an abort, or the sender's cancel).
enum class Arrival : std::uint8_t { Whole, Partial };

std::uint64_t FreeBytes(core::App& app) {
  const platform::dos::DiskFree free = app.dos.GetFreeSpace(0);
  if (free.sectorsPerCluster == 0xFFFF) return UINT64_MAX;
  return static_cast<std::uint64_t>(free.sectorsPerCluster) * free.bytesPerSector * free.freeClusters;
}

class Receiver {
 public:
  Receiver(KermitSession& s, std::span<std::uint8_t> buffer) : s_(s), app_(s.app), buffer_(buffer) {}

  // True when the batch ended with the sender's Break.
  bool Run() {
    if (!AwaitInit()) return false;
    unsigned failures = 0;
    for (;;) {
      const KermitSession::Got got = s_.Read(s_.RetryWaitMs());
      switch (got) {
        case KermitSession::Got::Packet:
          failures = 0;
          // The pace of arrivals sets how soon silence means a loss.
          s_.NoteRoundTrip(s_.Now() - lastArrival_);
          lastArrival_ = s_.Now();
          break;
        case KermitSession::Got::Escape:
        case KermitSession::Got::CarrierLost:
          return Fail(KermitSession::LineEnd(got));
        case KermitSession::Got::Damaged:
        case KermitSession::Got::Timeout:
          // Streamed data has no second chance: a gap can only end the file.
          if (got == KermitSession::Got::Damaged && s_.agreement().streaming && inData_) {
            return Fail(Outcome::ProtocolError);
          }
          if (!s_.Retry(failures, lastArrival_, base_)) return Fail(Outcome::Errors);
          NakBase();
          continue;
      }
      const k::Packet& p = s_.packet();
      if (p.type == k::kError) {
        s_.AbortFromPeer(p);
        (void)CloseFile();
        return false;
      }
      const unsigned ahead = k::SeqDistance(base_, p.seq);
      if (ahead == 0) {
        const std::optional<bool> end = Process(p);
        if (end) return *end;
        Advance();
        if (!DrainHeld()) return false;
        continue;
      }
      if (!OutOfTurn(p, ahead)) return false;
    }
  }

  // True when the whole batch came: no file short of its length or
  // cancelled by the sender.
  [[nodiscard]] bool allWhole() const { return allWhole_; }

  // False when the last records found the disk full (the layer has closed
  // the file then, with what fitted). A file that did not come whole keeps
  // what arrived, unless it was to replace one: that one then stays.
  [[nodiscard]] bool CloseFile(Arrival arrival = Arrival::Partial) {
    if (!open_) return true;
    open_ = false;
    if (arrival == Arrival::Partial) {
      files::FileCloseAbandoned(app_, app_.workFile, static_cast<std::uint32_t>(written_));
      return true;
    }
    return internal::WriteOrDiskFull([&] {
      files::FileCloseWriteExact(app_, app_.workFile, static_cast<std::uint32_t>(written_));  // a partial file is kept
      return true;
    });
  }


 private:
  bool Fail(Outcome reason) {
    s_.Abort(reason, base_);
    (void)CloseFile();
    return false;
  }

  // A packet that is not the one expected, `ahead` of it; false when the
  // run ends. After the sliding-window rules: one in the window (a Data
  // packet past a gap) is held and ACKed; one in the previous window, among
  // the packets already taken, had its ACK lost and is ACKed again; any
  // other is ignored, neither ACKed (that would say a packet we never took
  // had come) nor NAKed (its number is not one we wait for).
  [[nodiscard]] bool OutOfTurn(const k::Packet& p, unsigned ahead) {
    if (p.type == k::kSendInit) {
      AckInit(p.seq);  // our answer was lost
      return true;
    }
    const unsigned window = std::max(s_.agreement().window, 1U);
    if (ahead < window && p.type == k::kData && named_) {
      if (s_.agreement().streaming) return Fail(Outcome::ProtocolError);
      Hold(p);
      return true;
    }
    const unsigned behind = k::kSequenceModulo - ahead;
    if (behind <= std::min(window, taken_)) Ack(p.seq, {});
    return true;
  }

  void Ack(std::uint8_t seq, std::span<const std::uint8_t> data) { s_.Send(seq, k::kAck, data); }
  void Nak(std::uint8_t seq) { s_.Send(seq, k::kNak, {}); }

  bool AwaitInit() {
    for (unsigned waits = 0; waits < kInitWaits; ++waits) {
      const KermitSession::Got got = s_.Read(kInitWaitMs);
      switch (got) {
        case KermitSession::Got::Packet: {
          const k::Packet& p = s_.packet();
          if (p.type == k::kError) {
            s_.AbortFromPeer(p);
            return false;
          }
          if (p.type != k::kSendInit) continue;
          theirs_ = k::DecodeInit(p.data);
          answer_ = k::AnswerInit(s_.Offer(), theirs_, s_.sevenBit());
          AckInit(p.seq);
          s_.Agree(k::Negotiate(answer_, theirs_));
          base_ = k::NextSeq(p.seq);
          taken_ = 1;
          lastArrival_ = s_.Now();
          if (s_.sevenBit() && s_.agreement().decode.bin == 0 && s_.mode() == KermitMode::Image) {
            return Fail(Outcome::NoEighthBit);
          }
          return true;
        }
        case KermitSession::Got::Escape:
        case KermitSession::Got::CarrierLost:
          return Fail(KermitSession::LineEnd(got));
        case KermitSession::Got::Damaged:
        case KermitSession::Got::Timeout:
          Nak(0);
          break;
      }
    }
    return Fail(Outcome::Errors);
  }

  // The answer to a Send-Init goes with the check and framing of the start.
  void AckInit(std::uint8_t seq) {
    const k::Agreement agreed = s_.agreement();
    k::Agreement start;
    start.framing = {1, theirs_.eol, theirs_.padCount, theirs_.padChar};
    s_.Agree(start);
    Ack(seq, k::EncodeInit(answer_));
    s_.Agree(agreed);
  }

  // NAKs the lowest packet not yet here.
  void NakBase() {
    Nak(base_);
    baseNakAt_ = s_.Now();
  }

  void Hold(const k::Packet& p) {
    Slot& slot = held_[p.seq];
    if (!slot.full) {
      slot.full = true;
      slot.data = p.data;
    }
    Ack(p.seq, {});
    // The gap is NAKed once, when a packet beyond the furthest so far shows it.
    const unsigned ahead = k::SeqDistance(base_, p.seq);
    // The missing packet's NAK, or its repeat, may have been lost too.
    if (s_.Now() - baseNakAt_ > s_.RetryWaitMs()) NakBase();
    if (ahead <= furthest_) return;
    for (unsigned d = furthest_ == 0 ? 0 : furthest_ + 1; d < ahead; ++d) {
      const std::uint8_t missing = k::NextSeq(base_, d);
      if (held_[missing].full) continue;
      if (d == 0) {
        NakBase();
      } else {
        Nak(missing);
      }
    }
    furthest_ = ahead;
  }

  void Advance() {
    base_ = k::NextSeq(base_);
    taken_ = std::min(taken_ + 1, k::kSequenceModulo);
    if (furthest_ > 0) --furthest_;
  }

  // Writes held packets that are now in order.
  bool DrainHeld() {
    while (held_[base_].full) {
      Slot& slot = held_[base_];
      slot.full = false;
      if (!WriteData(slot.data)) return false;
      Advance();
    }
    return true;
  }

  // The packet at the window's base. A value: the run is over (true after
  // the Break). Nothing: go on.
  std::optional<bool> Process(const k::Packet& p) {
    switch (p.type) {
      case k::kFileHeader: {
        if (open_ || named_) return Fail(Outcome::ProtocolError);
        std::vector<std::uint8_t> text;
        if (!s_.Decode(p.data, text)) return Fail(Outcome::ProtocolError);
        NameFile(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        Ack(p.seq, {});
        return std::nullopt;
      }
      case k::kAttributes: {
        if (!named_) return Fail(Outcome::ProtocolError);
        const k::Attributes a = k::DecodeAttributes(p.data);
        total_ = a.length.value_or(0);
        exactLength_ = a.exactLength ? a.length : std::nullopt;
        if (!refused_ && a.length && *a.length > FreeBytes(app_)) {
          core::PrintText(app_, kFileTooBig);
          refused_ = true;
          const std::uint8_t refusal[] = {'N', '1'};
          Ack(p.seq, refusal);
          return std::nullopt;
        }
        if (!refused_) Create();
        const std::uint8_t answer[] = {static_cast<std::uint8_t>(refused_ ? 'N' : 'Y')};
        Ack(p.seq, answer);
        return std::nullopt;
      }
      case k::kData: {
        if (!named_) return Fail(Outcome::ProtocolError);
        if (!open_ && !refused_) Create();
        inData_ = true;
        if (refused_) {
          const std::uint8_t stop[] = {'X'};
          Ack(p.seq, stop);
          return std::nullopt;
        }
        if (!WriteData(p.data)) return false;
        if (!s_.agreement().streaming) Ack(p.seq, {});
        return std::nullopt;
      }
      case k::kEndOfFile:
        if (!named_) return Fail(Outcome::ProtocolError);
        if (!EndFile(!p.data.empty() && p.data[0] == 'D')) return false;
        named_ = false;
        refused_ = false;
        inData_ = false;
        Ack(p.seq, {});
        return std::nullopt;
      case k::kBreak:
        if (named_) return Fail(Outcome::ProtocolError);
        Ack(p.seq, {});
        s_.Flush();
        return true;
      default:
        return Fail(Outcome::ProtocolError);
    }
  }

  // The sender's End-of-file, with its discard mark or not. The file came
  // whole, or it is kept as far as it came: cancelled by the sender, or
  // shorter than its exact length said. Neither of those is received, and
  // the batch then is not all received either. False for a full disk.
  [[nodiscard]] bool EndFile(bool discard) {
    if (!open_ && !refused_ && !discard) Create();
    s_.EndProgress();
    if (!open_) return true;  // refused by us: the sender's discard is its answer
    if (discard) {
      (void)CloseFile(Arrival::Partial);
      core::PrintText(app_, kFileCancelled);
      allWhole_ = false;
      return true;
    }
    if (exactLength_ && written_ < *exactLength_) {
      (void)CloseFile(Arrival::Partial);
      internal::ShowFileIncomplete(app_);
      allWhole_ = false;
      return true;
    }
    if (!CloseFile(Arrival::Whole)) return Fail(Outcome::DiskFull);
    internal::ShowFileDone(app_, internal::Direction::Receiving);
    return true;
  }

  void NameFile(std::string_view text) {
    TransferState& t = Transfer(app_);
    // A name given to the receive names its first file.
    if (t.transferNameLine.count > 0 && !givenNameUsed_) {
      givenNameUsed_ = true;
      app_.workFile.fcb = platform::dos::ExtendedFcb{};
      if (files::FileParseName(t.transferNameLine.View(), 0, app_.workFile).ok && !files::IsDevice(app_.workFile.drive()) &&
          app_.workFile.fcb.fcb.name[0] != ' ') {
        named_ = true;
      }
    }
    if (!named_) {
      named_ = true;
      // A name that cannot be a file here (a device's, or none at all) is
      // refused like a declined file.
      if (!NameReceivedFile(app_, text, app_.workFile)) {
        refused_ = true;
        core::PrintText(app_, kNameRefused);
        total_ = 0;
        exactLength_.reset();
        written_ = 0;
        return;
      }
    }
    total_ = 0;
    exactLength_.reset();
    written_ = 0;
    core::PrintText(app_, internal::kNowReceiving);
    files::FilePrintName(app_, app_.workFile);
    core::NewLine(app_);
  }

  void Create() {
    if (!CreateWithConflictRule(app_, app_.workFile, buffer_, files::FileMode::Binary)) {
      // A name the drive refuses: the sender is told as for a refused file.
      core::PrintText(app_, core::kFilenameErrorLine);
      refused_ = true;
      return;
    }
    // The rule threw the new file away (IGNORE, or ENQUIRE answered no):
    // the sender is told with the protocol's refusal instead.
    if (app_.workFile.drive() == files::kDeviceNul) {
      refused_ = true;
      return;
    }
    open_ = true;
    s_.StartProgress(PlainFileName(app_.workFile), total_);
  }

  bool WriteData(std::span<const std::uint8_t> data) {
    decoded_.clear();
    if (!s_.Decode(data, decoded_)) return Fail(Outcome::ProtocolError);
    if (!open_) return true;
    bool thrown = true;
    const bool written = internal::WriteOrDiskFull([&] {
      const bool all = files::FileWriteBytes(app_, app_.workFile, decoded_);
      thrown = false;
      return all;
    });
    if (!written) {
      if (thrown) open_ = false;  // closed by the layer with what fitted
      return Fail(Outcome::DiskFull);
    }
    written_ += decoded_.size();
    s_.ShowProgress(written_);
    return true;
  }

  struct Slot {
    bool full = false;
    std::vector<std::uint8_t> data;
  };

  KermitSession& s_;
  core::App& app_;
  std::span<std::uint8_t> buffer_;
  k::InitParams theirs_;
  k::InitParams answer_;
  std::uint8_t base_ = 0;     // the next packet to take in order
  unsigned taken_ = 0;        // packets taken in order, up to a whole cycle of numbers
  unsigned furthest_ = 0;     // how far past base_ the furthest held packet lies
  std::uint64_t lastArrival_ = 0;
  std::uint64_t baseNakAt_ = 0;
  std::array<Slot, k::kSequenceModulo> held_{};
  std::vector<std::uint8_t> decoded_;
  bool named_ = false;
  bool open_ = false;
  bool refused_ = false;
  bool inData_ = false;
  bool givenNameUsed_ = false;
  std::uint64_t total_ = 0;
  std::optional<std::uint64_t> exactLength_;  // the attributes' exact length, when they gave one
  bool allWhole_ = true;
  std::uint64_t written_ = 0;
};

}  // namespace

void KermitReceive(core::App& app, KermitMode mode) {
  // Remote mode and the time-out come back however the receive ends: a
  // full disk in the answer role leaves it by a mode switch.
  core::RemoteModeScope remote(app, app.state.remoteMode);
  struct Restore {
    core::App& app;
    ~Restore() { serial::SetReceiveTimeout(app, serial::kWaitForEver); }
  };
  const Restore restore{app};
  remote.Set(false);
  KermitSession session(app, mode);
  std::vector<std::uint8_t> buffer(kFileBufferRecords * files::kRecordSize);
  Receiver receiver(session, buffer);
  bool finished = false;
  finished = receiver.Run();
  (void)receiver.CloseFile();
  if (session.aborted()) {
    // What the sender still sends is not for the screen.
    session.Settle();
    internal::ShowAborted(app, internal::Direction::Receiving, session.AbortText());
  } else if (finished && receiver.allWhole()) {
    internal::ShowRunDone(app, internal::Direction::Receiving);
  }
}

}  // namespace xfer
