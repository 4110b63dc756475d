#include "platform/host/internal/telnet.h"

namespace platform::host::internal {
namespace {

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kNul = 0x00;
// A subnegotiation longer than this is malformed (we agree to no option that
// has one); the bytes after it are data again.
constexpr std::size_t kMaxSubnegotiation = 1024;

}  // namespace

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
  replies_.insert(replies_.end(), {kIac, command, option});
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
      }
      return std::nullopt;
    case State::SubIac:
      // IAC SE ends it; IAC IAC is a data byte inside it.
      state_ = byte == kSe ? State::Data : State::Sub;
      return std::nullopt;
  }
  return std::nullopt;
}

void TelnetCodec::ReceiveWill(std::uint8_t option) {
  switch (him_[option]) {
    case Side::No:
      if (Supported(option)) {
        him_[option] = Side::Yes;
        Reply(kDo, option);
      } else {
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
      return;
    case Side::WantYes:
      him_[option] = Side::No;  // our DO refused
      return;
    case Side::Yes:
      him_[option] = Side::No;
      Reply(kDont, option);
      return;
  }
}

void TelnetCodec::ReceiveDo(std::uint8_t option) {
  switch (us_[option]) {
    case Side::No:
      if (Supported(option)) {
        us_[option] = Side::Yes;
        Reply(kWill, option);
      } else {
        Reply(kWont, option);
      }
      return;
    case Side::WantYes:
      us_[option] = Side::Yes;  // the answer to our WILL
      return;
    case Side::Yes:
      return;
  }
}

void TelnetCodec::ReceiveDont(std::uint8_t option) {
  switch (us_[option]) {
    case Side::No:
      return;
    case Side::WantYes:
      us_[option] = Side::No;  // our WILL refused
      return;
    case Side::Yes:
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
