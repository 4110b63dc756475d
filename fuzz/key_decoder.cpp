// Fuzzes the host keyboard's decoder: what the host terminal sends, which a
// remote host can shape (it makes the terminal report its cursor, attributes,
// colours, title). For any input, fed with the output watched for report
// requests, the first byte saying how typed text is read (bits 7 and 6) and
// where the input splits the two:
//  - no more key bytes come out than two per byte fed (an extended key is
//    00h and a scan code), and an expiry ends every sequence begun;
//  - after the input, the terminal's reports (a cursor position asked for,
//    device attributes, focus, colour and status strings) give no key, and
//    the keys typed after them come out as typed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/host/internal/key_decoder.h"

namespace {

using platform::host::internal::KeyboardText;
using platform::host::internal::KeyDecoder;

std::size_t FeedAll(KeyDecoder& decoder, std::string_view bytes) {
  for (const char c : bytes) decoder.Feed(static_cast<std::uint8_t>(c));
  std::size_t keys = 0;
  while (decoder.Take()) ++keys;
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const KeyboardText text = (data[0] & 0x80) != 0   ? KeyboardText::Utf8
                            : (data[0] & 0x40) != 0 ? KeyboardText::Latin1
                                                    : KeyboardText::Bytes;
  const std::size_t split = 1 + (data[0] & 0x3F) % size;
  KeyDecoder decoder(text);
  std::size_t keys = 0;
  std::size_t fed = 0;
  for (std::size_t i = 1; i < size; ++i) {
    if (i < split) {
      decoder.NoteOutput(data[i]);
      continue;
    }
    decoder.Feed(data[i]);
    ++fed;
    while (decoder.Take()) ++keys;
  }
  decoder.Expire();
  while (decoder.Take()) ++keys;
  // A cut sequence comes out as the bytes typed: ESC and what followed.
  if (keys > 2 * fed + 1) __builtin_trap();
  if (decoder.Pending()) __builtin_trap();

  for (const char c : std::string_view("\x1b[6n")) decoder.NoteOutput(static_cast<std::uint8_t>(c));
  const std::string_view reports =
      "\x1b[1;3R\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c\x1b[>41;390;0c\x1b[I\x1b[O"
      "\x1b]11;rgb:0000/0000/0000\x07\x1bP1$r0m\x1b\\\x1b[?2004;1$y";
  if (FeedAll(decoder, reports) != 0) __builtin_trap();
  if (FeedAll(decoder, "ok") != 2) __builtin_trap();
  return 0;
}
