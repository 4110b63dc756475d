// ZMODEM's frames: golden headers as real peers send them, round trips
// through the encoder and the parser in every form, escaping, and what the
// parser makes of damage.
#include "protocol/zmodem_frame.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using zmodem::Check;
using zmodem::Encoder;
using zmodem::Frame;
using zmodem::Header;
using zmodem::Parser;
using Event = Parser::Event;

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// What a parser saw: each event other than None, with a subpacket's data.
using Seen = std::vector<std::pair<Event, std::vector<std::uint8_t>>>;

// The data is copied at the moment of the event, so an entry stays as it was when later bytes move
// the parser on. For events other than Subpacket it is left empty, which keeps leftover bytes out
// of the comparison in FeedAll.
void Note(Seen& seen, const Parser& parser, Event e) {
  if (e == Event::None) return;
  std::vector<std::uint8_t> data;
  if (e == Event::Subpacket) data.assign(parser.data().begin(), parser.data().end());
  seen.emplace_back(e, std::move(data));
}

// Feeds the bytes; the events other than None, in order. A copy of the
// parser takes them as the link gives them, a subpacket's plain bytes in
// runs through TakeData, and must see the same.
std::vector<Event> FeedAll(Parser& parser, const std::vector<std::uint8_t>& bytes) {
  // Copied before the first byte is fed, so both parsers start from the same state, including what
  // an earlier FeedAll call left in the caller's parser.
  Parser runs = parser;
  Seen one;
  for (std::uint8_t b : bytes) Note(one, parser, parser.Feed(b));
  Seen inRuns;
  for (std::size_t i = 0; i < bytes.size();) {
    // TakeData returns how many bytes it used, which may be none. The single Feed after it then
    // guarantees progress, and the bounds check covers a run that reached the end of the input.
    i += runs.TakeData(std::span(bytes).subspan(i));
    if (i < bytes.size()) Note(inRuns, runs, runs.Feed(bytes[i++]));
  }
  EXPECT_EQ(inRuns, one);
  std::vector<Event> events;
  for (const auto& [e, data] : one) events.push_back(e);
  return events;
}

TEST(ZmodemCrc32, HasTheCatalogueCheckValue) {
  EXPECT_EQ(zmodem::Crc32(Bytes("123456789")), 0xCBF43926u);
  // No bytes give 0 because the CRC-32 start value and its final inversion cancel out.
  EXPECT_EQ(zmodem::Crc32({}), 0u);
}

TEST(ZmodemCrc32, ARunOfBytesGivesWhatTheyGiveOneByOne) {
  std::vector<std::uint8_t> bytes(64);
  // 167 is odd, so the 64 values all differ modulo 256: 13, 180, 91 and so on. A skipped or
  // swapped byte therefore changes the result.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 167 + 13);
  // Starts 0 to 4 with every length up to the end of the buffer cover unaligned runs and odd
  // tails. Length 0 must hand the start value back unchanged.
  for (std::size_t from = 0; from < 5; ++from) {
    for (std::size_t length = 0; from + length <= bytes.size(); ++length) {
      const std::span<const std::uint8_t> run = std::span(bytes).subspan(from, length);
      std::uint32_t one = 0x12345678;
      for (const std::uint8_t b : run) one = zmodem::Crc32Update(one, b);
      EXPECT_EQ(zmodem::Crc32Update(0x12345678, run), one) << from << " " << length;
    }
  }
}

TEST(ZmodemFrame, HexHeadersMatchWhatTheLrzszPeersSend) {
  std::vector<std::uint8_t> out;
  Encoder::HexHeader(Header::WithFlags(Frame::Rinit, 0x23), out);
  // Type 01, four bytes ending in the flag 23, then the CRC be50, all as hex digits. The literal
  // is split after \x18 because the escape would otherwise take in the B and the digits after it.
  EXPECT_EQ(out, Bytes("**\x18" "B0100000023be50\r\x8a\x11"));
  // The encoder appends to the vector, so it has to be emptied between headers.
  out.clear();
  Encoder::HexHeader(Header{}, out);  // ZRQINIT, what sz sends first
  EXPECT_EQ(out, Bytes("**\x18" "B00000000000000\r\x8a\x11"));
  out.clear();
  Encoder::HexHeader(Header{Frame::Fin, {}}, out);  // no XON after ZFIN
  EXPECT_EQ(out.back(), 0x8A);
}

TEST(ZmodemFrame, EveryHeaderFormRoundTrips) {
  // The bytes of 0x12345678 all differ, so a wrong byte order shows. 0x181311 holds ZDLE, XOFF and
  // XON, which the binary forms have to escape.
  const Header headers[] = {Header::WithPosition(Frame::Rpos, 0x12345678), Header::WithFlags(Frame::Rinit, 0x63),
                            Header::WithPosition(Frame::Eof, 0x181311), Header{Frame::Fin, {}}};
  for (const Header& h : headers) {
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(form);
      // Text ahead of a header must pass without an event of its own.
      std::vector<std::uint8_t> out = Bytes("garbage rz\r");
      Encoder encoder;
      if (form == 0) {
        Encoder::HexHeader(h, out);
      } else {
        encoder.BinaryHeader(h, form == 1 ? Check::Crc16 : Check::Crc32, out);
      }
      Parser parser;
      EXPECT_EQ(FeedAll(parser, out), std::vector<Event>{Event::Header});
      EXPECT_EQ(parser.header(), h);
      EXPECT_EQ(parser.headerForm(), form == 0 ? 'B' : form == 1 ? 'A' : 'C');
    }
  }
}

// Every byte value, with each check and with and without control escaping,
// arrives unchanged in subpackets of every end; the escaped stream carries
// no raw flow-control character, no raw ZDLE, and no control character at
// all when asked.
TEST(ZmodemFrame, SubpacketsCarryEveryByteValueAndTheStreamStaysClean) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  // Adds a CR straight after '@', a pair that ZMODEM treats as a special case.
  all.push_back('@');
  all.push_back('\r');
  for (const Check check : {Check::Crc16, Check::Crc32}) {
    for (const bool escapeAll : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(check)) + (escapeAll ? " escape all" : ""));
      Encoder encoder;
      encoder.SetEscapeControls(escapeAll);
      std::vector<std::uint8_t> out;
      encoder.BinaryHeader(Header::WithPosition(Frame::Data, 0), check, out);
      const std::size_t dataStart = out.size();
      // One header carries all three subpackets. ZCRCG and ZCRCQ leave the frame open for more
      // data, while ZCRCE closes it and so has to come last.
      encoder.Subpacket(all, zmodem::kZcrcg, check, out);
      encoder.Subpacket({}, zmodem::kZcrcq, check, out);
      encoder.Subpacket(std::span(all).first(10), zmodem::kZcrce, check, out);
      for (std::size_t i = dataStart; i < out.size(); ++i) {
        const std::uint8_t b = out[i];
        // The mask catches the twins with the high bit set as well: 0x91 & 0x7F is 0x11.
        EXPECT_NE(b & 0x7F, 0x11);
        EXPECT_NE(b & 0x7F, 0x13);
        EXPECT_NE(b & 0x7F, 0x10);
        if (b == 0x18) {
          ASSERT_LT(i + 1, out.size());
        }
        if (escapeAll && b != 0x18) {
          // b & 0x60 is zero just for 0x00-0x1F and 0x80-0x9F. A CR, 0x0D, fails here, but its
          // escaped form 0x4D gives 0x40 and passes.
          EXPECT_NE(b & 0x60, 0) << "control byte " << int(b) << " at " << i;
        }
      }
      Parser inRuns;
      EXPECT_EQ(FeedAll(inRuns, out), (std::vector<Event>{Event::Header, Event::Subpacket, Event::Subpacket, Event::Subpacket}));
      // FeedAll returns only the events, so a second parser is fed by hand to collect each
      // subpacket's data and end byte before the next one arrives.
      Parser parser;
      std::vector<std::vector<std::uint8_t>> got;
      std::vector<std::uint8_t> ends;
      for (std::uint8_t b : out) {
        const Event e = parser.Feed(b);
        ASSERT_TRUE(e == Event::None || e == Event::Header || e == Event::Subpacket) << int(e);
        if (e == Event::Subpacket) {
          got.emplace_back(parser.data().begin(), parser.data().end());
          ends.push_back(parser.frameEnd());
        }
      }
      ASSERT_EQ(got.size(), 3u);
      EXPECT_EQ(got[0], all);
      EXPECT_TRUE(got[1].empty());
      EXPECT_EQ(got[2], std::vector<std::uint8_t>(all.begin(), all.begin() + 10));
      EXPECT_EQ(ends, (std::vector<std::uint8_t>{'i', 'j', 'h'}));
    }
  }
}

TEST(ZmodemFrame, ADamagedHeaderOrSubpacketIsReportedAndTheNextOneTaken) {
  Encoder encoder;
  std::vector<std::uint8_t> out;
  encoder.BinaryHeader(Header::WithPosition(Frame::Data, 0), Check::Crc32, out);
  const std::vector<std::uint8_t> data(100, 'x');
  encoder.Subpacket(data, zmodem::kZcrcg, Check::Crc32, out);
  // The end mark and the four CRC bytes take at most 10 bytes even if every CRC byte is escaped,
  // so 20 back lies within the data. 'x' becomes 'y', another plain byte: the framing holds and
  // only the CRC fails.
  out[out.size() - 20] ^= 0x01;  // one bit of the data
  Encoder::HexHeader(Header::WithPosition(Frame::Eof, 100), out);
  std::vector<std::uint8_t> badHex;
  Encoder::HexHeader(Header::WithPosition(Frame::Rpos, 7), badHex);
  // Index 6 follows "**", ZDLE, 'B' and the two type digits, so it is the first position digit.
  // '9' is still valid hex, which leaves the CRC to find the damage.
  badHex[6] = '9';
  out.insert(out.end(), badHex.begin(), badHex.end());
  Parser parser;
  EXPECT_EQ(FeedAll(parser, out), (std::vector<Event>{Event::Header, Event::BadSubpacket, Event::Header, Event::BadHeader}));
  // The bad header must not replace the last good one.
  EXPECT_EQ(parser.header(), Header::WithPosition(Frame::Eof, 100));
}

TEST(ZmodemFrame, FiveCansCancelAnywhereAndFlowControlIsIgnored) {
  Parser parser;
  // The CANs arrive inside an unfinished binary header and give one Cancel, not several. The same
  // parser must then take the next header normally.
  EXPECT_EQ(FeedAll(parser, Bytes("**\x18" "A\x0a\x18\x18\x18\x18\x18")), std::vector<Event>{Event::Cancel});
  std::vector<std::uint8_t> out;
  Encoder::HexHeader(Header::WithPosition(Frame::Rpos, 1024), out);
  // XOFF, and then XON with its high bit set, land among the hex digits. The second index already
  // counts the first insertion.
  out.insert(out.begin() + 8, 0x13);
  out.insert(out.begin() + 12, 0x91);
  EXPECT_EQ(FeedAll(parser, out), std::vector<Event>{Event::Header});
  EXPECT_EQ(parser.header().Position(), 1024u);
}

TEST(ZmodemFrame, ASubpacketPastTheLargestSizeIsRefused) {
  Encoder encoder;
  std::vector<std::uint8_t> out;
  encoder.BinaryHeader(Header::WithPosition(Frame::Data, 0), Check::Crc16, out);
  const std::vector<std::uint8_t> exact(zmodem::kMaxSubpacket, 'a');
  // ZCRCG keeps the frame open, so the oversized subpacket is read under the same header. Its one
  // extra byte must yield a single BadSubpacket.
  encoder.Subpacket(exact, zmodem::kZcrcg, Check::Crc16, out);
  const std::vector<std::uint8_t> tooLong(zmodem::kMaxSubpacket + 1, 'a');
  encoder.Subpacket(tooLong, zmodem::kZcrcw, Check::Crc16, out);
  Parser parser;
  EXPECT_EQ(FeedAll(parser, out), (std::vector<Event>{Event::Header, Event::Subpacket, Event::BadSubpacket}));
}

}  // namespace

namespace {

// sz -e sends its ZSINIT as a hex header, whose CR LF and XON come before
// the subpacket.
TEST(ZmodemFrame, DataAfterAHexHeaderStartsAfterItsLineEnd) {
  std::vector<std::uint8_t> out;
  Encoder::HexHeader(Header::WithFlags(Frame::Sinit, 0x40), out);
  Encoder encoder;
  encoder.SetEscapeControls(true);
  // A zero is itself a control character, so it travels escaped. The header's line end must not be
  // taken as data ahead of it, or the contents and the check would both be wrong.
  const std::vector<std::uint8_t> attention = {0};
  encoder.Subpacket(attention, zmodem::kZcrcw, Check::Crc16, out);
  Parser parser;
  EXPECT_EQ(FeedAll(parser, out), (std::vector<Event>{Event::Header, Event::Subpacket}));
  EXPECT_EQ(std::vector<std::uint8_t>(parser.data().begin(), parser.data().end()), attention);
}

}  // namespace
