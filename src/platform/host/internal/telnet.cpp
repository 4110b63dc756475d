#include "platform/host/internal/telnet.h"

namespace platform::host::internal {
namespace {

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kNul = 0x00;
// A subnegotiation longer than this is malformed; the bytes after it are
// data again.
constexpr std::size_t kMaxSubnegotiation = 1024;
constexpr std::uint8_t kTerminalTypeIs = 0;
constexpr std::uint8_t kTerminalTypeSend = 1;
constexpr std::string_view kDefaultTerminalType = "ANSI";
constexpr std::size_t kMaxTerminalType = 40;  // RFC 1091 names are short

}  // namespace

TelnetCodec::TelnetCodec(TelnetRole role, TelnetTerminal terminal) : role_(role), terminal_(std::move(terminal)) {}

bool TelnetCodec::WeSupport(std::uint8_t option) const {
  switch (option) {
    case kOptionBinary:
    case kOptionSuppressGoAhead:
      return true;
    case kOptionTerminalType:
    case kOptionWindowSize:
      return role_ == TelnetRole::Client;
    default:
      return false;
  }
}

bool TelnetCodec::HeSupports(std::uint8_t option) const {
  switch (option) {
    case kOptionBinary:
    case kOptionSuppressGoAhead:
      return true;
    case kOptionEcho:
      // The server echoes our typing; a caller echoing our output would be nonsense.
      return role_ == TelnetRole::Client;
    default:
      return false;
  }
}

std::vector<std::uint8_t> TelnetCodec::Start() {
  us_[kOptionBinary] = Side::WantYes;
  him_[kOptionBinary] = Side::WantYes;
  us_[kOptionSuppressGoAhead] = Side::WantYes;
  him_[kOptionSuppressGoAhead] = Side::WantYes;
  return {kIac, kWill, kOptionBinary, kIac, kDo, kOptionBinary,
          kIac, kWill, kOptionSuppressGoAhead, kIac, kDo, kOptionSuppressGoAhead};
}

std::vector<std::uint8_t> TelnetCodec::TakeReplies() {
  std::vector<std::uint8_t> out;
  out.swap(replies_);
  return out;
}

void TelnetCodec::Reply(std::uint8_t command, std::uint8_t option) {
  if (!CanAnswer(option)) return;
  ++answers_[option];
  replies_.insert(replies_.end(), {kIac, command, option});
}

void TelnetCodec::AppendEscaped(std::uint8_t byte) {
  replies_.push_back(byte);
  if (byte == kIac) replies_.push_back(kIac);
}

void TelnetCodec::SendTerminalType() {
  std::string_view type = terminal_.type.empty() ? kDefaultTerminalType : std::string_view(terminal_.type);
  if (type.size() > kMaxTerminalType) type = type.substr(0, kMaxTerminalType);
  replies_.insert(replies_.end(), {kIac, kSb, kOptionTerminalType, kTerminalTypeIs});
  for (const char c : type) AppendEscaped(static_cast<std::uint8_t>(c));
  replies_.insert(replies_.end(), {kIac, kSe});
}

void TelnetCodec::SendWindowSize() {
  if (terminal_.columns == 0 || terminal_.rows == 0) return;
  replies_.insert(replies_.end(), {kIac, kSb, kOptionWindowSize});
  for (const std::uint16_t value : {terminal_.columns, terminal_.rows}) {
    AppendEscaped(static_cast<std::uint8_t>(value >> 8));
    AppendEscaped(static_cast<std::uint8_t>(value));
  }
  replies_.insert(replies_.end(), {kIac, kSe});
}

void TelnetCodec::SetTerminal(const TelnetTerminal& terminal) {
  const bool resized = terminal.columns != terminal_.columns || terminal.rows != terminal_.rows;
  terminal_ = terminal;
  if (resized && sendsWindowSize()) SendWindowSize();
}

std::optional<std::uint8_t> TelnetCodec::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::Data:
      if (byte == kIac) {
        state_ = State::Iac;
        return std::nullopt;
      }
      if (afterCr_ && byte == kNul && !binaryIn()) {
        afterCr_ = false;
        return std::nullopt;
      }
      afterCr_ = byte == kCarriageReturn;
      return byte;

    case State::Iac:
      state_ = State::Data;
      switch (byte) {
        case kIac:
          afterCr_ = false;
          return kIac;  // an escaped FFh data byte
        case kWill: state_ = State::Will; return std::nullopt;
        case kWont: state_ = State::Wont; return std::nullopt;
        case kDo: state_ = State::Do; return std::nullopt;
        case kDont: state_ = State::Dont; return std::nullopt;
        case kSb:
          state_ = State::Sub;
          subLength_ = 0;
          sub_.clear();
          return std::nullopt;
        default:
          // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA, a stray SE, or no command
          // at all: nothing for an 8-bit line to do.
          return std::nullopt;
      }

    case State::Will:
      state_ = State::Data;
      ReceiveWill(byte);
      return std::nullopt;
    case State::Wont:
      state_ = State::Data;
      ReceiveWont(byte);
      return std::nullopt;
    case State::Do:
      state_ = State::Data;
      ReceiveDo(byte);
      return std::nullopt;
    case State::Dont:
      state_ = State::Data;
      ReceiveDont(byte);
      return std::nullopt;

    case State::Sub:
      if (byte == kIac) {
        state_ = State::SubIac;
      } else if (++subLength_ > kMaxSubnegotiation) {
        state_ = State::Data;
      } else if (sub_.size() < kSubnegotiationKept) {
        sub_.push_back(byte);
      }
      return std::nullopt;
    case State::SubIac:
      // IAC SE ends it; IAC IAC is a data byte inside it.
      if (byte == kSe) {
        state_ = State::Data;
        Subnegotiation();
      } else {
        state_ = State::Sub;
        if (byte == kIac && sub_.size() < kSubnegotiationKept) sub_.push_back(byte);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

void TelnetCodec::Subnegotiation() {
  if (sub_.size() < 2) return;
  if (sub_[0] == kOptionTerminalType && sub_[1] == kTerminalTypeSend && us_[kOptionTerminalType] == Side::Yes &&
      CanAnswer(kOptionTerminalType)) {
    ++answers_[kOptionTerminalType];
    SendTerminalType();
  }
  // Anything else is for an option we did not agree to: taken out, unanswered.
}

void TelnetCodec::ReceiveWill(std::uint8_t option) {
  switch (him_[option]) {
    case Side::No:
      if (HeSupports(option) && CanAnswer(option)) {
        him_[option] = Side::Yes;
        Reply(kDo, option);
      } else if (!refusedHim_[option]) {
        refusedHim_[option] = true;
        Reply(kDont, option);
      }
      return;
    case Side::WantYes:
      him_[option] = Side::Yes;  // the answer to our DO
      return;
    case Side::Yes:
      return;
  }
}

void TelnetCodec::ReceiveWont(std::uint8_t option) {
  switch (him_[option]) {
    case Side::No:
      refusedHim_[option] = false;  // it says so itself: a new WILL is a new offer
      return;
    case Side::WantYes:
      him_[option] = Side::No;  // our DO refused
      return;
    case Side::Yes:
      if (!CanAnswer(option)) return;
      him_[option] = Side::No;
      Reply(kDont, option);
      return;
  }
}

void TelnetCodec::ReceiveDo(std::uint8_t option) {
  switch (us_[option]) {
    case Side::No:
      if (WeSupport(option) && CanAnswer(option)) {
        us_[option] = Side::Yes;
        Reply(kWill, option);
        if (option == kOptionWindowSize) SendWindowSize();
      } else if (!refusedUs_[option]) {
        refusedUs_[option] = true;
        Reply(kWont, option);
      }
      return;
    case Side::WantYes:
      us_[option] = Side::Yes;  // the answer to our WILL
      if (option == kOptionWindowSize) SendWindowSize();
      return;
    case Side::Yes:
      return;
  }
}

void TelnetCodec::ReceiveDont(std::uint8_t option) {
  switch (us_[option]) {
    case Side::No:
      refusedUs_[option] = false;
      return;
    case Side::WantYes:
      us_[option] = Side::No;  // our WILL refused
      return;
    case Side::Yes:
      if (!CanAnswer(option)) return;
      us_[option] = Side::No;
      Reply(kWont, option);
      return;
  }
}

void TelnetCodec::Encode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) const {
  const bool binary = binaryOut();
  for (const std::uint8_t byte : data) {
    out.push_back(byte);
    if (byte == kIac) {
      out.push_back(kIac);
    } else if (byte == kCarriageReturn && !binary) {
      out.push_back(kNul);
    }
  }
}

}  // namespace platform::host::internal
