#include "platform/host/host_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/host/internal/cp437.h"
#include "platform/host/internal/fd.h"
#include "platform/host/internal/key_decoder.h"
#include "platform/host/internal/sometimes.h"

namespace platform::host {
namespace {

// How long an ESC may wait for the rest of a sequence. Terminals send a
// sequence in one write, so its bytes arrive together; a person cannot type
// ESC and a second key this fast.
constexpr std::int64_t kEscapeWaitNanos = 30'000'000;
constexpr int kOutputStallMillis = 1000;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::int64_t kWriteGapNanos = 4'000'000;  // writes in a stream, at most 250 a second
// A terminal answers a report request at once; one that has not within this
// time does not answer at all.
constexpr std::int64_t kReportWaitNanos = 2'000'000'000;

// What the remote side may have changed on the host terminal, put back to
// what a terminal starts with: mouse and focus reporting and bracketed paste
// off, normal cursor keys and keypad, replace mode, autowrap on, the cursor
// shown, ASCII in G0 and G1 with G0 selected, and plain attributes. The
// program sets none of these itself (its keys are decoded in every form)
// but bracketed paste, which kPasteOn puts back after this while it runs.
constexpr std::string_view kModeReset =
    "\x1b[?1000;1001;1002;1003;1004;1005;1006;1015;2004l"
    "\x1b[?1l\x1b>\x1b[4l\x1b[?7h\x1b[?25h\x1b(B\x1b)B\x0f\x1b[m";
// Bracketed paste is the program's own mode while it runs: a paste is
// told from typing by it, so pasted text never drives a menu. The reset
// above turns it off for the shell; while the program runs it goes back on.
constexpr std::string_view kPasteOn = "\x1b[?2004h";
// Keys whose read follows the last one within this time came in the same
// burst (a paste, a program typing). A person's keys are tens of
// milliseconds apart; a terminal writes a paste in one go, or in pieces
// close together.
constexpr std::int64_t kBurstGapNanos = 5'000'000;
// Origin mode and the scroll region: putting them back moves the cursor
// home, so on the normal screen this goes out only when the remote side
// changed them.
constexpr std::string_view kMarginReset = "\x1b[?6l\x1b[r";

volatile sig_atomic_t gTerminationSignal = 0;
volatile sig_atomic_t gResizes = 0;  // SIGWINCHes seen
volatile sig_atomic_t gContinues = 0;  // times the program went on after a stop

// What the crash and stop handlers need, set while a terminal is in raw
// mode. Plain data, read by an async-signal-safe tcsetattr.
struct SavedTerminal {
  int fd = -1;
  termios settings{};
  termios raw{};
};
SavedTerminal gSaved;
volatile sig_atomic_t gSavedValid = 0;
// The same for the screen's modes: where to write, and what to put back.
volatile sig_atomic_t gScreenFd = -1;
volatile sig_atomic_t gOnAlternateScreen = 0;
volatile sig_atomic_t gMarginsMoved = 0;
volatile sig_atomic_t gPasteOn = 0;  // the program has bracketed paste on

void WriteForHandler(std::string_view bytes) {
  // Async-signal-safe: a plain write, as much as the screen takes at once.
  if (gScreenFd >= 0) static_cast<void>(::write(gScreenFd, bytes.data(), bytes.size()));
}

// A stop or a crash gives the shell its normal screen with the modes reset.
void PutBackModesForHandler() {
  if (gOnAlternateScreen) WriteForHandler(io::kLeaveAlternateScreen);
  WriteForHandler(kModeReset);
  if (gMarginsMoved) WriteForHandler(kMarginReset);
}

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction gPreviousCrashAction[sizeof(kCrashSignals) / sizeof(kCrashSignals[0])];
bool gHandlersInstalled = false;

void OnTerminationSignal(int signalNumber) { gTerminationSignal = signalNumber; }
void OnWindowChange(int) { gResizes = gResizes + 1; }

void InstallStopHandler();

// Job control: the shell gets its terminal back while the program is stopped,
// and the program gets raw mode back when it goes on (a shell such as bash
// restores its own settings, not the job's).
void OnContinue(int) {
  const int savedErrno = errno;
  if (gSavedValid) tcsetattr(gSaved.fd, TCSANOW, &gSaved.raw);
  if (gOnAlternateScreen) WriteForHandler(io::kEnterAlternateScreen);
  if (gPasteOn) WriteForHandler(kPasteOn);
  gContinues = gContinues + 1;
  errno = savedErrno;
}

void OnStop(int) {
  const int savedErrno = errno;
  PutBackModesForHandler();
  if (gSavedValid) tcsetattr(gSaved.fd, TCSANOW, &gSaved.settings);
  // Stop for real: the default action, with the signal let through.
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Going on (SIGCONT has run its handler, or the stop was discarded).
  InstallStopHandler();
  OnContinue(0);
  errno = savedErrno;
}

void InstallStopHandler() {
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = 0;  // a wait ends, so the screen is drawn again at once
  sigaction(SIGTSTP, &stop, nullptr);
}

void OnCrashSignal(int signalNumber) {
  PutBackModesForHandler();
  if (gSavedValid) tcsetattr(gSaved.fd, TCSANOW, &gSaved.settings);
  gSavedValid = 0;
  // Hand the signal on to whoever had it before (the default: end with a
  // core), so the crash is reported as a crash.
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    if (kCrashSignals[i] == signalNumber) sigaction(signalNumber, &gPreviousCrashAction[i], nullptr);
  }
  raise(signalNumber);
}

void InstallHandlers() {
  if (gHandlersInstalled) return;
  gHandlersInstalled = true;
  signal(SIGPIPE, SIG_IGN);  // a closed pipe or socket is an error return, not the end
  signal(SIGXFSZ, SIG_IGN);  // past a file-size limit a write fails, and the full-disk path reports it

  struct sigaction termination {};
  termination.sa_handler = OnTerminationSignal;
  sigemptyset(&termination.sa_mask);
  termination.sa_flags = 0;  // no SA_RESTART: a blocking poll returns, and the pump sees the flag
  for (int s : kTerminationSignals) sigaction(s, &termination, nullptr);
  struct sigaction resize {};
  resize.sa_handler = OnWindowChange;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = 0;  // a wait ends, so the new size goes out at once
  sigaction(SIGWINCH, &resize, nullptr);
  InstallStopHandler();
  struct sigaction resume {};
  resume.sa_handler = OnContinue;
  sigemptyset(&resume.sa_mask);
  resume.sa_flags = 0;
  sigaction(SIGCONT, &resume, nullptr);

  // The crash handler also runs when the stack has overflowed.
  static std::array<char, 64 * 1024> alternateStack;
  stack_t stack{};
  stack.ss_sp = alternateStack.data();
  stack.ss_size = alternateStack.size();
  sigaltstack(&stack, nullptr);
  struct sigaction crash {};
  crash.sa_handler = OnCrashSignal;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_ONSTACK;
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    sigaction(kCrashSignals[i], &crash, &gPreviousCrashAction[i]);
  }
}

std::int64_t MonotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool NameSaysUtf8(std::string_view value) {
  std::string lower(value);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// Typed text becomes the PC's codes only where the line is taken to speak
// them; raw text goes as typed, and otherwise the line gets UTF-8.
internal::KeyboardText TypedText(Charset charset, bool utf8Screen) {
  using internal::KeyboardText;
  switch (charset) {
    case Charset::Cp437: return utf8Screen ? KeyboardText::Utf8 : KeyboardText::Latin1;
    case Charset::Raw: return KeyboardText::Bytes;
    case Charset::Auto:
    case Charset::Utf8: break;
  }
  return utf8Screen ? KeyboardText::Bytes : KeyboardText::Latin1AsUtf8;
}

}  // namespace

bool TerminationRequested() { return gTerminationSignal != 0; }
int TerminationSignal() { return gTerminationSignal; }
void ClearTerminationRequest() { gTerminationSignal = 0; }

bool LocaleIsUtf8() {
  // The first of these that is set decides, as for setlocale(LC_CTYPE, "").
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return NameSaysUtf8(value);
  }
  return false;
}

HostTerminal::HostTerminal(HostTerminalOptions options)
    : inputFd_(options.inputFd), outputFd_(options.outputFd) {
  utf8_ = options.screen == ScreenEncoding::Utf8 || (options.screen == ScreenEncoding::FromLocale && LocaleIsUtf8());
  charset_ = options.charset;
  for (unsigned code = 0; code < glyphs_.size(); ++code) {
    const auto byte = static_cast<std::uint8_t>(code);
    Glyph& glyph = glyphs_[byte];
    if (byte < 0x80) {
      glyph = {{static_cast<char>(byte)}, 1};
    } else if (utf8_) {
      const std::string_view utf8 = internal::Cp437AsUtf8(byte);
      std::copy(utf8.begin(), utf8.end(), glyph.bytes.begin());
      glyph.size = static_cast<std::uint8_t>(utf8.size());
    } else {
      // An 8-bit screen gets the glyphs Latin-1 has. Never a byte 80h-9Fh:
      // the host would take it for a control (9Bh starts a sequence).
      const char32_t c = internal::Cp437ToUnicode(byte);
      glyph = {{c >= 0xA0 && c <= 0xFF ? static_cast<char>(c) : '?'}, 1};
    }
    switch (charset_) {
      case Charset::Raw:
        shown_[byte] = {{static_cast<char>(byte)}, 1};
        break;
      case Charset::Cp437:
        shown_[byte] = glyph;
        break;
      case Charset::Auto:
      case Charset::Utf8:
        if (byte < 0x80) shown_[byte] = glyph;  // the rest goes through the UTF-8 check
        break;
    }
  }
  decoder_ = std::make_unique<internal::KeyDecoder>(TypedText(charset_, utf8_));
  c1Obeyed_ = charset_ == Charset::Raw && !utf8_;
  filter_ = internal::OutputFilter(c1Obeyed_ ? internal::C1Controls::Obeyed : internal::C1Controls::Text);
  InstallHandlers();
  if (outputFd_ >= 0 && isatty(outputFd_)) {
    screenIsTerminal_ = true;
    gOnAlternateScreen = 0;
    gMarginsMoved = 0;
    gScreenFd = outputFd_;
    if (const char* name = ttyname(outputFd_)) nonBlockingFd_ = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  if (inputFd_ >= 0 && isatty(inputFd_)) {
    termios saved{};
    if (tcgetattr(inputFd_, &saved) == 0) {
      termios raw = saved;
      cfmakeraw(&raw);
      raw.c_cc[VMIN] = 0;  // reads follow a poll and must never wait
      raw.c_cc[VTIME] = 0;
      gSaved.fd = inputFd_;
      gSaved.settings = saved;
      gSaved.raw = raw;
      gSavedValid = 1;
      if (tcsetattr(inputFd_, TCSAFLUSH, &raw) == 0) {
        rawMode_ = true;
      } else {
        gSavedValid = 0;
      }
    }
  }
}

HostTerminal::~HostTerminal() {
  PutBackModes();
  Flush();
  if (screenIsTerminal_) gScreenFd = -1;
  if (nonBlockingFd_ >= 0) ::close(nonBlockingFd_);
  if (rawMode_) {
    gSavedValid = 0;
    tcsetattr(gSaved.fd, TCSAFLUSH, &gSaved.settings);
  }
}

void HostTerminal::ReadInput() {
  if (inputClosed_ || inputFd_ < 0) return;
  std::uint8_t buffer[512];
  for (;;) {
    if ((internal::PollNow(inputFd_, POLLIN) & (POLLIN | POLLHUP | POLLERR)) == 0) break;
    const ssize_t n = ::read(inputFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      inputClosed_ = true;  // end of a pipe, or a terminal that hung up
      break;
    }
    const std::int64_t now = MonotonicNanos();
    if (now - lastReadNanos_ > kBurstGapNanos) decoder_->NewBurst();
    lastReadNanos_ = now;
    for (ssize_t i = 0; i < n; ++i) decoder_->Feed(buffer[i]);
    pendingSinceNanos_ = decoder_->Pending() ? now : 0;
    if (static_cast<std::size_t>(n) < sizeof buffer) break;
  }
}

void HostTerminal::ReadInputSometimes() {
  // Key status is asked for at every pass of the program's loops; the
  // keyboard is looked at about once a millisecond.
  if (lookForKeys_.Due()) ReadInput();
  if (pendingSinceNanos_ != 0) ExpireEscape();
  if (reportAskedNanos_ != 0 && MonotonicNanos() - reportAskedNanos_ >= kReportWaitNanos) {
    decoder_->ForgetReportRequests();
    reportAskedNanos_ = 0;
  }
}

void HostTerminal::ExpireEscape() {
  if (pendingSinceNanos_ == 0) return;
  if (!decoder_->Pending()) {
    pendingSinceNanos_ = 0;
    return;
  }
  if (MonotonicNanos() - pendingSinceNanos_ < kEscapeWaitNanos) return;
  decoder_->Expire();
  pendingSinceNanos_ = 0;
}

std::optional<std::uint8_t> HostTerminal::ReadKeyByte() {
  if (!decoder_->HasKey()) ReadInputSometimes();
  return decoder_->Take();
}

bool HostTerminal::KeyWaiting() {
  if (!decoder_->HasKey()) ReadInputSometimes();
  return decoder_->HasKey();
}

void HostTerminal::SetKeyUse(io::KeyUse use) { decoder_->SetKeyUse(use); }
io::KeyUse HostTerminal::keyUse() const { return decoder_->keyUse(); }

void HostTerminal::DropRestOfKeyBurst() {
  // What of the burst is still on its way (the rest of a paste) is read
  // now, so that it is known as the burst's.
  ReadInput();
  decoder_->DropRestOfBurst();
}

// The keys are looked at as often as ever; the answers are among them.
std::optional<std::uint8_t> HostTerminal::TakeAnswer() { return decoder_->TakeAnswer(); }

void HostTerminal::Tick() {
  ReadInputSometimes();
  if (writeDue_ && MonotonicNanos() - lastWriteNanos_ >= kWriteGapNanos) Flush();
}

int HostTerminal::MillisUntilTick() const {
  std::int64_t left = -1;
  const std::int64_t now = MonotonicNanos();
  if (pendingSinceNanos_ != 0) left = std::max<std::int64_t>(0, kEscapeWaitNanos - (now - pendingSinceNanos_));
  if (writeDue_) {
    const std::int64_t write = std::max<std::int64_t>(0, kWriteGapNanos - (now - lastWriteNanos_));
    left = left < 0 ? write : std::min(left, write);
  }
  return left < 0 ? -1 : static_cast<int>((left + 999'999) / 1'000'000);
}

io::WindowSize HostTerminal::Size() {
  winsize size{};
  for (const int fd : {outputFd_, inputFd_}) {
    if (fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
      return {size.ws_col, size.ws_row};
    }
  }
  return {};
}

unsigned HostTerminal::ResizeCount() const { return static_cast<unsigned>(gResizes); }
unsigned HostTerminal::ContinueCount() const { return static_cast<unsigned>(gContinues); }

std::string HostTerminal::Type() const {
  const char* term = std::getenv("TERM");
  return term != nullptr ? term : "";
}

int HostTerminal::WaitDescriptor() const { return inputClosed_ ? -1 : inputFd_; }

void HostTerminal::NoteReadable() { lookForKeys_.Force(); }

void HostTerminal::WatchOutput(std::uint8_t byte) {
  // What the remote side sends reaches this terminal; a report it asks for
  // comes back on the keyboard and must be known as such.
  if (decoder_->NoteOutput(byte)) reportAskedNanos_ = MonotonicNanos();
  watchingRequest_ = decoder_->WatchingOutput();
}

void HostTerminal::OutputFiltered(std::uint8_t byte) {
  // An ESC ends the text before it even when the filter drops what it starts.
  if (byte == kEscape && !filtering_) {
    if (utf8Need_ > 0) EndBrokenSequence();
    pcText_ = false;
  }
  for (const char c : filter_.Feed(byte)) Show(static_cast<std::uint8_t>(c));
  if (filter_.TakePasteModeChanged() && screenIsTerminal_ && gPasteOn) Append(kPasteOn);
  filtering_ = !filter_.Idle();
  if (filter_.marginsMoved()) gMarginsMoved = 1;
}

void HostTerminal::SelectScreen(io::HostScreen screen) {
  // What the remote side left unfinished ends here: the program's own
  // text follows.
  filter_.Reset();
  filtering_ = false;
  OutputRaw(screen == io::HostScreen::Alternate ? io::kEnterAlternateScreen : io::kLeaveAlternateScreen);
  screen_ = screen;
  if (!screenIsTerminal_) return;
  gOnAlternateScreen = screen == io::HostScreen::Alternate ? 1 : 0;
  // The menus clear their screen, so the cursor may go home here.
  if (screen == io::HostScreen::Alternate) {
    OutputRaw(kModeReset);
    OutputRaw(kMarginReset);
    OutputRaw(kPasteOn);
    gPasteOn = 1;
  }
}

void HostTerminal::PutBackModes() {
  filter_.Reset();
  filtering_ = false;
  if (!screenIsTerminal_) return;
  if (screen_ == io::HostScreen::Alternate) OutputRaw(io::kLeaveAlternateScreen);
  screen_ = io::HostScreen::Normal;
  gOnAlternateScreen = 0;
  gPasteOn = 0;
  OutputRaw(kModeReset);
  if (filter_.marginsMoved()) OutputRaw(kMarginReset);
}

void HostTerminal::OutputGlyph(std::uint8_t byte) {
  AppendGlyph(charset_ == Charset::Raw ? shown_[byte] : glyphs_[byte]);
  if (outputSize_ >= nextWriteAt_) WriteWhatFits();
}

void HostTerminal::EndBrokenSequence() {
  // Auto: the held bytes were PC text after all, each its glyph. UTF-8: one
  // replacement character for them all.
  if (charset_ == Charset::Auto) {
    for (std::uint8_t i = 0; i < utf8Sequence_.size; ++i) {
      AppendGlyph(glyphs_[static_cast<std::uint8_t>(utf8Sequence_.bytes[i])]);
    }
    pcText_ = true;
  } else {
    Append(utf8_ ? kReplacementCharacter : "?");
  }
  utf8Sequence_.size = 0;
  utf8Need_ = 0;
}

void HostTerminal::AppendNotUtf8(std::uint8_t byte) {
  // A stray continuation byte, C0h, C1h, F5h-FFh.
  if (charset_ == Charset::Auto) {
    AppendGlyph(glyphs_[byte]);
    pcText_ = true;
  } else {
    Append(utf8_ ? kReplacementCharacter : "?");
  }
}

void HostTerminal::AppendSequence() {
  const Glyph& s = utf8Sequence_;
  const auto byte = [&](int i) { return static_cast<std::uint8_t>(s.bytes[static_cast<std::size_t>(i)]); };
  char32_t c = 0;
  if (s.size == 2) {
    c = (byte(0) & 0x1FU) << 6 | (byte(1) & 0x3FU);
  } else if (s.size == 3) {
    c = (byte(0) & 0x0FU) << 12 | (byte(1) & 0x3FU) << 6 | (byte(2) & 0x3FU);
  } else {
    c = (byte(0) & 0x07U) << 18 | (byte(1) & 0x3FU) << 12 | (byte(2) & 0x3FU) << 6 | (byte(3) & 0x3FU);
  }
  if (c <= 0x9F) {
    // C1 controls written in UTF-8 are controls to the host too; to Auto,
    // C2h and 80h-9Fh are much likelier two PC glyphs.
    if (charset_ == Charset::Auto) {
      AppendGlyph(glyphs_[byte(0)]);
      AppendGlyph(glyphs_[byte(1)]);
      pcText_ = true;
    } else {
      Append(utf8_ ? kReplacementCharacter : "?");
    }
  } else if (utf8_) {
    AppendGlyph(s);
  } else {
    // An 8-bit screen is taken to be Latin-1; UTF-8's bytes there would
    // include 80h-9Fh, which it obeys as controls.
    Append(c <= 0xFF ? static_cast<char>(c) : '?');
  }
  utf8Sequence_.size = 0;
}

void HostTerminal::AppendUtf8(std::uint8_t byte) {
  if (utf8Need_ > 0) {
    if (byte >= utf8Low_ && byte <= utf8High_) {
      utf8Sequence_.bytes[utf8Sequence_.size++] = static_cast<char>(byte);
      utf8Low_ = 0x80;
      utf8High_ = 0xBF;
      if (--utf8Need_ == 0) AppendSequence();
      return;
    }
    EndBrokenSequence();  // and the byte starts afresh
  }
  if (byte < 0x80) {
    Append(static_cast<char>(byte));
    pcText_ = false;
    return;
  }
  if (pcText_) {
    AppendGlyph(glyphs_[byte]);
    return;
  }
  // The lead byte says how many follow and where the next one must lie, so
  // that overlong forms, surrogates and code points past 10FFFFh are refused.
  unsigned need = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    need = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    need = 2;
    if (byte == 0xE0) low = 0xA0;
    if (byte == 0xED) high = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    need = 3;
    if (byte == 0xF0) low = 0x90;
    if (byte == 0xF4) high = 0x8F;
  }
  if (need == 0) {
    AppendNotUtf8(byte);
    return;
  }
  utf8Sequence_ = {{static_cast<char>(byte)}, 1};
  utf8Need_ = need;
  utf8Low_ = low;
  utf8High_ = high;
}

void HostTerminal::OutputRaw(std::string_view bytes) {
  // A sequence of the renderer's cuts the text short, and the text after it
  // begins afresh.
  if (utf8Need_ > 0) EndBrokenSequence();
  pcText_ = false;
  if (outputSize_ + bytes.size() > kOutputCapacity) Flush();
  if (bytes.size() > kOutputCapacity) {
    WriteOut(bytes.data(), bytes.size());
    return;
  }
  Append(bytes);
  if (outputSize_ >= nextWriteAt_) WriteWhatFits();
}

void HostTerminal::FlushSoon() {
  if (outputSize_ == 0) return;
  // The first write after a pause goes at once; a stream of them (a status
  // dot per block) is gathered, rather than costing a system call each.
  if (MonotonicNanos() - lastWriteNanos_ >= kWriteGapNanos) {
    Flush();
  } else {
    writeDue_ = true;
  }
}

void HostTerminal::Flush() {
  writeDue_ = false;
  nextWriteAt_ = kOutputFlushSize;
  if (outputSize_ == 0) return;
  WriteOut(output_.data() + outputWritten_, outputSize_ - outputWritten_);
  outputSize_ = 0;
  outputWritten_ = 0;
}

void HostTerminal::WriteWhatFits() {
  if (nonBlockingFd_ < 0 || outputSize_ >= kOutputGatherLimit) {
    Flush();
    return;
  }
  while (outputWritten_ < outputSize_) {
    const ssize_t n = ::write(nonBlockingFd_, output_.data() + outputWritten_, outputSize_ - outputWritten_);
    if (n > 0) {
      outputWritten_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      Flush();  // the blocking way says what became of the screen
      return;
    } else {
      break;
    }
  }
  lastWriteNanos_ = MonotonicNanos();
  if (outputWritten_ == outputSize_) {
    outputSize_ = 0;
    outputWritten_ = 0;
    nextWriteAt_ = kOutputFlushSize;
    return;
  }
  // The screen is behind and takes a few kilobytes at a time (a pty holds
  // about 12 KiB): it is offered the rest again after a little more text,
  // so that it never stands idle while there is text for it.
  nextWriteAt_ = std::min(outputSize_ + kOutputRetrySize, kOutputGatherLimit);
}

void HostTerminal::WriteOut(const char* bytes, std::size_t size) {
  lastWriteNanos_ = MonotonicNanos();
  std::size_t done = 0;
  while (done < size && outputFd_ >= 0) {
    const ssize_t n = ::write(outputFd_, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{outputFd_, POLLOUT, 0};
      if (::poll(&p, 1, kOutputStallMillis) > 0) continue;
    }
    break;  // the screen is gone (hung up, closed pipe): its output goes nowhere
  }
}

}  // namespace platform::host
