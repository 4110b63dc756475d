#include "protocol/xmodem_block.h"

#include <algorithm>
#include <cassert>

#include "protocol/crc.h"

namespace xmodem {

void EncodeBlock(std::uint8_t number, std::span<const std::uint8_t> data, Check check,
                 std::vector<std::uint8_t>& out) {
  assert(data.size() == kShortBlock || data.size() == kLongBlock || data.size() == kBlock8kSize);
  out.push_back(data.size() == kShortBlock ? kSoh : data.size() == kLongBlock ? kStx : kBlock8k);
  out.push_back(number);
  out.push_back(static_cast<std::uint8_t>(0xFF - number));
  std::uint16_t crc = 0;
  std::uint8_t sum = 0;
  for (const std::uint8_t b : data) {
    crc = protocol::CrcUpdate(crc, b);
    sum = protocol::ChecksumAdd(sum, b);
  }
  out.insert(out.end(), data.begin(), data.end());
  if (check == Check::Crc16) {
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc));
  } else {
    out.push_back(sum);
  }
}

BlockParser::Event BlockParser::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::Header:
      return TakeHeader(byte);
    case State::Number:
      number_ = byte;
      state_ = State::Complement;
      return Event::NeedMore;
    case State::Complement:
      // Read no further: the engine purges the line and asks again at once.
      if (byte != static_cast<std::uint8_t>(0xFF - number_)) {
        state_ = State::Header;
        return Event::BadComplement;
      }
      state_ = State::Data;
      return Event::NeedMore;
    case State::Data:
      data_[stored_++] = byte;
      crc_ = protocol::CrcUpdate(crc_, byte);
      sum_ = protocol::ChecksumAdd(sum_, byte);
      if (stored_ == blockSize_) state_ = State::CheckHigh;
      return Event::NeedMore;
    case State::CheckHigh:
      if (blockCheck_ == Check::Checksum) return EndBlock(byte == sum_);
      crc_ = protocol::CrcUpdate(crc_, byte);
      state_ = State::CheckLow;
      return Event::NeedMore;
    case State::CheckLow:
      // The data and both check bytes run through the CRC end at 0.
      return EndBlock(protocol::CrcUpdate(crc_, byte) == 0);
  }
  return Event::NeedMore;
}

std::size_t BlockParser::TakeData(std::span<const std::uint8_t> bytes) {
  if (state_ != State::Data) return 0;
  const std::size_t n = std::min(bytes.size(), blockSize_ - stored_);
  for (const std::uint8_t b : bytes.first(n)) {
    crc_ = protocol::CrcUpdate(crc_, b);
    sum_ = protocol::ChecksumAdd(sum_, b);
  }
  std::copy_n(bytes.begin(), n, data_.begin() + static_cast<std::ptrdiff_t>(stored_));
  stored_ += n;
  // The last data byte taken here: what follows is the check, for Feed.
  if (stored_ == blockSize_) state_ = State::CheckHigh;
  return n;
}

BlockParser::Event BlockParser::TakeHeader(std::uint8_t byte) {
  switch (byte) {
    case kSoh:
      blockSize_ = kShortBlock;
      break;
    case kStx:
      blockSize_ = kLongBlock;
      break;
    case kBlock8k:
      if (!allowBlock8k_) return Event::Noise;
      blockSize_ = kBlock8kSize;
      break;
    case kEot:
      return Event::EndOfFile;
    case kCan:
      return Event::Cancel;
    default:
      return Event::Noise;
  }
  blockCheck_ = check_;
  stored_ = 0;
  sum_ = 0;
  crc_ = 0;
  state_ = State::Number;
  return Event::NeedMore;
}

BlockParser::Event BlockParser::EndBlock(bool good) {
  state_ = State::Header;
  return good ? Event::Block : Event::BadCheck;
}

}  // namespace xmodem
