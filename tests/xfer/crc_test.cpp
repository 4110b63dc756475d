#include <gtest/gtest.h>

#include "tests/xfer/xmodem_peer.h"
#include "protocol/crc.h"

namespace {

std::uint16_t TableCrc(std::string_view data) {
  std::uint16_t crc = 0;
  for (const char c : data) crc = protocol::CrcUpdate(crc, static_cast<std::uint8_t>(c));
  return crc;
}

TEST(Crc, MatchesTheCatalogueCheckValueAndTheBitwiseCrc) {
  EXPECT_EQ(TableCrc("123456789"), 0x31C3);
  EXPECT_EQ(TableCrc(""), 0);
  for (unsigned b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    ASSERT_EQ(TableCrc(one), xfer_test::Crc16(one)) << b;
  }
  const std::string block = std::string("\x00\xff\x7f\x80 some text", 14) + std::string(100, '\x5a');
  EXPECT_EQ(TableCrc(block), xfer_test::Crc16(block));
  // Ready at compile time: no set-up call comes before the first block.
  static_assert(protocol::CrcUpdate(0, '1') == 0x2672);
}

TEST(Crc, ReceiverRegisterEndsAtZeroOverDataAndItsCrc) {
  const std::string data = "XMODEM block data";
  const std::uint16_t crc = TableCrc(data);
  const std::string withCrc = data + static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF);
  EXPECT_EQ(TableCrc(withCrc), 0);
  EXPECT_NE(TableCrc(withCrc + '\x01'), 0);
}

TEST(Checksum, IsTheSumModulo256) {
  std::uint8_t sum = 0;
  for (const std::uint8_t b : {0xF0, 0x20, 0x01}) sum = protocol::ChecksumAdd(sum, b);
  EXPECT_EQ(sum, 0x11);
}

}  // namespace
