// Fuzzes the XMODEM block parser. The input is a flags byte (bit 0 CRC, bit 1
// switch the check mode after every event, bit 2 refuse header 03h), then
// the bytes of the line. For any input:
//  - the parser never reads or writes outside its buffer, and a block it
//    hands out is 128, 1,024 or 8,192 bytes;
//  - a block it accepts is exactly what our encoder makes of its number and
//    data, in the check mode its header found, and ends a run of bytes of
//    that length from its header;
//  - fed the data in runs (TakeData), as a faster reader would, it sees the
//    same events and the same blocks;
//  - our encoder's block of the input's leading bytes reads back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/xmodem_block.h"

namespace {

using xmodem::BlockParser;
using xmodem::Check;
using Event = BlockParser::Event;

constexpr std::uint8_t kFlagCrc = 0x01;
constexpr std::uint8_t kFlagToggle = 0x02;
constexpr std::uint8_t kFlagNo8k = 0x04;

struct Seen {
  Event event;
  std::uint8_t number;
  std::vector<std::uint8_t> data;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// What a parser does with the line, byte by byte (runs = false) or with the
// data in runs; checks each block against the bytes it came in.
std::vector<Seen> Run(std::span<const std::uint8_t> line, std::uint8_t flags, bool runs) {
  BlockParser parser;
  bool crc = (flags & kFlagCrc) != 0;
  parser.UseCrc(crc);
  parser.AllowBlock8k((flags & kFlagNo8k) == 0);
  std::vector<Seen> seen;
  std::size_t start = 0;  // where the block under way began
  Check check = Check::Checksum;
  std::vector<std::uint8_t> encoded;
  for (std::size_t i = 0; i < line.size();) {
    if (runs) {
      i += parser.TakeData(line.subspan(i));
      if (i == line.size()) break;
    }
    const bool wasInBlock = parser.InBlock();
    const Event e = parser.Feed(line[i]);
    if (!wasInBlock && parser.InBlock()) {
      start = i;
      check = crc ? Check::Crc16 : Check::Checksum;
    }
    ++i;
    if (e == Event::NeedMore) continue;
    if (parser.InBlock()) __builtin_trap();
    Seen s{e, 0, {}};
    if (e == Event::Block) {
      const std::span<const std::uint8_t> data = parser.data();
      if (data.size() != xmodem::kShortBlock && data.size() != xmodem::kLongBlock &&
          data.size() != xmodem::kBlock8kSize) {
        __builtin_trap();
      }
      encoded.clear();
      xmodem::EncodeBlock(parser.number(), data, check, encoded);
      const std::span<const std::uint8_t> came = line.subspan(start, i - start);
      if (!std::equal(encoded.begin(), encoded.end(), came.begin(), came.end())) __builtin_trap();
      s.number = parser.number();
      s.data.assign(data.begin(), data.end());
    }
    seen.push_back(std::move(s));
    if ((flags & kFlagToggle) != 0) {
      crc = !crc;
      parser.UseCrc(crc);
    }
  }
  return seen;
}

void ExpectRoundTrip(std::span<const std::uint8_t> input, std::size_t size, Check check) {
  std::vector<std::uint8_t> data(size, 0);
  std::copy_n(input.begin(), std::min(size, input.size()), data.begin());
  std::vector<std::uint8_t> wire;
  xmodem::EncodeBlock(static_cast<std::uint8_t>(input.size()), data, check, wire);
  BlockParser parser;
  parser.UseCrc(check == Check::Crc16);
  for (std::size_t i = 0; i < wire.size(); ++i) {
    const Event e = parser.Feed(wire[i]);
    if ((e == Event::Block) != (i + 1 == wire.size())) __builtin_trap();
    if (e != Event::NeedMore && e != Event::Block) __builtin_trap();
  }
  if (!std::equal(parser.data().begin(), parser.data().end(), data.begin(), data.end())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::span<const std::uint8_t> line(data + 1, size - 1);
  if (Run(line, flags, false) != Run(line, flags, true)) __builtin_trap();
  ExpectRoundTrip(line, xmodem::kShortBlock, Check::Checksum);
  ExpectRoundTrip(line, xmodem::kLongBlock, Check::Crc16);
  return 0;
}
