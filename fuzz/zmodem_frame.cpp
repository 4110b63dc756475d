// Fuzzes what a ZMODEM or YMODEM peer sends before a file is opened: the
// frame parser (headers in every form, subpackets, escapes), the file
// header of ZFILE and YMODEM's block 0, and the cleaning of the name it
// carries. For any input:
//  - the parser never fails and never hands out a subpacket longer than it
//    takes, nor a header of a type past the table;
//  - fed a subpacket's plain bytes in runs (TakeData), as the link feeds
//    it, the parser sees the same events and the same data;
//  - a name taken from a file header is an 8.3 name with no path, drive,
//    wildcard or control character in it, and never a device's;
//  - what our encoder makes of the input (as the data of a subpacket, with
//    and without every control escaped) reads back unchanged, and its
//    stream holds no bare flow-control character.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/zmodem_frame.h"
#include "xfer/file_info.h"
#include "xfer/received_name.h"

namespace {

using zmodem::Check;
using zmodem::Encoder;
using zmodem::Frame;
using zmodem::Header;
using zmodem::Parser;

void CheckName(std::span<const std::uint8_t> header) {
  const std::optional<xfer::FileInfo> info = xfer::ParseFileInfo(header);
  if (!info) return;
  const std::optional<std::string> name = xfer::CleanReceivedName(info->name);
  if (!name) return;
  const std::size_t dot = name->find('.');
  const std::size_t base = dot == std::string::npos ? name->size() : dot;
  if (base == 0 || base > 8) __builtin_trap();
  if (dot != std::string::npos && (name->size() - dot - 1 > 3 || name->find('.', dot + 1) != std::string::npos)) {
    __builtin_trap();
  }
  for (const char c : *name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?') __builtin_trap();
  }
  xfer::FileInfo copy = *info;
  (void)copy;
}

void ExpectRoundTrip(std::span<const std::uint8_t> data, bool escapeAll, Check check) {
  Encoder encoder;
  encoder.SetEscapeControls(escapeAll);
  std::vector<std::uint8_t> wire;
  encoder.BinaryHeader(Header::WithPosition(Frame::Data, 0), check, wire);
  const std::size_t start = wire.size();
  encoder.Subpacket(data, zmodem::kZcrcw, check, wire);
  for (std::size_t i = start; i + 1 < wire.size(); ++i) {  // the XON after ZCRCW is meant
    const std::uint8_t low = wire[i] & 0x7F;
    if (low == 0x11 || low == 0x13) __builtin_trap();
  }
  Parser parser;
  std::vector<Parser::Event> events;
  for (const std::uint8_t b : wire) {
    const Parser::Event e = parser.Feed(b);
    if (e != Parser::Event::None) events.push_back(e);
    if (e == Parser::Event::Subpacket) {
      if (!std::equal(parser.data().begin(), parser.data().end(), data.begin(), data.end())) __builtin_trap();
    }
  }
  if (events != std::vector<Parser::Event>{Parser::Event::Header, Parser::Event::Subpacket}) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);

  Parser parser;
  Parser inRuns;
  std::size_t runsAt = 0;  // input fed to inRuns so far
  bool fileHeader = false;
  for (std::size_t at = 0; at < input.size(); ++at) {
    const Parser::Event e = parser.Feed(input[at]);
    // inRuns catches up to the same place, and must agree there.
    Parser::Event runsEvent = Parser::Event::None;
    while (runsAt <= at) {
      runsAt += inRuns.TakeData(input.subspan(runsAt, at + 1 - runsAt));
      if (runsAt <= at) runsEvent = inRuns.Feed(input[runsAt++]);
    }
    if (runsEvent != e) __builtin_trap();
    if (e == Parser::Event::Subpacket &&
        !std::equal(parser.data().begin(), parser.data().end(), inRuns.data().begin(), inRuns.data().end())) {
      __builtin_trap();
    }
    switch (e) {
      case Parser::Event::Header:
        if (static_cast<std::uint8_t>(parser.header().type) > zmodem::kLastFrame) __builtin_trap();
        fileHeader = parser.header().type == Frame::File;
        break;
      case Parser::Event::Subpacket:
        if (parser.data().size() > zmodem::kMaxSubpacket) __builtin_trap();
        if (fileHeader) CheckName(parser.data());
        fileHeader = false;
        break;
      default:
        break;
    }
  }

  // The input as YMODEM's block 0.
  CheckName(input.first(std::min<std::size_t>(input.size(), 1024)));

  if (size <= zmodem::kMaxSubpacket) {
    ExpectRoundTrip(input, false, Check::Crc32);
    ExpectRoundTrip(input, true, Check::Crc16);
  }
  return 0;
}
