// The line side of a Kermit transfer: packets out and in through the shared
// link, the agreement and the ways a transfer ends.
#include "xfer/internal/kermit_session.h"

#include <algorithm>


namespace xfer::internal {
namespace {

// Bytes that make no packet (noise, a terminal's chatter) end a read as
// damage after this many, so a babbling line cannot hold a transfer.
constexpr std::size_t kNoiseLimit = 2 * kermit::kLongLimit + 64;
constexpr std::uint16_t kMinWaitMs = 2000;
constexpr std::uint64_t kMinRetryMs = 250;
constexpr std::uint64_t kRetrySlackMs = 200;
constexpr std::uint16_t kMaxWaitMs = 15000;
constexpr std::uint8_t kOurWindow = kermit::kMaxWindow;
constexpr std::uint16_t kOurLongLength = kermit::kLongLimit;
constexpr std::size_t kMaxErrorText = 80;
constexpr std::uint16_t kSettleQuietMs = 1000;
constexpr unsigned kErrorRepeats = 3;

}  // namespace

KermitSession::KermitSession(core::App& a, KermitMode mode)
    : app(a),
      link_(a),
      mode_(mode),
      // Parity takes the top bit of every byte, and 7 data bits have none.
      sevenBit_(a.params.dataBitsCode == 0 || a.params.parityCode != 0),
      reliable_(a.machine.line().Reliable()) {
  reader_.SetCheckType(1);
  reader_.SetLimit(kermit::kReadLimit);
}

kermit::InitParams KermitSession::Offer() const {
  kermit::InitParams p;
  p.maxLength = static_cast<std::uint8_t>(kermit::kShortLimit);
  p.timeoutSeconds = kKermitTimeoutSeconds;
  p.eol = '\r';
  p.ctlPrefix = '#';
  p.binPrefix = sevenBit_ ? '&' : 'Y';
  p.checkType = 3;
  p.repeatPrefix = '~';
  p.longPackets = true;
  p.windows = true;
  p.attributes = true;
  p.windowSize = kOurWindow;
  p.longLength = kOurLongLength;
  p.streaming = reliable_;
  return p;
}

void KermitSession::Agree(const kermit::Agreement& agreement) {
  agreement_ = agreement;
  // FLOW ON says the far end holds on XON and XOFF (capture relies on it),
  // so something on the path looks for them.
  agreement_.encode.flowTwins = app.params.flowControl != 0;
  reader_.SetCheckType(agreement.checkType);
}

std::uint16_t KermitSession::WaitMs() const {
  const unsigned ms = agreement_.peerTimeoutSeconds * 1000U;
  return static_cast<std::uint16_t>(std::clamp<unsigned>(ms, kMinWaitMs, kMaxWaitMs));
}

std::uint16_t KermitSession::RetryWaitMs() const {
  if (!roundTrip_.known()) return WaitMs();
  const std::uint64_t ms = 4 * roundTrip_.Ms() + kRetrySlackMs;
  return static_cast<std::uint16_t>(std::clamp<std::uint64_t>(ms, kMinRetryMs, WaitMs()));
}

// Retries are not shown as they happen (the progress line stays one line
// that rewrites itself); they show in the abort text when they run out.
bool KermitSession::Retry(unsigned& tries, std::uint64_t since, std::uint8_t seq, unsigned limit) {
  if (++tries > limit && Now() - since >= kGiveUpMs) {
    Abort(Outcome::Errors, seq);
    return false;
  }
  return true;
}

KermitSession::Got KermitSession::Read(std::uint16_t ms) {
  std::size_t noise = 0;
  for (;;) {
    if (inboxAt_ == inboxEnd_) {
      // No more from the ring than the packet being read needs: what
      // follows stays there for the next read, or for whoever reads next.
      inboxAt_ = 0;
      const std::size_t want = std::clamp<std::size_t>(reader_.BodyWanted(), 1, inbox_.size());
      inboxEnd_ = link_.Drain(std::span(inbox_).first(want));
      if (inboxEnd_ == 0) {
        const LineByte r = link_.Next(ms);
        if (r.Escaped()) return Got::Escape;
        if (r.CarrierLost()) return Got::CarrierLost;
        if (!r.ok()) return Got::Timeout;
        inbox_[0] = r.value;
        inboxEnd_ = 1;
      }
      if (sevenBit_) {
        for (std::size_t i = 0; i < inboxEnd_; ++i) inbox_[i] &= 0x7F;
      }
    }
    // Bytes that make no packet: as many as may come before the read ends.
    const std::size_t room = std::min(inboxEnd_ - inboxAt_, kNoiseLimit + 1 - noise);
    std::size_t taken = 0;
    const kermit::PacketReader::Event e = reader_.Feed(std::span(inbox_).subspan(inboxAt_, room), taken);
    inboxAt_ += taken;
    if (e == kermit::PacketReader::Event::Packet) return Got::Packet;
    if (e == kermit::PacketReader::Event::Damaged) return Got::Damaged;
    noise += taken;
    if (noise > kNoiseLimit) {
      reader_.Reset();
      return Got::Damaged;
    }
  }
}

void KermitSession::Frame(std::vector<std::uint8_t>& out, std::uint8_t seq, std::uint8_t type,
                          std::span<const std::uint8_t> data) const {
  kermit::BuildPacket(out, seq, type, data, agreement_.framing);
}

void KermitSession::SendFramed(std::span<const std::uint8_t> bytes) { link_.Send(bytes); }

void KermitSession::Send(std::uint8_t seq, std::uint8_t type, std::span<const std::uint8_t> data) {
  out_.clear();
  Frame(out_, seq, type, data);
  SendFramed(out_);
}

void KermitSession::SendText(std::uint8_t seq, std::uint8_t type, std::string_view text) {
  const std::vector<std::uint8_t> data = EncodeText(text);
  Send(seq, type, data);
}

std::vector<std::uint8_t> KermitSession::EncodeText(std::string_view text) const {
  std::vector<std::uint8_t> data;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  (void)kermit::EncodeData(data, bytes, kermit::kShortLimit - 5, agreement_.encode);
  return data;
}

bool KermitSession::Decode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) const {
  return kermit::DecodeData(data, agreement_.decode, out);
}

void KermitSession::StartProgress(std::string_view name, std::uint64_t total) {
  progressDone_ = 0;
  progress_.reset();
  progress_.emplace(app, name, total != 0 ? std::optional<std::uint64_t>(total) : std::nullopt);
}

void KermitSession::ShowProgress(std::uint64_t done) {
  progressDone_ = done;
  if (progress_) progress_->Update(done);
}

void KermitSession::EndProgress() {
  if (progress_) progress_->Finish(progressDone_);
  progress_.reset();
}

void KermitSession::Abort(Outcome reason, std::uint8_t seq) {
  if (reason_) return;
  reason_ = reason;
  if (!PeerToBeTold(reason)) return;
  SendText(seq, kermit::kError, AbortText());
  link_.Flush();
}

void KermitSession::Settle() {
  bool told = reason_ && PeerToBeTold(*reason_);
  unsigned repeats = 0;
  for (;;) {
    switch (Read(kSettleQuietMs)) {
      case Got::Packet: {
        const kermit::Packet& p = packet();
        if (p.type == kermit::kError) {
          told = false;  // the peer has given up as well
        } else if (told && repeats < kErrorRepeats) {
          ++repeats;
          // The number the peer waits for: past its ACK, at its NAK or packet.
          SendText(p.type == kermit::kAck ? kermit::NextSeq(p.seq) : p.seq, kermit::kError, AbortText());
          link_.Flush();
        }
        break;
      }
      case Got::Damaged:
        break;
      case Got::Timeout:
      case Got::Escape:
      case Got::CarrierLost:
        return;
    }
  }
}

void KermitSession::AbortFromPeer(const kermit::Packet& error) {
  if (reason_) return;
  reason_ = Outcome::CancelledByPeer;
  std::vector<std::uint8_t> text;
  if (!Decode(error.data, text)) text.assign(error.data.begin(), error.data.end());
  remoteText_.clear();
  for (const std::uint8_t c : text) {
    if (remoteText_.size() >= kMaxErrorText) break;
    // Only printable characters reach the screen: the text is the peer's.
    remoteText_.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
  }
}

std::string KermitSession::AbortText() const {
  if (!reason_) return {};
  switch (*reason_) {
    case Outcome::Done:
    case Outcome::Skipped:
    case Outcome::Incomplete:
      return {};
    case Outcome::Escape:
      return "Cancelled";
    case Outcome::Errors:
    case Outcome::Timeout:
      return "Too many retries";
    case Outcome::CancelledByPeer:
      return "Remote error: " + remoteText_;
    case Outcome::LineLost:
      return "Carrier lost";
    case Outcome::ProtocolError:
      return "Protocol error";
    case Outcome::NoEighthBit:
      return "8th-bit prefixing refused on a 7-bit line";
    case Outcome::DiskFull:
      return "Disk full";
  }
  return {};
}

}  // namespace xfer::internal
