// protocol/xmodem_block.h: XMODEM's and YMODEM's data blocks without any I/O.
// A block is a header byte (SOH, STX or 03h for 128, 1,024 or 8,192 data
// bytes), the block number, its complement, the data and an 8-bit checksum
// or a CRC-16 sent high byte first. The parser is fed the received bytes one
// at a time and says when a block is complete or what was wrong with it; the
// time-outs between bytes, and what a block's number means, are the engine's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace xmodem {

inline constexpr std::uint8_t kSoh = 0x01;
inline constexpr std::uint8_t kStx = 0x02;      // a 1,024-byte block follows
inline constexpr std::uint8_t kBlock8k = 0x03;  // an 8,192-byte block follows
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kCan = 0x18;

inline constexpr std::size_t kShortBlock = 128;
inline constexpr std::size_t kLongBlock = 1024;
inline constexpr std::size_t kBlock8kSize = 8192;

enum class Check : std::uint8_t { Checksum, Crc16 };

// The whole block as it goes on the line, appended to out. data is 128,
// 1,024 or 8,192 bytes, which chooses the header.
void EncodeBlock(std::uint8_t number, std::span<const std::uint8_t> data, Check check,
                 std::vector<std::uint8_t>& out);

class BlockParser {
 public:
  enum class Event : std::uint8_t {
    NeedMore,       // a header or a byte inside a block: the block goes on
    Block,          // number() and data() hold a block whose check was right
    EndOfFile,      // EOT where a header belongs
    Cancel,         // CAN where a header belongs (one is enough: the engine ends on it)
    Noise,          // any other byte where a header belongs
    BadComplement,  // the complement did not match the number; the rest is not read
    BadCheck,       // the checksum or the CRC did not match the data
  };

  // Any event but NeedMore leaves the parser waiting for the next header.
  [[nodiscard]] Event Feed(std::uint8_t byte);
  // Within a block's data, stores the leading bytes of the run, up to the
  // end of the data; answers how many it took (0 elsewhere). The check
  // bytes after them go to Feed.
  [[nodiscard]] std::size_t TakeData(std::span<const std::uint8_t> bytes);
  // Waits for a header again, dropping a block under way (a byte of it
  // did not come in time).
  void Reset() { state_ = State::Header; }

  // Applies from the next header on: a block is checked as it began.
  void UseCrc(bool on) { check_ = on ? Check::Crc16 : Check::Checksum; }
  // Whether header 03h starts an 8,192-byte block or is noise (YMODEM's
  // block 0 is never one). On at first.
  void AllowBlock8k(bool on) { allowBlock8k_ = on; }

  // True once a header has been taken and until the block ends.
  [[nodiscard]] bool InBlock() const { return state_ != State::Header; }
  // The data bytes of the block under way or just ended: 128, 1,024 or 8,192.
  [[nodiscard]] std::size_t blockSize() const { return blockSize_; }
  [[nodiscard]] std::uint8_t number() const { return number_; }
  // Valid until the next block's data begins.
  [[nodiscard]] std::span<const std::uint8_t> data() const { return {data_.data(), blockSize_}; }

 private:
  enum class State : std::uint8_t { Header, Number, Complement, Data, CheckHigh, CheckLow };

  Event TakeHeader(std::uint8_t byte);
  Event EndBlock(bool good);

  State state_ = State::Header;
  Check check_ = Check::Checksum;
  Check blockCheck_ = Check::Checksum;  // the mode when this block's header came
  bool allowBlock8k_ = true;
  std::uint8_t number_ = 0;
  std::size_t blockSize_ = kShortBlock;
  std::size_t stored_ = 0;
  std::uint8_t sum_ = 0;
  std::uint16_t crc_ = 0;
  std::array<std::uint8_t, kBlock8kSize> data_{};
};

}  // namespace xmodem
