// XMODEM's blocks: the encoder against a block framed bit by bit, the parser
// on good blocks of each size and check, on each kind of damage, split at
// every byte, and on what may stand where a header belongs.
#include "protocol/xmodem_block.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/xfer/xmodem_peer.h"

namespace {

using xmodem::BlockParser;
using xmodem::Check;
using Event = BlockParser::Event;
using namespace std::string_view_literals;

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string Data(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 151 + 7);
  return data;
}

// What a parser saw: each event other than NeedMore, a block with its number
// and data.
struct Seen {
  Event event;
  std::uint8_t number = 0;
  std::vector<std::uint8_t> data;
  friend bool operator==(const Seen&, const Seen&) = default;
};

void Note(std::vector<Seen>& seen, const BlockParser& parser, Event e) {
  if (e == Event::NeedMore) return;
  Seen s{e};
  if (e == Event::Block) {
    s.number = parser.number();
    s.data.assign(parser.data().begin(), parser.data().end());
  }
  seen.push_back(std::move(s));
}

// Feeds the bytes one by one; a copy of the parser takes the data in runs
// (TakeData), the first run ending at `split`, and must see the same.
std::vector<Seen> FeedAll(BlockParser& parser, const std::vector<std::uint8_t>& bytes,
                          std::size_t split = 0) {
  BlockParser runs = parser;
  std::vector<Seen> one;
  for (const std::uint8_t b : bytes) Note(one, parser, parser.Feed(b));
  std::vector<Seen> inRuns;
  const std::span<const std::uint8_t> all(bytes);
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t end = i < split ? split : bytes.size();
    i += runs.TakeData(all.subspan(i, end - i));
    if (i < bytes.size()) Note(inRuns, runs, runs.Feed(bytes[i++]));
  }
  EXPECT_EQ(inRuns, one);
  return one;
}

std::vector<Event> Events(const std::vector<Seen>& seen) {
  std::vector<Event> events;
  for (const Seen& s : seen) events.push_back(s.event);
  return events;
}

TEST(XmodemBlock, GoodBlocksEncodeAsFramedAndParseBack) {
  struct Case {
    std::size_t size;
    Check check;
    std::uint8_t number;
  };
  const Case cases[] = {
      {128, Check::Checksum, 1},  {128, Check::Crc16, 2},    {1024, Check::Checksum, 255},
      {1024, Check::Crc16, 0},    {8192, Check::Crc16, 77},  {8192, Check::Checksum, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.check == Check::Crc16 ? " CRC" : " sum") << " #"
                                    << int{c.number});
    const std::string data = Data(c.size);
    const std::vector<std::uint8_t> framed = Bytes(xfer_test::Frame(c.number, data, c.check == Check::Crc16));
    std::vector<std::uint8_t> encoded;
    xmodem::EncodeBlock(c.number, Bytes(data), c.check, encoded);
    EXPECT_EQ(encoded, framed);

    BlockParser parser;
    parser.UseCrc(c.check == Check::Crc16);
    const std::vector<Seen> seen = FeedAll(parser, framed);
    ASSERT_EQ(Events(seen), std::vector<Event>{Event::Block});
    EXPECT_EQ(seen[0].number, c.number);
    EXPECT_EQ(seen[0].data, Bytes(data));
    EXPECT_EQ(parser.blockSize(), c.size);
    EXPECT_FALSE(parser.InBlock());
  }
}

TEST(XmodemBlock, EncodeAppendsToWhatIsThere) {
  std::vector<std::uint8_t> out{0xAA};
  xmodem::EncodeBlock(3, std::vector<std::uint8_t>(128, 0), Check::Checksum, out);
  ASSERT_EQ(out.size(), 1u + 3 + 128 + 1);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[1], xmodem::kSoh);
  EXPECT_EQ(out[3], 0xFC);
  EXPECT_EQ(out.back(), 0);
}

// Each kind of damage is told at the byte that shows it, and the parser then
// waits for a header: the block after it is taken.
TEST(XmodemBlock, DamageIsToldWhereItShows) {
  struct Case {
    const char* what;
    Check check;
    std::size_t at;      // the byte changed
    std::uint8_t xorBy;  // how
    Event event;
    std::size_t toldAt;  // the byte whose Feed tells it
  };
  constexpr std::size_t kSumAt = 3 + 128;
  const Case cases[] = {
      {"complement", Check::Crc16, 2, 0x01, Event::BadComplement, 2},
      {"first data byte", Check::Crc16, 3, 0x80, Event::BadCheck, kSumAt + 1},
      {"last data byte", Check::Checksum, kSumAt - 1, 0x01, Event::BadCheck, kSumAt},
      {"checksum", Check::Checksum, kSumAt, 0x10, Event::BadCheck, kSumAt},
      {"CRC high byte", Check::Crc16, kSumAt, 0x01, Event::BadCheck, kSumAt + 1},
      {"CRC low byte", Check::Crc16, kSumAt + 1, 0x01, Event::BadCheck, kSumAt + 1},
      // Two bytes that the sum cannot tell apart but the CRC can.
      {"data swapped", Check::Crc16, 0, 0, Event::BadCheck, kSumAt + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = Data(128);
    std::vector<std::uint8_t> wire = Bytes(xfer_test::Frame(5, data, c.check == Check::Crc16));
    if (c.xorBy != 0) {
      wire[c.at] ^= c.xorBy;
    } else {
      std::swap(wire[10], wire[11]);
    }
    BlockParser parser;
    parser.UseCrc(c.check == Check::Crc16);
    std::size_t told = 0;
    Event event = Event::NeedMore;
    for (; told < wire.size(); ++told) {
      event = parser.Feed(wire[told]);
      if (event != Event::NeedMore) break;
    }
    EXPECT_EQ(event, c.event);
    EXPECT_EQ(told, c.toldAt);
    EXPECT_FALSE(parser.InBlock());

    const std::vector<Seen> next = FeedAll(parser, Bytes(xfer_test::Frame(5, data, c.check == Check::Crc16)));
    EXPECT_EQ(Events(next), std::vector<Event>{Event::Block});
  }
}

// The number is the engine's to judge: any number with its complement is a
// block.
TEST(XmodemBlock, TakesAnyNumberWithItsComplement) {
  BlockParser parser;
  for (const int number : {0, 1, 2, 254, 255}) {
    const std::vector<Seen> seen = FeedAll(parser, Bytes(xfer_test::Frame(static_cast<std::uint8_t>(number),
                                                                         Data(128), false)));
    ASSERT_EQ(Events(seen), std::vector<Event>{Event::Block});
    EXPECT_EQ(seen[0].number, number);
  }
}

TEST(XmodemBlock, ABlockSplitAnywhereIsTheSame) {
  const std::vector<std::uint8_t> wire = Bytes(xfer_test::Frame(9, Data(128), true));
  for (std::size_t split = 0; split <= wire.size(); ++split) {
    SCOPED_TRACE(split);
    BlockParser parser;
    parser.UseCrc(true);
    EXPECT_EQ(Events(FeedAll(parser, wire, split)), std::vector<Event>{Event::Block});
  }
}

TEST(XmodemBlock, TheCheckModeIsTheOneItsHeaderFound) {
  const std::string data = Data(128);
  std::vector<std::uint8_t> wire = Bytes(xfer_test::Frame(1, data, true));
  BlockParser parser;
  parser.UseCrc(true);
  for (std::size_t i = 0; i < 10; ++i) ASSERT_EQ(parser.Feed(wire[i]), Event::NeedMore);
  parser.UseCrc(false);  // a fallback decided meanwhile is for the next block
  std::vector<Event> events;
  for (std::size_t i = 10; i < wire.size(); ++i) events.push_back(parser.Feed(wire[i]));
  EXPECT_EQ(events.back(), Event::Block);

  EXPECT_EQ(Events(FeedAll(parser, Bytes(xfer_test::Frame(2, data, false)))), std::vector<Event>{Event::Block});
}

// A byte missing inside a block is the engine's time-out; the parser shows
// that a block was under way, and Reset drops it.
TEST(XmodemBlock, ResetDropsABlockUnderWay) {
  const std::vector<std::uint8_t> wire = Bytes(xfer_test::Frame(4, Data(1024), false));
  BlockParser parser;
  EXPECT_FALSE(parser.InBlock());
  for (std::size_t i = 0; i < 600; ++i) ASSERT_EQ(parser.Feed(wire[i]), Event::NeedMore);
  EXPECT_TRUE(parser.InBlock());
  EXPECT_EQ(parser.blockSize(), 1024u);
  parser.Reset();
  EXPECT_FALSE(parser.InBlock());
  EXPECT_EQ(Events(FeedAll(parser, wire)), std::vector<Event>{Event::Block});
}

TEST(XmodemBlock, WhatStandsWhereAHeaderBelongs) {
  struct Case {
    const char* what;
    std::string_view bytes;
    bool allowBlock8k;
    std::vector<Event> events;
  };
  const std::string block = xfer_test::Frame(1, Data(128), false);
  const std::string garbage = std::string("\x00xy\x15\x06"sv) + block;
  const Case cases[] = {
      {"EOT", "\x04", true, {Event::EndOfFile}},
      {"CAN", "\x18", true, {Event::Cancel}},
      {"two CANs", "\x18\x18", true, {Event::Cancel, Event::Cancel}},
      {"EOT twice", "\x04\x04", true, {Event::EndOfFile, Event::EndOfFile}},
      {"noise", "\x00\x7F\xFF"sv, true, {Event::Noise, Event::Noise, Event::Noise}},
      {"03h refused", "\x03", false, {Event::Noise}},
      {"03h taken", "\x03", true, {}},
      {"garbage before a block", std::string_view(garbage.data(), garbage.size()), true,
       {Event::Noise, Event::Noise, Event::Noise, Event::Noise, Event::Noise, Event::Block}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockParser parser;
    parser.AllowBlock8k(c.allowBlock8k);
    EXPECT_EQ(Events(FeedAll(parser, Bytes(c.bytes))), c.events);
  }
}

// Inside a block every byte is data, the header bytes too.
TEST(XmodemBlock, ControlBytesInsideABlockAreData) {
  std::string data(128, '\x18');
  data[0] = '\x04';
  data[1] = '\x01';
  BlockParser parser;
  parser.UseCrc(true);
  const std::vector<Seen> seen = FeedAll(parser, Bytes(xfer_test::Frame(1, data, true)));
  ASSERT_EQ(Events(seen), std::vector<Event>{Event::Block});
  EXPECT_EQ(seen[0].data, Bytes(data));
}

}  // namespace
