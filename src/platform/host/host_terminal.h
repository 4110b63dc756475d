// platform/host/host_terminal.h: the real keyboard and screen of the host.
//
// The terminal is in raw mode from construction to destruction, and put back
// on every way out: the destructor, a termination signal (which only sets a
// flag the pump looks at, so the program ends through its ordinary exit), and
// a crash (the handler restores the saved settings, then lets the crash go on).
// A stop (SIGTSTP) gives the shell the saved settings back for as long as the
// program is stopped; going on puts raw mode back.
// The same moments (and each time the menus take the alternate screen) put
// back the screen modes the remote side may have changed through the online
// stream: mouse and focus reporting, bracketed paste, the keypad and cursor
// keys, insert and origin mode, the scroll region, autowrap, the cursor, the
// character sets and the attributes. The stream itself is filtered on its
// way (internal/output_filter.h). Bracketed paste is the program's own
// while it runs (a paste must never drive a menu): the menus' screen, a
// remote side's switching it off and going on after a stop put it back on;
// the end turns it off.
// A stdin or stdout that is not a terminal (a pipe in tests) works the same,
// without raw mode and with no modes to put back.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/internal/output_filter.h"
#include "platform/host/internal/sometimes.h"
#include "platform/io/terminal.h"

namespace platform::host {

namespace internal {
class KeyDecoder;
}

// What the console stream's bytes 80h-FFh mean.
enum class Charset : std::uint8_t {
  // Each sequence decides: strict UTF-8 shows its character, every other
  // byte its PC glyph. PC screens drawn with 80h-FFh are almost never valid
  // UTF-8, and a Linux host's text always is, so both come out right.
  Auto,
  Cp437,  // the PC's glyphs: in UTF-8 on a UTF-8 screen, else the Latin-1 ones there are
  Utf8,   // UTF-8 text; what is not UTF-8 shows U+FFFD
  Raw,    // sent unchanged, for terminals that use the PC character set
};

// What the host screen takes.
enum class ScreenEncoding : std::uint8_t {
  FromLocale,  // UTF-8 when the locale (LC_ALL, LC_CTYPE, LANG) says so
  Utf8,
  EightBit,
};

struct HostTerminalOptions {
  int inputFd = 0;
  int outputFd = 1;
  Charset charset = Charset::Auto;
  ScreenEncoding screen = ScreenEncoding::FromLocale;
};

class HostTerminal final : public io::Terminal {
 public:
  explicit HostTerminal(HostTerminalOptions options = {});
  ~HostTerminal() override;
  HostTerminal(const HostTerminal&) = delete;
  HostTerminal& operator=(const HostTerminal&) = delete;

  std::optional<std::uint8_t> ReadKeyByte() override;
  bool KeyWaiting() override;
  void SetKeyUse(io::KeyUse use) override;
  [[nodiscard]] io::KeyUse keyUse() const override;
  void DropRestOfKeyBurst() override;
  void Output(std::uint8_t byte) override {
    // Every byte a fast line brings passes here: most of them are one look
    // in a table, the bytes of UTF-8 text beyond ASCII excepted. Only the
    // start of a sequence and what follows it go through the filter.
    if (byte == kEscape || filtering_ || (c1Obeyed_ && (byte & 0xE0) == 0x80)) {
      OutputFiltered(byte);
      return;
    }
    Show(byte);
  }
  void OutputGlyph(std::uint8_t byte) override;
  void OutputRaw(std::string_view bytes) override;
  void SelectScreen(io::HostScreen screen) override;
  void Flush() override;
  void FlushSoon() override;
  io::WindowSize Size() override;
  unsigned ResizeCount() const override;
  unsigned ContinueCount() const override;
  std::string Type() const override;
  [[nodiscard]] bool KeysEnded() const override { return inputClosed_ || inputFd_ < 0; }
  int WaitDescriptor() const override;
  void NoteReadable() override;
  void Tick() override;
  int MillisUntilTick() const override;
  std::optional<std::uint8_t> TakeAnswer() override;

  [[nodiscard]] bool rawMode() const { return rawMode_; }
  // Standard output is a terminal (not a pipe or a file).
  [[nodiscard]] bool screenIsTerminal() const { return screenIsTerminal_; }
  [[nodiscard]] bool utf8() const { return utf8_; }
  [[nodiscard]] Charset charset() const { return charset_; }
  // Standard input has ended (a pipe that was closed).
  [[nodiscard]] bool inputClosed() const { return inputClosed_; }

 private:
  // Gathered beyond this, written at once, as far as the screen takes it
  // now: while it is busy with the last write, the program goes on with the
  // text that follows, up to kOutputGatherLimit, and only then waits. What
  // the screen left is offered again after kOutputRetrySize more.
  static constexpr std::size_t kOutputFlushSize = 16 * 1024;
  static constexpr std::size_t kOutputRetrySize = 4 * 1024;
  static constexpr std::size_t kOutputGatherLimit = 256 * 1024;
  // One byte of the console stream becomes at most 12 on the screen (the
  // three held bytes of a sequence it broke, each as its glyph, and its own
  // glyph), and a glyph is copied as 4 bytes; each call that adds them looks
  // at the limit, so they always fit.
  static constexpr std::size_t kOutputCapacity = kOutputGatherLimit + 16;

  // What a byte becomes on the screen, up to 4 bytes; a size of 0 leaves
  // the byte to the UTF-8 check.
  struct Glyph {
    std::array<char, 4> bytes{};
    std::uint8_t size = 0;
  };
  using GlyphTable = std::array<Glyph, 256>;

  void Append(std::string_view bytes) {
    std::copy(bytes.begin(), bytes.end(), output_.begin() + static_cast<std::ptrdiff_t>(outputSize_));
    outputSize_ += bytes.size();
  }
  void Append(char c) { output_[outputSize_++] = c; }
  void AppendGlyph(const Glyph& glyph) {
    // All four bytes go in (the capacity has room), only its size counts.
    std::copy(glyph.bytes.begin(), glyph.bytes.end(), output_.begin() + static_cast<std::ptrdiff_t>(outputSize_));
    outputSize_ += glyph.size;
  }
  // A byte of the stream that passed the filter.
  void Show(std::uint8_t byte) {
    if (byte == kEscape || watchingRequest_) WatchOutput(byte);
    const Glyph& shown = shown_[byte];
    if (shown.size != 0 && utf8Need_ == 0 && !pcText_) {
      AppendGlyph(shown);
    } else {
      AppendUtf8(byte);
    }
    if (outputSize_ >= nextWriteAt_) WriteWhatFits();
  }
  void OutputFiltered(std::uint8_t byte);
  void PutBackModes();
  void WriteOut(const char* bytes, std::size_t size);
  void WriteWhatFits();

  void WatchOutput(std::uint8_t byte);
  static constexpr std::uint8_t kEscape = 0x1B;
  void AppendUtf8(std::uint8_t byte);
  void AppendSequence();
  void AppendNotUtf8(std::uint8_t byte);
  void EndBrokenSequence();
  void ReadInput();
  void ReadInputSometimes();
  void ExpireEscape();

  int inputFd_;
  int outputFd_;
  bool rawMode_ = false;
  bool utf8_ = false;
  Charset charset_ = Charset::Auto;
  // The PC's glyph of each byte on this screen (OutputGlyph), and what each
  // byte of the console stream shows in its charset (Output).
  GlyphTable glyphs_{};
  GlyphTable shown_{};
  // A UTF-8 sequence under way (it may be split between reads of the line,
  // so its bytes are held until it completes or breaks): its bytes so far,
  // how many more it needs, and the range its next byte must be in.
  Glyph utf8Sequence_;
  unsigned utf8Need_ = 0;
  std::uint8_t utf8Low_ = 0x80;
  std::uint8_t utf8High_ = 0xBF;
  // Auto has just shown a byte as its PC glyph: up to the next ASCII byte,
  // bytes 80h-FFh are PC text. A box's ═╗ (CDh BBh) or █▓ (DBh B2h) is valid
  // UTF-8 by itself, but never comes right after a byte that was not.
  bool pcText_ = false;
  bool inputClosed_ = false;
  internal::Sometimes lookForKeys_;  // a wait that finds keys makes it due
  std::int64_t pendingSinceNanos_ = 0;  // when an incomplete sequence began
  std::int64_t lastReadNanos_ = 0;      // when keys were last read, to tell bursts apart
  std::int64_t reportAskedNanos_ = 0;   // when a position report was last asked for
  bool watchingRequest_ = false;        // the output is inside what may be such a request
  std::unique_ptr<internal::KeyDecoder> decoder_;
  internal::OutputFilter filter_;
  bool filtering_ = false;   // the filter is inside a sequence
  bool c1Obeyed_ = false;    // an 8-bit screen shown raw bytes: 80h-9Fh are controls there
  bool screenIsTerminal_ = false;  // a pipe has no modes to put back
  io::HostScreen screen_ = io::HostScreen::Normal;
  // What waits for the next write: a plain array, since every byte a fast
  // line brings passes through here. Not cleared: its pages take memory
  // only once a burst of that size has been gathered.
  std::unique_ptr<std::array<char, kOutputCapacity>> outputBuffer_ =
      std::make_unique_for_overwrite<std::array<char, kOutputCapacity>>();
  std::array<char, kOutputCapacity>& output_ = *outputBuffer_;
  std::size_t outputSize_ = 0;
  std::size_t outputWritten_ = 0;  // what the screen took of output_ so far
  std::size_t nextWriteAt_ = kOutputFlushSize;
  // The screen opened again on a file description of our own, without
  // blocking (the shell's stays as it is); -1 where that cannot be had.
  int nonBlockingFd_ = -1;
  std::int64_t lastWriteNanos_ = 0;
  bool writeDue_ = false;  // output_ waits for the next write's turn
};

// SIGTERM, SIGHUP or SIGINT has arrived: the program should end now, through
// its ordinary exit. Set by the handlers HostTerminal installs.
[[nodiscard]] bool TerminationRequested();
// The signal that asked for the end (0 if none), for the exit status.
[[nodiscard]] int TerminationSignal();
// Forgets a request (for tests that raise the signals themselves).
void ClearTerminationRequest();

// True when the locale of the environment uses UTF-8.
[[nodiscard]] bool LocaleIsUtf8();

}  // namespace platform::host
