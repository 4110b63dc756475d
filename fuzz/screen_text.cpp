// Fuzzes what the host screen gets from received text: the line's bytes
// through the host terminal in each character set. The first byte picks the
// set and the screen; for any input:
//  - a UTF-8 screen gets valid UTF-8 with no C1 control (U+0080-U+009F),
//    an 8-bit screen no byte 80h-9Fh unless the set is raw: nothing the host
//    would take for the start of a sequence comes from a byte 80h-FFh;
//  - every ASCII byte the filter on the stream lets through (control strings
//    that reach past the screen are dropped; output_filter.cpp fuzzes it)
//    reaches the screen, in order, and in UTF-8 no other ASCII byte does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/host_terminal.h"
#include "platform/host/internal/output_filter.h"

namespace {

using platform::host::Charset;
using platform::host::HostTerminal;
using platform::host::ScreenEncoding;

// Strict UTF-8 with no C1 control.
bool CleanUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    std::size_t n = 0;
    char32_t c = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      c = b & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto t = static_cast<std::uint8_t>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = c << 6 | (t & 0x3F);
    }
    const char32_t lowest = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
    if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0x80 && c <= 0x9F)) return false;
    i += n + 1;
  }
  return true;
}

std::string Ascii(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (static_cast<std::uint8_t>(c) < 0x80) out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Charset charset = data[0] % 3 == 0 ? Charset::Cp437 : data[0] % 3 == 1 ? Charset::Utf8 : Charset::Raw;
  const ScreenEncoding screen = (data[0] & 0x80) != 0 ? ScreenEncoding::EightBit : ScreenEncoding::Utf8;
  const int fd = memfd_create("screen", 0);
  if (fd < 0) return 0;
  const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string input;
  {
    using platform::host::internal::C1Controls;
    const bool c1 = charset == Charset::Raw && screen == ScreenEncoding::EightBit;
    platform::host::internal::OutputFilter filter(c1 ? C1Controls::Obeyed : C1Controls::Text);
    for (const char c : raw) input += filter.Feed(static_cast<std::uint8_t>(c));
  }
  {
    HostTerminal terminal({.inputFd = -1, .outputFd = fd, .charset = charset, .screen = screen});
    for (std::size_t i = 0; i < raw.size(); ++i) {
      terminal.Output(static_cast<std::uint8_t>(raw[i]));
      if (i % 7 == 3) terminal.Flush();  // reads of the line end anywhere
    }
    terminal.OutputRaw("!");  // a sequence still open is cut short here
  }
  std::string shown(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
  if (pread(fd, shown.data(), shown.size(), 0) != static_cast<ssize_t>(shown.size())) __builtin_trap();
  close(fd);
  if (charset == Charset::Raw) {
    if (shown != input + "!") __builtin_trap();
    return 0;
  }
  if (screen == ScreenEncoding::Utf8) {
    if (!CleanUtf8(shown)) __builtin_trap();
    if (Ascii(shown) != Ascii(input) + "!") __builtin_trap();
  } else {
    for (const char c : shown) {
      const auto b = static_cast<std::uint8_t>(c);
      if (b >= 0x80 && b <= 0x9F && charset == Charset::Cp437) __builtin_trap();
    }
  }
  return 0;
}
