// Fuzzes the Kermit packet layer, which takes whatever the line delivers.
// For any input:
//  - the reader never fails and returns only packets whose data fits the
//    limit it was given, and fed in runs it reads what it reads fed a byte
//    at a time;
//  - decoding a packet's data with any prefixes never fails, and at most
//    94 bytes come out per character;
//  - the Send-Init and attribute readers take any data;
//  - the input itself, encoded under the prefixes of the first bytes and
//    framed with each check, reads back unchanged, and its encoding holds
//    no C0 or DEL (nor, with the 8th-bit prefix, a byte with bit 7).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "xfer/kermit_packet.h"

namespace {

namespace k = xfer::kermit;

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  k::Prefixes p;
  if (size >= 3) {
    p.ctl = '#';
    p.bin = (data[0] & 1) != 0 ? '&' : 0;
    p.rep = (data[0] & 2) != 0 ? '~' : 0;
    p.flowTwins = (data[0] & 4) != 0;
  }
  const std::uint8_t checkType = static_cast<std::uint8_t>(1 + (size > 0 ? data[size - 1] % 3 : 0));
  const std::size_t limit = size > 1 ? 10 + data[1] * 40 : k::kReadLimit;

  k::PacketReader reader;
  reader.SetCheckType(checkType);
  reader.SetLimit(limit);
  k::PacketReader runs;
  runs.SetCheckType(checkType);
  runs.SetLimit(limit);
  const std::size_t runLength = size > 2 ? 1 + data[2] * 37 : 1;
  std::size_t runsAt = 0;  // how far the run reader has come
  std::vector<std::uint8_t> decoded;
  for (std::size_t i = 0; i < size; ++i) {
    const k::PacketReader::Event e = reader.Feed(data[i]);
    if (e != k::PacketReader::Event::None || i + 1 == size) {
      // The run reader, up to the same byte, brings the same event.
      k::PacketReader::Event got = k::PacketReader::Event::None;
      while (runsAt <= i) {
        std::size_t taken = 0;
        got = runs.Feed(input.subspan(runsAt, std::min(runLength, i + 1 - runsAt)), taken);
        Require(taken > 0);
        runsAt += taken;
        if (got != k::PacketReader::Event::None) break;
      }
      Require(got == e && runsAt == i + 1);
      if (e == k::PacketReader::Event::Packet) {
        Require(runs.packet().seq == reader.packet().seq && runs.packet().type == reader.packet().type &&
                runs.packet().data == reader.packet().data);
      }
    }
    if (e != k::PacketReader::Event::Packet) continue;
    const k::Packet& packet = reader.packet();
    Require(packet.seq < k::kSequenceModulo);
    Require(packet.data.size() <= limit);
    decoded.clear();
    (void)k::DecodeData(packet.data, p, decoded);
    Require(decoded.size() <= packet.data.size() * 94);
    (void)k::DecodeInit(packet.data);
    (void)k::DecodeAttributes(packet.data);
  }
  (void)k::DecodeInit(input);
  (void)k::DecodeAttributes(input);

  // What we send reads back as it was.
  std::vector<std::uint8_t> framed;
  std::vector<std::uint8_t> encoded;
  std::vector<std::uint8_t> back;
  for (std::size_t at = 0; at < size;) {
    encoded.clear();
    const std::size_t taken = k::EncodeData(encoded, input.subspan(at), k::DataCapacity(k::kLongLimit, checkType), p);
    Require(taken > 0);
    for (const std::uint8_t c : encoded) Require(c >= 0x20 && c != 0x7F && (p.bin == 0 || c < 0x80));
    at += taken;
    framed.clear();
    k::BuildPacket(framed, static_cast<std::uint8_t>(at % 64), k::kData, encoded, {checkType, '\r', 0, 0});
    k::PacketReader echo;
    echo.SetCheckType(checkType);
    bool got = false;
    for (const std::uint8_t b : framed) got = echo.Feed(b) == k::PacketReader::Event::Packet || got;
    Require(got && echo.packet().data == encoded);
    Require(k::DecodeData(echo.packet().data, p, back));
  }
  Require(std::equal(back.begin(), back.end(), input.begin(), input.end()));
  return 0;
}
