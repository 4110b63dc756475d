#include "xfer/internal/zmodem_link.h"

#include <algorithm>

#include "core/console.h"
#include "xfer/internal/ending.h"

namespace xfer::internal {
namespace {

constexpr std::uint8_t kBackspace = 0x08;
constexpr int kCancelBytes = 8;
// Bytes taken straight from the ring between looks at the keyboard and the
// clock: a look can be a system call, the ring holds 1,024.
constexpr unsigned kBytesBetweenLooks = 512;

}  // namespace

ZmodemLink::Got ZmodemLink::Translate(zmodem::Parser::Event event) {
  using Event = zmodem::Parser::Event;
  switch (event) {
    case Event::Header:
      return Got::Header;
    case Event::Subpacket:
      return Got::Subpacket;
    case Event::BadHeader:
    case Event::BadSubpacket:
      return Got::BadFrame;
    case Event::Cancel:
      return Got::Cancel;
    case Event::None:
      break;
  }
  return Got::Timeout;
}

std::optional<ZmodemLink::Got> ZmodemLink::FeedPending() {
  while (pendingAt_ < pendingEnd_) {
    // A subpacket's plain bytes go in a run at a time, the rest one by one.
    pendingAt_ += parser_.TakeData(std::span<const std::uint8_t>(pending_).subspan(pendingAt_, pendingEnd_ - pendingAt_));
    if (pendingAt_ == pendingEnd_) break;
    const zmodem::Parser::Event e = parser_.Feed(pending_[pendingAt_++]);
    if (e != zmodem::Parser::Event::None) return Translate(e);
  }
  return std::nullopt;
}

bool ZmodemLink::TakeFromRing() {
  pendingAt_ = 0;
  pendingEnd_ = link_.Drain(pending_);
  return pendingEnd_ != 0;
}

ZmodemLink::Got ZmodemLink::Next(std::uint16_t ms, std::uint16_t quietMs) {
  Flush();
  const std::uint64_t start = link_.NowMs();
  const std::uint64_t deadline = start + ms;
  std::uint64_t quietDeadline = quietMs != 0 ? start + quietMs : deadline;
  unsigned sinceLook = 0;
  bool heard = false;  // bytes came since the clock was last read
  for (;;) {
    if (const std::optional<Got> got = FeedPending()) return *got;
    // Bytes already in the ring are taken as they are, a ring's worth at a
    // time; the timed receive (which looks at the keyboard) runs when the
    // ring is dry, and every so often the keyboard and the deadline are
    // looked at anyway.
    if (sinceLook < kBytesBetweenLooks && TakeFromRing()) {
      sinceLook += static_cast<unsigned>(pendingEnd_);
      heard = true;
      continue;
    }
    sinceLook = 0;
    const std::uint64_t now = link_.NowMs();
    if (heard && quietMs != 0) quietDeadline = std::min(now + quietMs, deadline);
    heard = false;
    const std::uint64_t until = std::min(deadline, quietDeadline);
    if (now >= until) return Got::Timeout;
    const LineByte r = link_.Receive(static_cast<std::uint16_t>(std::min<std::uint64_t>(until - now, 0xFFFE)));
    if (r.Escaped()) return Got::Escape;
    if (r.CarrierLost()) return Got::LineLost;
    if (!r.ok()) continue;  // quiet for now; the next look decides
    heard = true;
    const zmodem::Parser::Event e = parser_.Feed(r.value);
    if (e != zmodem::Parser::Event::None) return Translate(e);
  }
}

bool ZmodemLink::TakeRawByte(std::uint16_t ms) {
  if (pendingAt_ < pendingEnd_) {
    ++pendingAt_;
    return true;
  }
  return link_.Receive(ms).ok();
}

std::optional<std::uint8_t> ZmodemLink::NextRawByte(std::uint16_t ms) {
  if (pendingAt_ < pendingEnd_) return pending_[pendingAt_++];
  const LineByte r = link_.Receive(ms);
  if (!r.ok()) return std::nullopt;
  return r.value;
}

void ZmodemLink::DropUntilQuiet(std::uint16_t quietMs, std::uint16_t mostMs) {
  pendingAt_ = pendingEnd_;
  parser_.Hunt();
  const std::uint64_t giveUp = link_.NowMs() + mostMs;
  for (;;) {
    while (TakeFromRing()) {
    }
    pendingAt_ = pendingEnd_;
    const std::uint64_t now = link_.NowMs();
    if (now >= giveUp) return;
    if (!link_.Receive(static_cast<std::uint16_t>(std::min<std::uint64_t>(quietMs, giveUp - now))).ok()) return;
  }
}

ZmodemLink::Got ZmodemLink::Poll() {
  if (const std::optional<Got> got = FeedPending()) return *got;
  while (link_.Available() && TakeFromRing()) {
    if (const std::optional<Got> got = FeedPending()) return *got;
  }
  if (link_.LineLost()) return Got::LineLost;
  return Got::Timeout;
}

void ZmodemLink::SendHex(const zmodem::Header& header) {
  zmodem::Encoder::HexHeader(header, out_);
  Flush();
}

void ZmodemLink::SendBinary(const zmodem::Header& header) { encoder_.BinaryHeader(header, check_, out_); }

void ZmodemLink::SendSubpacket(std::span<const std::uint8_t> data, std::uint8_t frameEnd) {
  encoder_.Subpacket(data, frameEnd, check_, out_);
  Flush();
}

void ZmodemLink::SendRaw(std::string_view bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  Flush();
}

void ZmodemLink::SendCancel() {
  for (int i = 0; i < kCancelBytes; ++i) out_.push_back(zmodem::kZdle);
  for (int i = 0; i < kCancelBytes; ++i) out_.push_back(kBackspace);
  Flush();
  link_.Flush();
}

void ZmodemLink::Flush() {
  link_.Send(out_);
  out_.clear();
}

void ZmodemLink::FlushToHost() {
  Flush();
  link_.Flush();
}

void ZmodemLink::DropWhatCame() {
  pendingAt_ = pendingEnd_ = 0;
  parser_.Hunt();
  // Bounded: a peer that never stops sending is not waited out.
  constexpr unsigned kMostDrains = 8;
  for (unsigned n = 0; n < kMostDrains && link_.Pending(); ++n) (void)TakeFromRing();
  pendingAt_ = pendingEnd_ = 0;
}

std::optional<Outcome> EndOf(ZmodemLink::Got got) {
  using Got = ZmodemLink::Got;
  switch (got) {
    case Got::Escape:
      return Outcome::Escape;
    case Got::LineLost:
      return Outcome::LineLost;
    case Got::Cancel:
      return Outcome::CancelledByPeer;
    case Got::Header:
    case Got::Subpacket:
    case Got::BadFrame:
    case Got::Timeout:
      break;
  }
  return std::nullopt;
}

void ShowZmodemAbort(core::App& app, ZmodemLink& link, Outcome reason, std::string_view cancelled) {
  if (PeerToBeTold(reason)) link.SendCancel();
  ShowReason(app, reason, cancelled);
}

}  // namespace xfer::internal
