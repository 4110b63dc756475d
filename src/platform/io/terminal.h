// platform/io/terminal.h: the host's keyboard and screen as DOS and the BIOS
// would report them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/io/key_bursts.h"

namespace platform::io {

// The host terminal's two screens: the normal one with its scrollback, and
// the alternate one that full-screen programs draw on.
enum class HostScreen : std::uint8_t { Normal, Alternate };
// Going to the alternate screen saves the normal screen's cursor, and
// coming back gives it back.
inline constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";

struct WindowSize {
  std::uint16_t columns = 0;  // 0: not known
  std::uint16_t rows = 0;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // The next key as DOS direct console input (function 06h) reports it: an
  // ordinary byte, or 00h followed by the PC scan code on the next call for an
  // extended key. Never blocks; nullopt when no key is there.
  virtual std::optional<std::uint8_t> ReadKeyByte() = 0;
  [[nodiscard]] virtual bool KeyWaiting() = 0;
  // What keys are taken for from now on: in Menu use, keys of a bracketed
  // paste are dropped (key_bursts.h).
  virtual void SetKeyUse(KeyUse use) { (void)use; }
  [[nodiscard]] virtual KeyUse keyUse() const { return KeyUse::Menu; }
  // The key read last was an escape trigger: the rest of its burst is no key.
  virtual void DropRestOfKeyBurst() {}

  // A byte for the screen, as the program's console stream (its character
  // set is the terminal's business). Gathered; written out by Flush().
  virtual void Output(std::uint8_t byte) = 0;
  // A cell of the PC's text screen: its glyph, whatever the console
  // stream's character set.
  virtual void OutputGlyph(std::uint8_t byte) { Output(byte); }
  // Host escape sequences, passed through untranslated (the renderer's output,
  // clear screen).
  virtual void OutputRaw(std::string_view bytes) = 0;
  virtual void Flush() = 0;
  // The screen the program draws on from now on (the alternate one is the
  // menus'). Taking the alternate screen also takes back the modes the
  // remote side may have set.
  virtual void SelectScreen(HostScreen screen) {
    OutputRaw(screen == HostScreen::Alternate ? kEnterAlternateScreen : kLeaveAlternateScreen);
  }
  // Flush, when writes follow each other closely at most every few
  // milliseconds: what waits is written by Tick() once due.
  virtual void FlushSoon() { Flush(); }

  // The host window: its size (asked each time), how often it has been
  // resized since the start (a change means: ask again), and the terminal
  // type the environment names (TERM; empty when not known).
  [[nodiscard]] virtual WindowSize Size() { return {}; }
  [[nodiscard]] virtual unsigned ResizeCount() const { return 0; }
  // How often the program has gone on after a job-control stop: the host
  // screen holds the shell's output now, and what is drawn must be drawn again.
  [[nodiscard]] virtual unsigned ContinueCount() const { return 0; }
  [[nodiscard]] virtual std::string Type() const { return {}; }

  // No key comes after those waiting now: the keyboard's input has ended
  // (stdin at its end), or there is none.
  [[nodiscard]] virtual bool KeysEnded() const { return false; }
  // A descriptor to wait on for keys, or -1.
  [[nodiscard]] virtual int WaitDescriptor() const = 0;
  // A wait found that descriptor readable: the next look reads the keys at
  // once rather than at its usual pace.
  virtual void NoteReadable() {}
  // Time passes: a lone ESC is told from the start of a sequence here.
  virtual void Tick() {}
  // What the terminal answered to a request the program showed it (a
  // cursor position report, its device attributes), byte by byte, for the
  // side that asked; never a key.
  [[nodiscard]] virtual std::optional<std::uint8_t> TakeAnswer() { return std::nullopt; }
  // How soon Tick() has timed work to do, in milliseconds (0: now), or -1
  // when it has none; a clock that blocks wakes up by then.
  [[nodiscard]] virtual int MillisUntilTick() const { return -1; }
};

}  // namespace platform::io
