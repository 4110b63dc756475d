// xfer/internal/zmodem_link.h: ZMODEM's frames on the shared link: headers
// and subpackets sent through it, received ones found with the frame parser
// in what the link drains from the ring, every wait bounded and ESC and the
// carrier watched.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "protocol/zmodem_frame.h"
#include "xfer/internal/link.h"
#include "xfer/outcome.h"

namespace xfer::internal {

class ZmodemLink {
 public:
  enum class Got : std::uint8_t { Header, Subpacket, BadFrame, Cancel, Timeout, Escape, LineLost };

  explicit ZmodemLink(core::App& app) : link_(app) {}

  // The next frame event within `ms` in all (garbage does not stretch it),
  // and, when `quietMs` is not 0, before the line has been quiet that long:
  // a peer that stops sending is waiting for us, and a frame cut short on a
  // noisy line would otherwise cost the whole wait.
  [[nodiscard]] Got Next(std::uint16_t ms, std::uint16_t quietMs = 0);
  // Milliseconds on the session's clock, for measuring the peer's replies.
  [[nodiscard]] std::uint64_t NowMs() const { return link_.NowMs(); }
  // What came since the last Next without waiting: Timeout when nothing did.
  [[nodiscard]] Got Poll();
  [[nodiscard]] const zmodem::Header& header() const { return parser_.header(); }
  [[nodiscard]] std::span<const std::uint8_t> data() const { return parser_.data(); }
  [[nodiscard]] std::uint8_t frameEnd() const { return parser_.frameEnd(); }
  // The next raw byte (the "OO" after ZFIN), within `ms`; false if none came.
  [[nodiscard]] bool TakeRawByte(std::uint16_t ms);
  // The next raw byte itself within `ms`; nothing when none came.
  [[nodiscard]] std::optional<std::uint8_t> NextRawByte(std::uint16_t ms);
  // Throws away what the line brings until it has been quiet for `quietMs`
  // (at most `mostMs` in all; ESC or a lost line end it too): a cancelled
  // sender's stream is still on its way, and it is no text for the screen.
  void DropUntilQuiet(std::uint16_t quietMs, std::uint16_t mostMs);
  // Drops any subpacket that follows: the receiver is not taking it.
  void Hunt() { parser_.Hunt(); }

  void SendHex(const zmodem::Header& header);
  void SendBinary(const zmodem::Header& header);
  void SendSubpacket(std::span<const std::uint8_t> data, std::uint8_t frameEnd);
  void SendRaw(std::string_view bytes);
  // Eight CANs and as many backspaces, the protocol's abort.
  void SendCancel();
  // Sends what is gathered (the line's backlog goes out at the next wait).
  void Flush();
  // Out to the host now: the session's last words, which no wait follows.
  void FlushToHost();
  // Drops what the peer has sent and nobody will read (its repeated
  // headers), up to what the host line holds now.
  void DropWhatCame();
  // A key waiting, read: true when it was ESC.
  [[nodiscard]] bool EscapeTyped() { return link_.EscapeTyped(); }

  void UseCheck(zmodem::Check check) { check_ = check; }
  [[nodiscard]] zmodem::Check check() const { return check_; }
  zmodem::Encoder& encoder() { return encoder_; }

 private:
  [[nodiscard]] Got Translate(zmodem::Parser::Event event);

  // Feeds the bytes taken from the ring and not yet parsed; an event stops
  // it with the rest kept for the next call.
  [[nodiscard]] std::optional<Got> FeedPending();
  [[nodiscard]] bool TakeFromRing();

  Link link_;
  std::array<std::uint8_t, 512> pending_{};
  std::size_t pendingAt_ = 0;
  std::size_t pendingEnd_ = 0;
  zmodem::Parser parser_;
  zmodem::Encoder encoder_;
  zmodem::Check check_ = zmodem::Check::Crc32;
  std::vector<std::uint8_t> out_;
};

// How a run ends on this event, when it ends it: ESC, a lost line, the
// peer's cancel.
[[nodiscard]] std::optional<Outcome> EndOf(ZmodemLink::Got got);

// Cancels the peer unless it is gone or cancelled first, and shows why the
// transfer ended; a cancel by the peer shows `cancelled`.
void ShowZmodemAbort(core::App& app, ZmodemLink& link, Outcome reason, std::string_view cancelled);

}  // namespace xfer::internal
