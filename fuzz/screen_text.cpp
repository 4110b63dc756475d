// Fuzzes what the host screen gets from received text: the line's bytes
// through the built-in console to the host terminal in each character set,
// with the program's screen commands in between. The first byte picks the
// set and the screen, the second is the mark of a command (the byte after
// it picks which), every other byte is text; for any input:
//  - text never acts as a command: what the screen gets is the text with,
//    in place of each command, exactly its own sequence;
//  - a UTF-8 screen gets valid UTF-8 with no C1 control (U+0080-U+009F),
//    an 8-bit screen no byte 80h-9Fh unless the set is raw (auto and utf8
//    show UTF-8 text there as Latin-1): nothing the host
//    would take for the start of a sequence comes from a byte 80h-FFh;
//  - every ASCII byte of the text that the filter on the stream lets through
//    (control strings that reach past the screen are dropped;
//    output_filter.cpp fuzzes it) and of the commands' sequences reaches the
//    screen, in order, and in UTF-8 no other ASCII byte does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "core/console.h"
#include "platform/dos/dos.h"
#include "platform/host/host_terminal.h"
#include "platform/host/internal/output_filter.h"
#include "platform/host/line.h"
#include "platform/host/screen_renderer.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"

namespace {

using platform::host::Charset;
using platform::host::HostTerminal;
using platform::host::ScreenEncoding;

constexpr std::string_view kClear = "\x1b[2J\x1b[1;1H";
constexpr std::string_view kAlternateScreen = "\x1b[?1049h";
constexpr std::string_view kNormalScreen = "\x1b[?1049l";
constexpr core::ScreenOp kOps[] = {core::ScreenOp::Clear, core::ScreenOp::HighlightOn, core::ScreenOp::HighlightOff,
                                   core::ScreenOp::MenuScreen, core::ScreenOp::TerminalScreen};

// What the built-in console sends the host for a command: the menus have
// the alternate screen, online mode the normal one.
std::string_view CommandSequence(core::ScreenOp op, bool& onMenuScreen, std::string& storage) {
  storage.clear();
  switch (op) {
    case core::ScreenOp::MenuScreen:
      if (!onMenuScreen) storage = kAlternateScreen;
      onMenuScreen = true;
      storage += kClear;
      break;
    case core::ScreenOp::TerminalScreen:
      if (onMenuScreen) storage = kNormalScreen;
      onMenuScreen = false;
      break;
    case core::ScreenOp::Clear:
      storage = kClear;
      break;
    case core::ScreenOp::HighlightOn:
    case core::ScreenOp::HighlightOff:
      break;
  }
  return storage;
}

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
  if (size < 2) return 0;
  constexpr Charset kCharsets[] = {Charset::Cp437, Charset::Utf8, Charset::Raw, Charset::Auto};
  const Charset charset = kCharsets[data[0] % std::size(kCharsets)];
  const ScreenEncoding screen = (data[0] & 0x80) != 0 ? ScreenEncoding::EightBit : ScreenEncoding::Utf8;
  const int fd = memfd_create("screen", 0);
  if (fd < 0) return 0;
  const std::uint8_t commandMark = data[1];
  std::string expected;  // the text as the filter passes it, and each command's sequence in its place
  {
    using platform::host::internal::C1Controls;
    const bool c1 = charset == Charset::Raw && screen == ScreenEncoding::EightBit;
    platform::host::internal::OutputFilter filter(c1 ? C1Controls::Obeyed : C1Controls::Text);
    HostTerminal terminal({.inputFd = -1, .outputFd = fd, .charset = charset, .screen = screen});
    const std::unique_ptr<platform::io::Line> line = platform::host::OpenLine("loopback");
    platform::host::ScreenRenderer display(terminal);
    platform::pc::Machine machine(*line, terminal, display, 0x3F8);
    platform::dos::DosConfig config;
    config.drives.push_back({'A', std::filesystem::temp_directory_path(), std::nullopt, std::nullopt});
    platform::dos::Dos dos(machine, std::move(config));
    platform::pc::StreamVideo video(terminal);
    core::BuiltInConsoleModule console(dos, video);
    bool onMenuScreen = false;
    std::string sequence;
    const auto command = [&](core::ScreenOp op) {
      console.ScreenCommand(op);
      // A change of screen ends what the remote side left unfinished.
      if ((op == core::ScreenOp::MenuScreen) != onMenuScreen &&
          (op == core::ScreenOp::MenuScreen || op == core::ScreenOp::TerminalScreen)) {
        filter.Reset();
      }
      expected += CommandSequence(op, onMenuScreen, sequence);
    };
    for (std::size_t i = 2; i < size; ++i) {
      if (data[i] == commandMark) {
        if (++i < size) command(kOps[data[i] % std::size(kOps)]);
      } else {
        console.Output(data[i]);
        expected += filter.Feed(data[i]);
      }
      if (i % 7 == 3) terminal.Flush();  // reads of the line end anywhere
    }
    command(core::ScreenOp::TerminalScreen);
    terminal.OutputRaw("!");  // a sequence still open is cut short here
  }
  std::string shown(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
  if (pread(fd, shown.data(), shown.size(), 0) != static_cast<ssize_t>(shown.size())) __builtin_trap();
  close(fd);
  if (charset == Charset::Raw) {
    if (shown != expected + "!") __builtin_trap();
    return 0;
  }
  if (screen == ScreenEncoding::Utf8) {
    if (!CleanUtf8(shown)) __builtin_trap();
    if (Ascii(shown) != Ascii(expected) + "!") __builtin_trap();
  } else {
    for (const char c : shown) {
      const auto b = static_cast<std::uint8_t>(c);
      if (b >= 0x80 && b <= 0x9F) __builtin_trap();
    }
  }
  return 0;
}
