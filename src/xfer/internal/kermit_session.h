// xfer/internal/kermit_session.h: what both directions of a Kermit transfer
// share: packets to and from the line, the agreement, the abort reasons and
// their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/file_record.h"
#include "xfer/kermit.h"
#include "xfer/internal/link.h"
#include "xfer/kermit_packet.h"
#include "xfer/outcome.h"
#include "xfer/progress.h"

namespace xfer::internal {

inline constexpr unsigned kKermitRetries = 10;
// Repeats come as fast as the line's round trip allows, so a packet is given
// up only after its tries and this long without an answer as well.
inline constexpr std::uint64_t kGiveUpMs = 10000;
inline constexpr std::uint8_t kKermitTimeoutSeconds = 5;

class KermitSession {
 public:
  KermitSession(core::App& app, KermitMode mode);

  enum class Got : std::uint8_t { Packet, Damaged, Timeout, Escape, CarrierLost };
  // The next packet, waiting at most `ms` of quiet line (0: only what is here).
  [[nodiscard]] Got Read(std::uint16_t ms);
  [[nodiscard]] const kermit::Packet& packet() const { return reader_.packet(); }

  // Builds and sends a packet with the agreed framing.
  void Send(std::uint8_t seq, std::uint8_t type, std::span<const std::uint8_t> data);
  void SendText(std::uint8_t seq, std::uint8_t type, std::string_view text);
  // Sends bytes already framed (a window's stored packet).
  void SendFramed(std::span<const std::uint8_t> bytes);
  // Out to the host now, not at the next wait: a run's last packet.
  void Flush() { link_.Flush(); }
  void Frame(std::vector<std::uint8_t>& out, std::uint8_t seq, std::uint8_t type,
             std::span<const std::uint8_t> data) const;

  // What this side offers in its Send-Init (or its answer).
  [[nodiscard]] kermit::InitParams Offer() const;
  void Agree(const kermit::Agreement& agreement);
  [[nodiscard]] const kermit::Agreement& agreement() const { return agreement_; }
  [[nodiscard]] bool sevenBit() const { return sevenBit_; }
  [[nodiscard]] KermitMode mode() const { return mode_; }
  // The time to wait for the peer's next packet.
  [[nodiscard]] std::uint16_t WaitMs() const;
  // The time after which a packet goes again: a few round trips as measured
  // (at least a second, at most WaitMs), WaitMs until there is a measure.
  [[nodiscard]] std::uint16_t RetryWaitMs() const;
  // A packet's answer came after `ms` (first sends only, so that a
  // repeat's late answer does not count).
  void NoteRoundTrip(std::uint64_t ms) { roundTrip_.Heard(ms); }
  // The peer's round trip as measured, in milliseconds; 0 until measured.
  [[nodiscard]] std::uint64_t RoundTrip() const { return roundTrip_.Ms(); }
  // Milliseconds on the session's clock.
  [[nodiscard]] std::uint64_t Now() const { return link_.NowMs(); }
  // A key waiting, read: true when it was ESC (other keys are dropped).
  [[nodiscard]] bool EscapeTyped() { return link_.EscapeTyped(); }
  // One more failure of the packet numbered `seq`, first sent (or last
  // heard from) at `since` (Now): false, with the abort recorded, once it
  // has failed more than `limit` times and waited long enough to be given up.
  [[nodiscard]] bool Retry(unsigned& tries, std::uint64_t since, std::uint8_t seq, unsigned limit = kKermitRetries);

  // Records why the transfer ends; the first reason wins. For our own
  // reasons an Error packet tells the peer (CancelledByPeer is the peer's
  // Error packet, its text kept; Errors: no answer, or only damage).
  void Abort(Outcome reason, std::uint8_t seq);
  void AbortFromPeer(const kermit::Packet& error);
  // How a read that ESC or a lost carrier ended ends the transfer.
  [[nodiscard]] static Outcome LineEnd(Got got) { return got == Got::Escape ? Outcome::Escape : Outcome::LineLost; }
  // The abort for such a read.
  void AbortForLine(Got got, std::uint8_t seq) { Abort(LineEnd(got), seq); }
  [[nodiscard]] std::optional<Outcome> aborted() const { return reason_; }
  // After an abort, reads the line until it is quiet. A peer that goes on
  // with the transfer did not take our Error packet (it was lost, or came
  // when the peer was not reading), so it gets it again.
  void Settle();
  // The reason as a text for the abort message.
  [[nodiscard]] std::string AbortText() const;

  // The running display of the file in hand, the progress line of the
  // streaming protocols. `total` is its length when known (0: unknown).
  void StartProgress(std::string_view name, std::uint64_t total);
  // `done` bytes of the file have been acknowledged (or, streaming, sent) or stored.
  void ShowProgress(std::uint64_t done);
  void EndProgress();

  // Decodes packet data with the agreed prefixes; false for a bad sequence.
  [[nodiscard]] bool Decode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) const;
  [[nodiscard]] std::vector<std::uint8_t> EncodeText(std::string_view text) const;

  core::App& app;

 private:
  Link link_;
  KermitMode mode_;
  bool sevenBit_;
  bool reliable_;
  kermit::PacketReader reader_;
  kermit::Agreement agreement_;
  std::optional<Outcome> reason_;
  xfer::internal::RoundTrip roundTrip_;
  std::string remoteText_;
  std::optional<ProgressLine> progress_;
  std::uint64_t progressDone_ = 0;
  std::vector<std::uint8_t> out_;
  // Bytes taken from the ring and not yet fed to the reader (after damage).
  std::vector<std::uint8_t> inbox_ = std::vector<std::uint8_t>(kermit::kReadLimit);
  std::size_t inboxAt_ = 0;
  std::size_t inboxEnd_ = 0;
};

}  // namespace xfer::internal
