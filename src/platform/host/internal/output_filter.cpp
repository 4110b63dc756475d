#include "platform/host/internal/output_filter.h"

#include <algorithm>

namespace platform::host::internal {
namespace {

constexpr std::uint8_t kBell = 0x07;
constexpr std::uint8_t kCancel = 0x18;      // CAN
constexpr std::uint8_t kSubstitute = 0x1A;  // SUB
constexpr std::uint8_t kEscape = 0x1B;
constexpr std::uint8_t kDelete = 0x7F;
constexpr std::uint8_t kC1Dcs = 0x90;
constexpr std::uint8_t kC1Sos = 0x98;
constexpr std::uint8_t kC1Csi = 0x9B;
constexpr std::uint8_t kC1St = 0x9C;
constexpr std::uint8_t kC1Osc = 0x9D;
constexpr std::uint8_t kC1Pm = 0x9E;
constexpr std::uint8_t kC1Apc = 0x9F;
// The titles that may pass: OSC 0 (icon name and title) and OSC 2 (title).
constexpr unsigned kOscIconAndTitle = 0;
constexpr unsigned kOscTitle = 2;
constexpr unsigned kParameterCap = 10'000;  // a larger number means nothing to us
constexpr unsigned kNoNumber = kParameterCap + 1;  // an OSC with no number is no title
constexpr unsigned kOriginModeParameter = 6;
constexpr unsigned kBracketedPasteParameter = 2004;
constexpr std::size_t kTitlePrefixSize = 4;  // ESC ] n ;

bool IsC1(std::uint8_t byte) { return byte >= 0x80 && byte <= 0x9F; }
bool Cancels(std::uint8_t byte) { return byte == kCancel || byte == kSubstitute; }

}  // namespace

std::string_view OutputFilter::One(std::uint8_t byte) {
  pass_[0] = static_cast<char>(byte);
  return {pass_.data(), 1};
}

std::string_view OutputFilter::Two(std::uint8_t first, std::uint8_t second) {
  pass_[0] = static_cast<char>(first);
  pass_[1] = static_cast<char>(second);
  return {pass_.data(), 2};
}

std::string_view OutputFilter::Feed(std::uint8_t byte) {
  // On an 8-bit screen a C1 control acts in any state: ST ends a string,
  // the others cancel what is under way and act as in text.
  if (c1_ == C1Controls::Obeyed && IsC1(byte) && state_ != State::Ground) {
    const bool inString = state_ != State::Escape && state_ != State::Csi;
    if (byte == kC1St && inString) {
      const bool title = state_ == State::Title || (state_ == State::StringEscape && titleWanted_);
      state_ = State::Ground;
      return title ? EndTitle() : std::string_view{};
    }
    state_ = State::Ground;
  }
  switch (state_) {
    case State::Ground:
      return Ground(byte);
    case State::Escape:
      return Escape(byte);
    case State::Csi:
      return Csi(byte);
    case State::OscNumber:
      if (byte >= '0' && byte <= '9') {
        oscNumber_ = std::min((oscNumber_ == kNoNumber ? 0 : oscNumber_ * 10) + (byte - '0'), kParameterCap);
        return {};
      }
      if (byte == ';' && (oscNumber_ == kOscIconAndTitle || oscNumber_ == kOscTitle)) {
        title_[0] = static_cast<char>(kEscape);
        title_[1] = ']';
        title_[2] = static_cast<char>('0' + oscNumber_);
        title_[3] = ';';
        titleSize_ = 0;
        state_ = State::Title;
        return {};
      }
      state_ = State::DropOsc;
      return InString(byte);
    case State::Title:
      if (byte >= 0x20 && byte < kDelete) {
        if (titleSize_ < kMaxTitle) title_[kTitlePrefixSize + titleSize_++] = static_cast<char>(byte);
        return {};
      }
      if (byte == kBell) {
        state_ = State::Ground;
        return EndTitle();
      }
      if (byte == kEscape) {
        titleWanted_ = true;
        state_ = State::StringEscape;
        return {};
      }
      // A title of anything but printable ASCII is not shown at all.
      state_ = State::DropOsc;
      return InString(byte);
    case State::DropOsc:
    case State::DropString:
      return InString(byte);
    case State::StringEscape:
      if (byte == '\\') {
        const bool title = titleWanted_;
        state_ = State::Ground;
        return title ? EndTitle() : std::string_view{};
      }
      // The string broke off; the ESC begins whatever this byte makes of it.
      state_ = State::Escape;
      return Escape(byte);
  }
  return {};
}

std::string_view OutputFilter::Ground(std::uint8_t byte) {
  if (byte == kEscape) {
    state_ = State::Escape;
    return {};
  }
  if (c1_ == C1Controls::Obeyed && IsC1(byte)) {
    switch (byte) {
      case kC1Csi:
        state_ = State::Csi;
        csiPrivate_ = csiIntermediate_ = csiHasSix_ = csiHasPaste_ = false;
        csiParameter_ = 0;
        return One(byte);
      case kC1Osc:
        state_ = State::OscNumber;
        oscNumber_ = kNoNumber;
        return {};
      case kC1Dcs:
      case kC1Sos:
      case kC1Pm:
      case kC1Apc:
        state_ = State::DropString;
        return {};
      default:
        return One(byte);
    }
  }
  return One(byte);
}

std::string_view OutputFilter::Escape(std::uint8_t byte) {
  switch (byte) {
    case ']':
      state_ = State::OscNumber;
      oscNumber_ = kNoNumber;
      return {};
    case 'P':  // DCS
    case 'X':  // SOS
    case '^':  // PM
    case '_':  // APC
    case 'k':  // a multiplexer's window name
      state_ = State::DropString;
      return {};
    case '[':
      state_ = State::Csi;
      csiPrivate_ = csiIntermediate_ = csiHasSix_ = csiHasPaste_ = false;
      csiParameter_ = 0;
      return Two(kEscape, byte);
    case kEscape:
      return {};  // the first ESC began nothing
    case '\\':
      state_ = State::Ground;
      return {};  // an ST with no string to end
    default:
      break;
  }
  if (Cancels(byte)) {
    state_ = State::Ground;
    return One(byte);
  }
  // A control inside the sequence is obeyed there and the sequence goes on:
  // ESC CR ] is still an OSC.
  if (byte < 0x20 || byte == kDelete) return One(byte);
  state_ = State::Ground;
  return Two(kEscape, byte);
}

std::string_view OutputFilter::Csi(std::uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    csiParameter_ = std::min(csiParameter_ * 10 + (byte - '0'), kParameterCap);
  } else if (byte == ';' || byte == ':') {
    csiHasSix_ = csiHasSix_ || csiParameter_ == kOriginModeParameter;
    csiHasPaste_ = csiHasPaste_ || csiParameter_ == kBracketedPasteParameter;
    csiParameter_ = 0;
  } else if (byte >= 0x3C && byte <= 0x3F) {
    csiPrivate_ = csiPrivate_ || byte == '?';
  } else if (byte >= 0x20 && byte <= 0x2F) {
    csiIntermediate_ = true;
  } else if (byte >= 0x40 && byte <= 0x7E) {
    csiHasSix_ = csiHasSix_ || csiParameter_ == kOriginModeParameter;
    csiHasPaste_ = csiHasPaste_ || csiParameter_ == kBracketedPasteParameter;
    if (!csiIntermediate_ && (byte == 'l' || byte == 'r') && csiPrivate_ && csiHasPaste_) pasteModeChanged_ = true;
    // DECSTBM (CSI r), and origin mode set (CSI ? 6 h) or restored (CSI ? 6 r).
    if (!csiIntermediate_ && byte == 'r' && !csiPrivate_) marginsMoved_ = true;
    if (!csiIntermediate_ && (byte == 'h' || byte == 'r') && csiPrivate_ && csiHasSix_) marginsMoved_ = true;
    state_ = State::Ground;
  } else if (byte == kEscape) {
    state_ = State::Escape;
    return {};
  } else if (Cancels(byte)) {
    state_ = State::Ground;
  }
  return One(byte);
}

std::string_view OutputFilter::InString(std::uint8_t byte) {
  if (byte == kEscape) {
    titleWanted_ = false;
    state_ = State::StringEscape;
  } else if (Cancels(byte) || (byte == kBell && state_ == State::DropOsc)) {
    state_ = State::Ground;
  }
  return {};
}

std::string_view OutputFilter::EndTitle() {
  title_[kTitlePrefixSize + titleSize_] = static_cast<char>(kBell);
  return {title_.data(), kTitlePrefixSize + titleSize_ + 1};
}

}  // namespace platform::host::internal
