#include "xfer/kermit_packet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace k = xfer::kermit;

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string Text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// C-Kermit's Send-Init as it came off a pty (image mode, default settings).
constexpr std::string_view kPeerInit = "~/ @-#Y3~^>J)0___F\"U1@";
constexpr std::string_view kPeerInitPacket = "\x01" "9 S~/ @-#Y3~^>J)0___F\"U1@?\r";

std::vector<k::PacketReader::Event> FeedAll(k::PacketReader& reader, const std::vector<std::uint8_t>& bytes) {
  std::vector<k::PacketReader::Event> events;
  for (const std::uint8_t b : bytes) {
    const auto e = reader.Feed(b);
    if (e != k::PacketReader::Event::None) events.push_back(e);
  }
  return events;
}

TEST(KermitCheck, CrcMatchesTheCatalogueValueAndAPeersPacketChecksOut) {
  const std::vector<std::uint8_t> digits = Bytes("123456789");
  EXPECT_EQ(k::Crc16(digits), 0x2189);  // CRC-16/KERMIT

  std::vector<std::uint8_t> built;
  k::BuildPacket(built, 0, k::kSendInit, Bytes(kPeerInit), {});
  EXPECT_EQ(Text(built), kPeerInitPacket);
}

// The CRC a bit at a time, as the check is defined.
std::uint16_t BitwiseCrc(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  return crc;
}

TEST(KermitCheck, CrcOfEveryLengthAndSplitMatchesTheBitwiseDefinition) {
  std::vector<std::uint8_t> bytes;
  std::uint32_t x = 12345;
  for (int i = 0; i < 200; ++i) {
    x = x * 1103515245 + 12345;
    bytes.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const std::span<const std::uint8_t> covered = std::span(bytes).first(length);
    ASSERT_EQ(k::Crc16(covered), BitwiseCrc(covered)) << length;
    // Carried on from a first part, as the header then the data are.
    const std::size_t split = length / 3;
    ASSERT_EQ(k::Crc16(covered.subspan(split), k::Crc16(covered.first(split))), BitwiseCrc(covered)) << length;
  }
}

TEST(KermitReader, TakesEveryCheckTypeShortAndLongAndRefusesDamage) {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 9000; ++i) data.push_back(static_cast<std::uint8_t>(' ' + i % 95));
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{90}, std::size_t{91}, std::size_t{9000}}) {
    for (std::uint8_t check = 1; check <= 3; ++check) {
      SCOPED_TRACE(testing::Message() << "size " << size << " check " << int(check));
      const std::vector<std::uint8_t> payload(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
      std::vector<std::uint8_t> packet = Bytes("noise\r");
      k::BuildPacket(packet, 17, k::kData, payload, {check, '\r', 2, 0});
      k::PacketReader reader;
      reader.SetCheckType(check);
      ASSERT_EQ(FeedAll(reader, packet), std::vector{k::PacketReader::Event::Packet});
      EXPECT_EQ(reader.packet().seq, 17);
      EXPECT_EQ(reader.packet().type, k::kData);
      EXPECT_EQ(reader.packet().data, payload);

      // One changed character anywhere after the mark is caught.
      for (const std::size_t at : {std::size_t{9}, packet.size() - 3, 9 + (packet.size() - 12) / 2}) {
        std::vector<std::uint8_t> bad = packet;
        bad[at] = bad[at] == 'A' ? 'B' : 'A';
        k::PacketReader fresh;
        fresh.SetCheckType(check);
        const auto events = FeedAll(fresh, bad);
        EXPECT_TRUE(events.empty() || events.back() != k::PacketReader::Event::Packet) << at;
      }
    }
  }
}

TEST(KermitReader, AMarkRestartsAPacketAndBadHeadersAreRefused) {
  std::vector<std::uint8_t> good;
  k::BuildPacket(good, 3, k::kAck, Bytes("Y"), {});
  std::vector<std::uint8_t> cut = Bytes("\x01" "#");  // a packet cut short
  for (const std::uint8_t b : good) cut.push_back(b);
  k::PacketReader reader;
  EXPECT_EQ(FeedAll(reader, cut), std::vector{k::PacketReader::Event::Packet});

  struct Case {
    std::string_view bytes;
    const char* why;
  };
  const Case cases[] = {
      {"\x01\x02", "a control character as LEN"},
      {"\x01\"", "LEN below the minimum"},
      {"\x01# \x7f", "a DEL as TYPE"},
      {"\x01\x80", "LEN past DEL"},
      {"\x01#\x7f", "a sequence number past 63"},
      {"\x01  D!!!", "a long header with a wrong header check"},
      {"\x01  D  @", "a long packet of length 0"},
  };
  for (const Case& c : cases) {
    k::PacketReader r;
    EXPECT_EQ(FeedAll(r, Bytes(c.bytes)), std::vector{k::PacketReader::Event::Damaged}) << c.why;
  }

  // Longer than the limit: refused at the header, before any data is kept.
  std::vector<std::uint8_t> big;
  k::BuildPacket(big, 0, k::kData, std::vector<std::uint8_t>(500, 'x'), {});
  k::PacketReader limited;
  limited.SetLimit(100);
  EXPECT_EQ(FeedAll(limited, big).front(), k::PacketReader::Event::Damaged);
}

// What a reader makes of a line, fed in runs of `run` bytes (0: a byte at
// a time): each event with the packet's data, or '!' for damage.
std::vector<std::string> ReadInRuns(const std::vector<std::uint8_t>& line, std::size_t run) {
  k::PacketReader reader;
  reader.SetCheckType(3);
  reader.SetLimit(200);
  std::vector<std::string> seen;
  const auto note = [&](k::PacketReader::Event e) {
    if (e == k::PacketReader::Event::Packet) seen.push_back(Text(reader.packet().data));
    if (e == k::PacketReader::Event::Damaged) seen.push_back("!");
  };
  if (run == 0) {
    for (const std::uint8_t b : line) note(reader.Feed(b));
    return seen;
  }
  for (std::size_t at = 0; at < line.size();) {
    std::size_t taken = 0;
    note(reader.Feed(std::span(line).subspan(at, std::min(run, line.size() - at)), taken));
    EXPECT_GT(taken, 0U);
    at += taken;
  }
  return seen;
}

TEST(KermitReader, RunsOfBytesReadAsTheSameBytesOneAtATime) {
  // Packets back to back, one cut short by a MARK in its body, one damaged,
  // one longer than the limit, with noise between them.
  std::vector<std::uint8_t> line = Bytes("noise");
  const auto add = [&line](std::uint8_t seq, const std::string& data) {
    k::BuildPacket(line, seq, k::kData, Bytes(data), {3});
  };
  add(1, "first");
  std::vector<std::uint8_t> cut;
  k::BuildPacket(cut, 2, k::kData, Bytes(std::string(150, 'x')), {3});
  line.insert(line.end(), cut.begin(), cut.begin() + 100);
  line.push_back(k::kMark);
  add(3, "after the cut");
  add(4, "damaged");
  line[line.size() - 5] ^= 1;
  add(5, std::string(300, 'y'));
  line.insert(line.end(), {'\r', '\n'});
  add(6, "");
  add(7, std::string(94, 'z'));

  const std::vector<std::string> want = ReadInRuns(line, 0);
  EXPECT_EQ(want, (std::vector<std::string>{"first", "after the cut", "!", "!", "", std::string(94, 'z')}));
  for (const std::size_t run : {1, 2, 7, 100, 1000}) EXPECT_EQ(ReadInRuns(line, run), want) << run;
}

TEST(KermitReader, ASendInitOrErrorMayKeepTheType1CheckOfTheStart) {
  for (const std::uint8_t type : {k::kSendInit, k::kError, k::kData}) {
    std::vector<std::uint8_t> packet;
    k::BuildPacket(packet, 0, type, Bytes("abc"), {});
    k::PacketReader reader;
    reader.SetCheckType(3);
    const auto events = FeedAll(reader, packet);
    const bool taken = events == std::vector{k::PacketReader::Event::Packet};
    EXPECT_EQ(taken, type != k::kData) << type;
    if (taken) {
      EXPECT_EQ(Text(reader.packet().data), "abc");
    }
  }
  // Once the peer has sent with the agreed check, the weak one passes nothing.
  std::vector<std::uint8_t> agreed;
  k::BuildPacket(agreed, 1, k::kAck, {}, {3});
  std::vector<std::uint8_t> error;
  k::BuildPacket(error, 2, k::kError, Bytes("Y,"), {});
  k::PacketReader reader;
  reader.SetCheckType(3);
  agreed.insert(agreed.end(), error.begin(), error.end());
  EXPECT_EQ(FeedAll(reader, agreed), (std::vector{k::PacketReader::Event::Packet, k::PacketReader::Event::Damaged}));
}

TEST(KermitReader, NoDoubledOrDroppedByteMakesAGuardedAckReadAsAnotherType) {
  // A peer's reader as lenient as the start allows: type 1 checks still pass
  // Error and Send-Init packets.
  const auto misread = [](const std::vector<std::uint8_t>& packet) {
    for (std::size_t i = 1; i + 1 < packet.size(); ++i) {
      for (const bool doubled : {true, false}) {
        // Byte i twice, or not at all.
        const auto at = packet.begin() + static_cast<std::ptrdiff_t>(i);
        std::vector<std::uint8_t> v(packet.begin(), doubled ? at + 1 : at);
        v.insert(v.end(), doubled ? at : at + 1, packet.end());
        k::PacketReader peer;
        peer.SetCheckType(3);
        const auto events = FeedAll(peer, v);
        if (!events.empty() && events.back() == k::PacketReader::Event::Packet && peer.packet().type != k::kAck) {
          return true;
        }
      }
    }
    return false;
  };
  for (unsigned seq = 0; seq < k::kSequenceModulo; ++seq) {
    k::Framing guarded{3};
    guarded.guardSequence = true;
    std::vector<std::uint8_t> packet;
    k::BuildPacket(packet, static_cast<std::uint8_t>(seq), k::kAck, {}, guarded);
    EXPECT_FALSE(misread(packet)) << seq;
    k::PacketReader reader;
    reader.SetCheckType(3);
    EXPECT_EQ(FeedAll(reader, packet), std::vector{k::PacketReader::Event::Packet}) << seq;
    EXPECT_EQ(reader.packet().seq, seq);
  }
  // The short form of ACK 37 is what the guard is for.
  std::vector<std::uint8_t> plain;
  k::BuildPacket(plain, 37, k::kAck, {}, {3});
  EXPECT_TRUE(misread(plain));
}

TEST(KermitData, EveryByteRoundTripsUnderEachPrefixing) {
  std::vector<std::uint8_t> all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  for (int b = 0; b < 256; b += 17) all.insert(all.end(), 100, static_cast<std::uint8_t>(b));  // runs past 94
  all.insert(all.end(), {'#', '#', '&', '&', '~', '~', 0x23 | 0x80, 0x26 | 0x80, 0x7E | 0x80});

  struct Case {
    k::Prefixes p;
    bool sevenBitSafe;
  };
  const Case cases[] = {
      {{'#', 0, 0}, false},
      {{'#', '&', 0}, true},
      {{'#', 0, '~'}, false},
      {{'#', '&', '~'}, true},
      {{'!', '&', '~'}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ctl " << c.p.ctl << " bin " << int(c.p.bin) << " rep " << int(c.p.rep));
    std::vector<std::uint8_t> decoded;
    std::size_t at = 0;
    while (at < all.size()) {
      std::vector<std::uint8_t> packet;
      const std::size_t taken = k::EncodeData(packet, std::span(all).subspan(at), 60, c.p);
      ASSERT_GT(taken, 0U);
      ASSERT_LE(packet.size(), 60U);
      for (const std::uint8_t ch : packet) {
        // No C0 or DEL goes on the line, and nothing with bit 7 when the
        // 8th bit is prefixed.
        ASSERT_GE(ch, 0x20);
        ASSERT_NE(ch, 0x7F);
        if (c.sevenBitSafe) {
          ASSERT_LT(ch, 0x80);
        }
      }
      ASSERT_TRUE(k::DecodeData(packet, c.p, decoded));
      at += taken;
    }
    EXPECT_EQ(decoded, all);
  }
}

// The kinds of line the encoder meets: 8 bits or 7 (8th-bit prefix),
// XON/XOFF on the path or not, a repeat prefix agreed or not. A telnet line
// encodes as the 8-bit line does: the telnet layer doubles IAC itself.
struct LineKind {
  const char* name;
  k::Prefixes p;
};
constexpr LineKind kEightBit{"8-bit", {'#', 0, '~', false}};
constexpr LineKind kEightBitFlow{"8-bit, XON/XOFF", {'#', 0, '~', true}};
constexpr LineKind kSevenBit{"7-bit", {'#', '&', '~', false}};
constexpr LineKind kSevenBitFlow{"7-bit, XON/XOFF", {'#', '&', '~', true}};
constexpr LineKind kEightBitNoRepeat{"8-bit, no repeat prefix", {'#', 0, 0, false}};
constexpr LineKind kLineKinds[] = {kEightBit, kEightBitFlow, kSevenBit, kSevenBitFlow, kEightBitNoRepeat};

std::string EncodedByte(std::uint8_t b, const k::Prefixes& p) {
  std::vector<std::uint8_t> out;
  const std::vector<std::uint8_t> one{b};
  EXPECT_EQ(k::EncodeData(out, one, 10, p), 1U);
  return Text(out);
}

TEST(KermitData, EachKindOfLineGetsOnlyThePrefixesItNeeds) {
  struct Row {
    std::uint8_t byte;
    std::string_view eightBit, eightBitFlow, sevenBit, eightBitNoRepeat;
  };
  // The 7-bit line with XON/XOFF encodes as the 7-bit line: there no byte
  // with bit 7 reaches the line.
  const Row rows[] = {
      {0x00, "#@", "#@", "#@", "#@"},
      {0x01, "#A", "#A", "#A", "#A"},                      // MARK
      {0x0D, "#M", "#M", "#M", "#M"},                      // EOL
      {0x11, "#Q", "#Q", "#Q", "#Q"},                      // XON
      {0x13, "#S", "#S", "#S", "#S"},                      // XOFF
      {0x1F, "#_", "#_", "#_", "#_"},
      {' ', " ", " ", " ", " "},
      {'#', "##", "##", "##", "##"},
      {'&', "&", "&", "#&", "&"},                          // a prefix only on the 7-bit line
      {'~', "#~", "#~", "#~", "~"},
      {'A', "A", "A", "A", "A"},
      {0x7F, "#?", "#?", "#?", "#?"},                      // DEL
      {0x80, "\x80", "\x80", "&#@", "\x80"},
      {0x81, "\x81", "\x81", "&#A", "\x81"},
      {0x8D, "\x8d", "\x8d", "&#M", "\x8d"},
      {0x91, "\x91", "#\xd1", "&#Q", "\x91"},
      {0x93, "\x93", "#\xd3", "&#S", "\x93"},
      {0x9F, "\x9f", "\x9f", "&#_", "\x9f"},
      {0xA0, "\xa0", "\xa0", "& ", "\xa0"},
      {0xA3, "\xa3", "\xa3", "&##", "\xa3"},               // '#' with bit 7
      {0xA6, "\xa6", "\xa6", "&#&", "\xa6"},
      {0xFE, "\xfe", "\xfe", "&#~", "\xfe"},               // '~' with bit 7
      {0xFF, "\xff", "\xff", "&#?", "\xff"},               // telnet's IAC
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "byte " << std::hex << int(r.byte));
    EXPECT_EQ(EncodedByte(r.byte, kEightBit.p), r.eightBit);
    EXPECT_EQ(EncodedByte(r.byte, kEightBitFlow.p), r.eightBitFlow);
    EXPECT_EQ(EncodedByte(r.byte, kSevenBit.p), r.sevenBit);
    EXPECT_EQ(EncodedByte(r.byte, kSevenBitFlow.p), r.sevenBit);
    EXPECT_EQ(EncodedByte(r.byte, kEightBitNoRepeat.p), r.eightBitNoRepeat);
  }
}

TEST(KermitData, AllByteValuesRoundTripOnEachKindOfLineAndNoMoreArePrefixed) {
  std::vector<std::uint8_t> all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  // Prefixed on an 8-bit line: C0, DEL and the prefix characters in use
  // (with XON/XOFF also 91h and 93h); on a 7-bit line each of the 128
  // values from 80h up takes the 8th-bit prefix as well.
  const struct {
    LineKind kind;
    std::size_t encodedLength;
  } cases[] = {
      {kEightBit, 256 + 35}, {kEightBitFlow, 256 + 37}, {kSevenBit, 256 + 128 + 2 * 36},
      {kSevenBitFlow, 256 + 128 + 2 * 36}, {kEightBitNoRepeat, 256 + 34},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.name);
    std::vector<std::uint8_t> encoded;
    ASSERT_EQ(k::EncodeData(encoded, all, 1000, c.kind.p), all.size());
    EXPECT_EQ(encoded.size(), c.encodedLength);
    for (const std::uint8_t ch : encoded) {
      ASSERT_TRUE(ch >= 0x20 && ch != 0x7F) << int(ch);
      if (c.kind.p.bin != 0) {
        ASSERT_LT(ch, 0x80);
      }
      if (c.kind.p.flowTwins) {
        ASSERT_TRUE(ch != 0x91 && ch != 0x93);
      }
    }
    std::vector<std::uint8_t> decoded;
    ASSERT_TRUE(k::DecodeData(encoded, c.kind.p, decoded));
    EXPECT_EQ(decoded, all);
  }
}

// Peers prefix less than we do (C-Kermit leaves most of C0 bare): every byte
// but the prefixes comes through as it is, and a MARK is the only byte a
// packet's body cannot hold.
TEST(KermitData, BytesAPeerLeavesUnprefixedAreTakenAsTheyCome) {
  std::vector<std::uint8_t> bare;
  for (int b = 0; b < 256; ++b) {
    if (b != k::kMark && b != '#' && b != '~') bare.push_back(static_cast<std::uint8_t>(b));
  }
  std::vector<std::uint8_t> packet;
  k::BuildPacket(packet, 5, k::kData, bare, {3});
  k::PacketReader reader;
  reader.SetCheckType(3);
  ASSERT_EQ(FeedAll(reader, packet), std::vector{k::PacketReader::Event::Packet});
  std::vector<std::uint8_t> decoded;
  ASSERT_TRUE(k::DecodeData(reader.packet().data, {'#', 0, '~'}, decoded));
  EXPECT_EQ(decoded, bare);
}

TEST(KermitData, RepeatCountsShortenRunsAndIllegalSequencesAreRefused) {
  std::vector<std::uint8_t> out;
  const k::Prefixes p{'#', '&', '~'};
  EXPECT_EQ(k::EncodeData(out, std::vector<std::uint8_t>(94, 'A'), 94, p), 94U);
  EXPECT_EQ(Text(out), "~~A");
  out.clear();
  k::EncodeRun(out, 0x81, 5, p);  // a prefixed byte repeats as one
  EXPECT_EQ(Text(out), "~%&#A");

  for (const std::string_view bad : {"#", "&", "~", "~!", "~ A", "~\x7f" "A", "ab&"}) {
    std::vector<std::uint8_t> decoded;
    EXPECT_FALSE(k::DecodeData(Bytes(bad), p, decoded)) << bad;
  }
}

// The encoder as first written, a byte at a time: the one in use must put
// the same characters on the line, packet for packet.
std::size_t ReferenceEncode(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> in, std::size_t capacity,
                            const k::Prefixes& p) {
  const auto one = [&p](std::uint8_t b) {
    std::vector<std::uint8_t> e;
    if (p.bin != 0 && (b & 0x80) != 0) {
      e.push_back(p.bin);
      b &= 0x7F;
    }
    if (k::ControlPrefixed(b, p)) {
      e.push_back(p.ctl);
      if ((b & 0x7F) < 0x20 || (b & 0x7F) == 0x7F) b = k::Ctl(b);
    }
    e.push_back(b);
    return e;
  };
  const std::size_t start = out.size();
  std::size_t taken = 0;
  while (taken < in.size()) {
    const std::uint8_t b = in[taken];
    unsigned run = 1;
    if (p.rep != 0) {
      while (taken + run < in.size() && run < 94 && in[taken + run] == b) ++run;
    }
    const std::vector<std::uint8_t> e = one(b);
    if (p.rep != 0 && run >= 2 && 2 + e.size() < run * e.size()) {
      if (out.size() - start + 2 + e.size() > capacity) break;
      out.push_back(p.rep);
      out.push_back(k::ToChar(run));
      out.insert(out.end(), e.begin(), e.end());
      taken += run;
      continue;
    }
    if (out.size() - start + e.size() > capacity) break;
    out.insert(out.end(), e.begin(), e.end());
    ++taken;
  }
  return taken;
}

TEST(KermitData, PacketsAreFilledExactlyAsAByteAtATimeEncoderFillsThem) {
  // Random bytes, runs of every length around the repeat thresholds and the
  // 94 limit, of plain, control, prefix and 8-bit bytes.
  std::vector<std::uint8_t> data;
  std::uint32_t x = 99;
  const auto next = [&x] {
    x = x * 1103515245 + 12345;
    return x >> 16;
  };
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<std::uint8_t>(next()));
  const std::uint8_t runBytes[] = {'A', 0x00, '#', '&', '~', 0x81, 0xA3, 0x93, 0xFF};
  for (const std::uint8_t b : runBytes) {
    for (const std::size_t run : {2, 3, 4, 5, 6, 93, 94, 95, 190}) {
      data.insert(data.end(), run, b);
      data.push_back(static_cast<std::uint8_t>(next()));
    }
  }
  for (const LineKind& kind : kLineKinds) {
    for (const std::size_t capacity : {std::size_t{5}, std::size_t{6}, std::size_t{89}, std::size_t{1000},
                                       std::size_t{9021}}) {
      SCOPED_TRACE(testing::Message() << kind.name << ", capacity " << capacity);
      std::size_t at = 0;
      while (at < data.size()) {
        // Appended to what a buffer already holds, as a packet's data is.
        std::vector<std::uint8_t> ours{'x'};
        std::vector<std::uint8_t> want{'x'};
        const std::size_t taken = k::EncodeData(ours, std::span(data).subspan(at), capacity, kind.p);
        ASSERT_EQ(taken, ReferenceEncode(want, std::span(data).subspan(at), capacity, kind.p)) << at;
        ASSERT_EQ(ours, want) << at;
        ASSERT_GT(taken, 0U);
        at += taken;
      }
    }
  }
}

TEST(KermitInit, ReadsAPeersSendInitAndRoundTripsOurs) {
  const k::InitParams peer = k::DecodeInit(Bytes(kPeerInit));
  EXPECT_EQ(peer.maxLength, 94);
  EXPECT_EQ(peer.timeoutSeconds, 15);
  EXPECT_EQ(peer.eol, '\r');
  EXPECT_EQ(peer.ctlPrefix, '#');
  EXPECT_EQ(peer.binPrefix, 'Y');
  EXPECT_EQ(peer.checkType, 3);
  EXPECT_EQ(peer.repeatPrefix, '~');
  EXPECT_TRUE(peer.longPackets && peer.windows && peer.attributes);
  EXPECT_EQ(peer.windowSize, 30);
  EXPECT_EQ(peer.longLength, 42 * 95 + 9);
  EXPECT_FALSE(peer.streaming);
  // The same peer with streaming allowed says so in WHATAMI.
  EXPECT_TRUE(k::DecodeInit(Bytes("~/ @-#Y3~^>J)0___N\"U1@")).streaming);

  k::InitParams ours;
  ours.maxLength = 94;
  ours.binPrefix = '&';
  ours.checkType = 2;
  ours.repeatPrefix = '~';
  ours.longPackets = ours.windows = ours.attributes = ours.streaming = true;
  ours.windowSize = 31;
  ours.longLength = 9024;
  const k::InitParams back = k::DecodeInit(k::EncodeInit(ours));
  EXPECT_EQ(k::EncodeInit(back), k::EncodeInit(ours));

  // An old peer's short Send-Init leaves the rest at the defaults; nonsense
  // values fall back to them too.
  const k::InitParams old = k::DecodeInit(Bytes("P* @-#"));
  EXPECT_EQ(old.maxLength, 48);
  EXPECT_EQ(old.checkType, 1);
  EXPECT_EQ(old.repeatPrefix, ' ');
  EXPECT_FALSE(old.longPackets || old.windows || old.streaming);
  const k::InitParams odd = k::DecodeInit(Bytes("!\x7f \x01\x7fY9Z"));
  EXPECT_EQ(odd.maxLength, 80);
  EXPECT_EQ(odd.eol, '\r');
  EXPECT_EQ(odd.ctlPrefix, '#');
  EXPECT_EQ(odd.checkType, 1);
}

TEST(KermitInit, NegotiationTakesWhatBothSidesAllow) {
  struct Case {
    std::uint8_t ours, theirs, bin;
  };
  const Case eighthBit[] = {
      {'&', 'Y', '&'}, {'Y', '&', '&'}, {'&', '&', '&'}, {'Y', 'Y', 0}, {'&', 'N', 0}, {'N', '&', 0}, {'&', '%', 0},
  };
  for (const Case& c : eighthBit) {
    k::InitParams ours;
    k::InitParams theirs;
    ours.binPrefix = c.ours;
    theirs.binPrefix = c.theirs;
    EXPECT_EQ(k::Negotiate(ours, theirs).encode.bin, c.bin) << c.ours << " " << c.theirs;
  }

  k::InitParams ours;
  ours.checkType = 3;
  ours.repeatPrefix = '~';
  ours.longPackets = ours.windows = true;
  ours.windowSize = 31;
  ours.longLength = 9024;
  k::InitParams theirs = ours;
  theirs.checkType = 2;
  theirs.windowSize = 8;
  theirs.longLength = 2000;
  theirs.eol = '\n';
  theirs.ctlPrefix = '!';
  k::Agreement a = k::Negotiate(ours, theirs);
  EXPECT_EQ(a.checkType, 1);
  EXPECT_EQ(a.window, 8U);
  EXPECT_EQ(a.sendLength, 2000U);
  EXPECT_EQ(a.encode.ctl, '#');
  EXPECT_EQ(a.decode.ctl, '!');
  EXPECT_EQ(a.encode.rep, '~');
  EXPECT_EQ(a.framing.eol, '\n');
  theirs.longPackets = false;
  theirs.windows = false;
  a = k::Negotiate(ours, theirs);
  EXPECT_EQ(a.sendLength, 80U);
  EXPECT_EQ(a.window, 1U);

  // The receiver's answer agrees to what it can do.
  const k::InitParams answer = k::AnswerInit(ours, k::DecodeInit(Bytes(kPeerInit)), true);
  EXPECT_EQ(answer.checkType, 3);
  EXPECT_EQ(answer.binPrefix, '&');  // the sender said Y, the 7-bit line needs it
  EXPECT_EQ(answer.windowSize, 30);
}

TEST(KermitAttributes, RoundTripAndUntrustedValues) {
  k::Attributes a;
  a.text = false;
  a.length = 1234567;
  a.date = "20261225 01:02:04";
  const k::Attributes back = k::DecodeAttributes(k::EncodeAttributes(a));
  EXPECT_EQ(back.text, false);
  EXPECT_EQ(back.length, 1234567U);
  EXPECT_EQ(back.date, a.date);
  EXPECT_TRUE(back.exactLength);

  // Kilobytes only: a length rounded up, which a file may fall short of.
  EXPECT_EQ(k::DecodeAttributes(Bytes("!#123")).length, 123U * 1024);
  EXPECT_FALSE(k::DecodeAttributes(Bytes("!#123")).exactLength);
  a.exactLength = false;
  EXPECT_FALSE(k::DecodeAttributes(k::EncodeAttributes(a)).exactLength);
  EXPECT_EQ(k::DecodeAttributes(Bytes("1#12x")).length, std::nullopt);
  EXPECT_EQ(k::DecodeAttributes(Bytes("13123456789012345678901234567890123456789012345678")).length, std::nullopt);
  // A value that runs past the packet ends the reading.
  EXPECT_EQ(k::DecodeAttributes(Bytes("1%12")).length, std::nullopt);
  EXPECT_EQ(k::DecodeAttributes(Bytes("\"!A1\x7f")).text, true);
}

}  // namespace
