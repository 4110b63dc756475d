// protocol/crc.h: the 16-bit block check of XMODEM, YMODEM and ZMODEM's CRC-16
// frames, and XMODEM's 8-bit checksum.
#pragma once

#include <array>
#include <cstdint>

namespace protocol {

namespace crc_detail {
inline constexpr std::uint16_t kCrc16Polynomial = 0x1021;
constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < table.size(); ++i) {
    auto reg = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      reg = static_cast<std::uint16_t>((reg & 0x8000) != 0 ? (reg << 1) ^ kCrc16Polynomial : reg << 1);
    }
    table[i] = reg;
  }
  return table;
}
// Built by the compiler: nothing to set up at start-up.
inline constexpr std::array<std::uint16_t, 256> kCrc16Table = MakeCrc16Table();
}  // namespace crc_detail

// CRC-16/XMODEM (polynomial 1021h, initial 0, no reflection): the register
// after one more byte. A receiver that runs it over the data and the two
// check bytes ends at 0.
[[nodiscard]] constexpr std::uint16_t CrcUpdate(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>((crc << 8) ^ crc_detail::kCrc16Table[((crc >> 8) ^ byte) & 0xFF]);
}

[[nodiscard]] constexpr std::uint8_t ChecksumAdd(std::uint8_t sum, std::uint8_t byte) {
  return static_cast<std::uint8_t>(sum + byte);
}

}  // namespace protocol
