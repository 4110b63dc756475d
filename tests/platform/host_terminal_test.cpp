// The host terminal: raw mode and its restoration on every way out, gathered
// output in each character set, keys from a pipe, and the termination flag.
#include "platform/host/host_terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <thread>

#include "tests/platform/host_test_util.h"

namespace {

using namespace std::chrono_literals;
using platform::host::Charset;
using platform::host::ScreenEncoding;
using platform::host::HostTerminal;

struct Pipe {
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    readEnd = ends[0];
    writeEnd = ends[1];
  }
  ~Pipe() {
    if (readEnd >= 0) ::close(readEnd);
    if (writeEnd >= 0) ::close(writeEnd);
  }
  int readEnd = -1;
  int writeEnd = -1;
};

struct PtyPair {
  PtyPair() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~PtyPair() {
    ::close(master);
    ::close(slave);
  }
  [[nodiscard]] bool Canonical() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
  }
  int master = -1;
  int slave = -1;
};

std::string KeysWithin(HostTerminal& terminal, std::size_t count, std::chrono::milliseconds limit = 2000ms) {
  std::string keys;
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (keys.size() < count && std::chrono::steady_clock::now() < giveUp) {
    terminal.Tick();
    if (auto byte = terminal.ReadKeyByte()) {
      keys.push_back(static_cast<char>(*byte));
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  return keys;
}

TEST(HostTerminal, IsRawWhileItLivesAndRestoredAfter) {
  PtyPair pty;
  ASSERT_TRUE(pty.Canonical());
  {
    HostTerminal terminal({.inputFd = pty.slave, .outputFd = pty.slave});
    EXPECT_TRUE(terminal.rawMode());
    EXPECT_FALSE(pty.Canonical());
  }
  EXPECT_TRUE(pty.Canonical());
}

TEST(HostTerminal, CrashHandlerRestoresTheTerminal) {
  for (const int crash : {SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(crash);
    PtyPair pty;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      HostTerminal terminal({.inputFd = pty.slave, .outputFd = pty.slave});
      if (!terminal.rawMode() || pty.Canonical()) ::_exit(2);
      if (crash == SIGABRT) std::abort();
      ::raise(SIGSEGV);
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The crash goes on to whoever handled it before (the default: death by
    // the signal; under AddressSanitizer its report and exit status 1).
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), crash);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2 && WEXITSTATUS(status) != 3)
          << "the child did not crash as planned";
    }
    EXPECT_TRUE(pty.Canonical());
  }
}

TEST(HostTerminal, TerminationSignalsOnlySetTheFlag) {
  Pipe keyboard;
  const HostTerminal terminal({.inputFd = keyboard.readEnd, .outputFd = -1});
  for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    platform::host::ClearTerminationRequest();
    EXPECT_FALSE(platform::host::TerminationRequested());
    ::raise(signalNumber);  // still running afterwards
    EXPECT_TRUE(platform::host::TerminationRequested());
    EXPECT_EQ(platform::host::TerminationSignal(), signalNumber);
  }
  platform::host::ClearTerminationRequest();
  EXPECT_EQ(::signal(SIGPIPE, SIG_IGN), SIG_IGN) << "SIGPIPE is ignored";
}

TEST(HostTerminal, WorksOnPipesWithoutRawMode) {
  Pipe keyboard;
  Pipe screen;
  HostTerminal terminal({.inputFd = keyboard.readEnd, .outputFd = screen.writeEnd, .screen = ScreenEncoding::Utf8});
  EXPECT_FALSE(terminal.rawMode());
  host_test::WriteAll(keyboard.writeEnd, "x\x1b[Ay");
  EXPECT_EQ(KeysWithin(terminal, 4), "x" + host_test::Bytes({0x00, 0x48}) + "y");
  terminal.Output('o');
  terminal.Flush();
  EXPECT_EQ(host_test::ReceiveBytes(screen.readEnd, 1), "o");
}

// Typed text goes to the line as UTF-8 unless the line is taken to speak
// the PC's codes (cp437) or the terminal's own (raw).
TEST(HostTerminal, TypedTextFollowsTheCharset) {
  const struct {
    Charset charset;
    ScreenEncoding screen;
    std::string_view typed, sent;
  } cases[] = {
      {Charset::Auto, ScreenEncoding::Utf8, "\xc3\xa9", "\xc3\xa9"},
      {Charset::Auto, ScreenEncoding::EightBit, "\xe9", "\xc3\xa9"},
      {Charset::Utf8, ScreenEncoding::EightBit, "\xe9", "\xc3\xa9"},
      {Charset::Cp437, ScreenEncoding::Utf8, "\xc3\xa9", "\x82"},
      {Charset::Cp437, ScreenEncoding::EightBit, "\xe9", "\x82"},
      {Charset::Raw, ScreenEncoding::EightBit, "\x82", "\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.charset) << " " << static_cast<int>(c.screen));
    Pipe keyboard;
    HostTerminal terminal({.inputFd = keyboard.readEnd, .outputFd = -1, .charset = c.charset, .screen = c.screen});
    host_test::WriteAll(keyboard.writeEnd, std::string(c.typed) + "x");
    EXPECT_EQ(KeysWithin(terminal, c.sent.size() + 1), std::string(c.sent) + "x");
  }
}

TEST(HostTerminal, LoneEscArrivesAfterTheWait) {
  Pipe keyboard;
  HostTerminal terminal({.inputFd = keyboard.readEnd, .outputFd = -1});
  host_test::WriteAll(keyboard.writeEnd, "\x1b");
  EXPECT_EQ(KeysWithin(terminal, 1), "\x1b");
  EXPECT_EQ(terminal.MillisUntilTick(), -1) << "no timer once the ESC is out";
}

TEST(HostTerminal, EndOfInputStopsTheWaitOnIt) {
  Pipe keyboard;
  HostTerminal terminal({.inputFd = keyboard.readEnd, .outputFd = -1});
  ::close(keyboard.writeEnd);
  keyboard.writeEnd = -1;
  EXPECT_EQ(KeysWithin(terminal, 1, 50ms), "");
  EXPECT_TRUE(terminal.inputClosed());
  EXPECT_EQ(terminal.WaitDescriptor(), -1);
}

TEST(HostTerminal, GathersOutputUntilFlushAndShowsEachCharset) {
  const struct {
    const char* name;
    Charset charset;
    ScreenEncoding screen;
    std::string_view in;
    std::string_view expected;
  } cases[] = {
      {"CP437 glyphs in UTF-8", Charset::Cp437, ScreenEncoding::Utf8, "A\x80\xb3\r\n", "A\xc3\x87\xe2\x94\x82\r\n"},
      // Never a byte 80h-9Fh, which an 8-bit host takes for a control.
      {"CP437 on an 8-bit screen", Charset::Cp437, ScreenEncoding::EightBit, "\x9b\x82\xb3\xff\x80",
       "\xa2\xe9?\xa0\xc7"},
      {"raw bytes", Charset::Raw, ScreenEncoding::Utf8, "A\x80\xb3\x9b", "A\x80\xb3\x9b"},
      {"UTF-8 passed through", Charset::Utf8, ScreenEncoding::Utf8, "a\xc3\xa9\xe2\x94\x82\xf0\x9f\x98\x80",
       "a\xc3\xa9\xe2\x94\x82\xf0\x9f\x98\x80"},
      {"stray continuation, bad leads", Charset::Utf8, ScreenEncoding::Utf8, "\x80\xc0\xf5x",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx"},
      {"a sequence broken off by ASCII", Charset::Utf8, ScreenEncoding::Utf8, "\xe2\x94z", "\xef\xbf\xbdz"},
      {"overlong and surrogate", Charset::Utf8, ScreenEncoding::Utf8, "\xe0\x80\xed\xa0",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"C1 control in UTF-8", Charset::Utf8, ScreenEncoding::Utf8, "\xc2\x9b" "1m", "\xef\xbf\xbd" "1m"},
      // An 8-bit screen is Latin-1: UTF-8's own bytes would put 80h-9Fh there.
      {"UTF-8 on an 8-bit screen", Charset::Utf8, ScreenEncoding::EightBit, "\xff\xc3\xa9\xe2\x94\x82\xc6\x9b",
       "?\xe9??"},
      {"auto: a sequence the screen's own text cuts short is PC text", Charset::Auto, ScreenEncoding::Utf8,
       "\xe2\x94", "Γö"},
      {"auto on an 8-bit screen", Charset::Auto, ScreenEncoding::EightBit, "\xc3\xa9\xe2\x94\x82\xb3\x9b",
       "\xe9??\xa2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe screen;
    HostTerminal terminal({.inputFd = -1, .outputFd = screen.writeEnd, .charset = c.charset, .screen = c.screen});
    for (const char byte : c.in) terminal.Output(static_cast<std::uint8_t>(byte));
    terminal.OutputRaw("\x1b[2J");
    terminal.Output(0x07);
    EXPECT_EQ(host_test::ReceiveFor(screen.readEnd, 20ms), "") << "nothing written before Flush";
    terminal.Flush();
    EXPECT_EQ(host_test::ReceiveFor(screen.readEnd, 50ms), std::string(c.expected) + "\x1b[2J\x07");
  }
}

TEST(HostTerminal, AUtf8SequenceSplitBetweenWritesComesOutWhole) {
  Pipe screen;
  HostTerminal terminal({.inputFd = -1, .outputFd = screen.writeEnd, .charset = Charset::Utf8,
                         .screen = ScreenEncoding::Utf8});
  terminal.Output(0xE2);
  terminal.Output(0x94);
  terminal.Flush();
  EXPECT_EQ(host_test::ReceiveFor(screen.readEnd, 20ms), "") << "half a character is held back";
  terminal.Output(0x82);
  terminal.Flush();
  EXPECT_EQ(host_test::ReceiveFor(screen.readEnd, 50ms), "\xe2\x94\x82");
}

// Auto decides per sequence: strict UTF-8 is its character, any other byte
// 80h-FFh its PC glyph. The line's reads end anywhere, so a sequence is held
// until it completes or breaks.
TEST(HostTerminal, AutoShowsUtf8AsTextAndEveryOtherByteAsItsPcGlyph) {
  const struct {
    const char* name;
    std::array<std::string_view, 5> reads;  // one Flush after each
    std::string_view expected;
  } cases[] = {
      {"UTF-8 of two, three and four bytes", {"H\xc3\xa9llo \xe2\x94\x82 \xf0\x9f\x98\x80"}, "Héllo │ 😀"},
      {"PC art", {"\xc9\xcd\xcd\r\n\xb3 \xb0\xb1\xdb\r\n"}, "╔══\r\n│ ░▒█\r\n"},
      // CDh BBh and DBh B2h are valid UTF-8 (U+037B, U+06F2) by themselves.
      {"after a PC glyph, PC text up to the next ASCII byte", {"\xc9\xcd\xcd\xbb \xdf\xdb\xb2\xb1 \xc3\xa9"},
       "╔══╗ ▀█▓▒ é"},
      {"a run of PC text that goes on in the next read", {"\xda\xc4", "\xc4\xbf"}, "┌──┐"},
      {"both in one stream", {"\xb3 w\xc3\xb6rld \xb3"}, "│ wörld │"},
      {"sequences split between reads", {"\xc3", "\xa9\xe2", "\x94", "\x82\xf0\x9f", "\x98\x80"}, "é│😀"},
      {"a sequence that breaks in the next read", {"\xe2\x94", "z"}, "Γöz"},
      {"overlong, surrogate, past U+10FFFF, bytes no sequence starts with",
       {"\xc0\xaf\xed\xa0\x80\xf4\x90\xf8"}, "└»φáÇ⌠É°"},
      {"a C1 control in UTF-8 is two glyphs", {"\xc2\x9b"}, "┬¢"},
      {"F0h-F4h are characters", {"\xf0\xf1\xf2\xf3\xf4x"}, "≡±≥≤⌠x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe screen;
    HostTerminal terminal({.inputFd = -1, .outputFd = screen.writeEnd, .charset = Charset::Auto,
                           .screen = ScreenEncoding::Utf8});
    for (const std::string_view read : c.reads) {
      for (const char byte : read) terminal.Output(static_cast<std::uint8_t>(byte));
      terminal.Flush();
    }
    EXPECT_EQ(host_test::ReceiveFor(screen.readEnd, 20ms), c.expected);
  }
}

TEST(HostTerminal, AutoHoldsTheStartOfASequenceUntilItsEnd) {
  Pipe screen;
  HostTerminal terminal({.inputFd = -1, .outputFd = screen.writeEnd, .charset = Charset::Auto,
                         .screen = ScreenEncoding::Utf8});
  terminal.Output('a');
  terminal.Output(0xF0);
  terminal.Output(0x9F);
  terminal.Flush();
  EXPECT_EQ(host_test::ReceiveFor(screen.readEnd, 20ms), "a");
  terminal.Output(0x98);
  terminal.Output(0x80);
  terminal.Flush();
  EXPECT_EQ(host_test::ReceiveFor(screen.readEnd, 20ms), "😀");
}

// The wiring of the filter (internal/output_filter.h, tested on its own):
// what the remote side sends passes it on its way to the screen, and a
// sequence the line cut between two reads is held, not let through in part.
TEST(HostTerminal, TheStreamIsFilteredEvenWhenASequenceIsCutBetweenWrites) {
  const struct {
    const char* name;
    Charset charset;
    ScreenEncoding screen;
    std::string_view first, second, expected;
  } cases[] = {
      {"clipboard write", Charset::Cp437, ScreenEncoding::Utf8, "a\x1b]5", "2;c;eA==\x07" "b", "ab"},
      {"title", Charset::Utf8, ScreenEncoding::Utf8, "\x1b]2;ti", "tle\x1b\\", "\x1b]2;title\x07"},
      {"colour with CP437 text around", Charset::Cp437, ScreenEncoding::Utf8, "\xb3\x1b", "]4;1;red\x07\xb3",
       "\xe2\x94\x82\xe2\x94\x82"},
      {"CSI passes", Charset::Utf8, ScreenEncoding::Utf8, "\x1b[1;3", "1mred", "\x1b[1;31mred"},
      {"C1 OSC on an 8-bit screen shown raw bytes", Charset::Raw, ScreenEncoding::EightBit, "x\x9d" "52;",
       "c;eA==\x9cy", "xy"},
      {"C1 bytes are text on a UTF-8 screen", Charset::Raw, ScreenEncoding::Utf8, "\xc5", "\x9d", "\xc5\x9d"},
      {"auto: an OSC inside held bytes", Charset::Auto, ScreenEncoding::Utf8, "\xe2\x1b]52;", "c;eA==\x07\xc3\xa9",
       "\xce\x93é"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe screen;
    HostTerminal terminal({.inputFd = -1, .outputFd = screen.writeEnd, .charset = c.charset, .screen = c.screen});
    std::string shown;
    for (const std::string_view part : {c.first, c.second}) {
      for (const char byte : part) terminal.Output(static_cast<std::uint8_t>(byte));
      terminal.Flush();
      shown += host_test::ReceiveFor(screen.readEnd, 20ms);
    }
    EXPECT_EQ(shown, c.expected);
  }
}

// Mouse reporting on, the keypad and cursor keys in application mode, insert
// mode, autowrap off, the cursor hidden, line drawing in G0.
constexpr std::string_view kRemoteModes = "\x1b[?1000h\x1b[?1006h\x1b[?1h\x1b=\x1b[4h\x1b[?7l\x1b[?25l\x1b(0";
constexpr std::string_view kModesPutBack =
    "\x1b[?1000;1001;1002;1003;1004;1005;1006;1015;2004l\x1b[?1l\x1b>\x1b[4l\x1b[?7h\x1b[?25h\x1b(B\x1b)B\x0f\x1b[m";
constexpr std::string_view kMarginsPutBack = "\x1b[?6l\x1b[r";
constexpr std::string_view kPasteOn = "\x1b[?2004h";

TEST(HostTerminal, TheMenusScreenAndTheEndPutBackWhatTheRemoteSideSet) {
  PtyPair pty;
  std::string shown;
  {
    HostTerminal terminal({.inputFd = -1, .outputFd = pty.slave, .screen = ScreenEncoding::Utf8});
    for (const char byte : kRemoteModes) terminal.Output(static_cast<std::uint8_t>(byte));
    terminal.Output(0x1b);  // half a sequence when the menu comes: it is dropped
    terminal.SelectScreen(platform::io::HostScreen::Alternate);
    terminal.Output('m');
    terminal.Flush();
    EXPECT_EQ(host_test::ReceiveFor(pty.master, 50ms),
              std::string(kRemoteModes) + "\x1b[?1049h" + std::string(kModesPutBack) + std::string(kMarginsPutBack) +
                  std::string(kPasteOn) + "m");
    // A remote side that switches bracketed paste off gets it back on at
    // once: the program tells pastes from typing by it.
    for (const char byte : std::string_view("\x1b[?2004lz")) terminal.Output(static_cast<std::uint8_t>(byte));
    terminal.Flush();
    EXPECT_EQ(host_test::ReceiveFor(pty.master, 50ms), "\x1b[?2004l" + std::string(kPasteOn) + "z");
    // Back online, the session's cursor stays where it was.
    terminal.SelectScreen(platform::io::HostScreen::Normal);
    terminal.Flush();
    EXPECT_EQ(host_test::ReceiveFor(pty.master, 50ms), "\x1b[?1049l");
    terminal.SelectScreen(platform::io::HostScreen::Alternate);
    terminal.Flush();
    static_cast<void>(host_test::ReceiveFor(pty.master, 50ms));
  }
  // At the end the shell gets its normal screen back, modes reset; the
  // margins were not touched, so the cursor is not moved.
  EXPECT_EQ(host_test::ReceiveFor(pty.master, 50ms), "\x1b[?1049l" + std::string(kModesPutBack));

  {
    HostTerminal terminal({.inputFd = -1, .outputFd = pty.slave, .screen = ScreenEncoding::Utf8});
    for (const char byte : std::string_view("\x1b[2;20r\x1b[?6h")) terminal.Output(static_cast<std::uint8_t>(byte));
    terminal.Flush();
    static_cast<void>(host_test::ReceiveFor(pty.master, 50ms));
  }
  EXPECT_EQ(host_test::ReceiveFor(pty.master, 50ms), std::string(kModesPutBack) + std::string(kMarginsPutBack));
}

TEST(HostTerminal, APipeHasNoModesToPutBack) {
  Pipe screen;
  {
    HostTerminal terminal({.inputFd = -1, .outputFd = screen.writeEnd});
    terminal.SelectScreen(platform::io::HostScreen::Alternate);
    terminal.Output('m');
  }
  EXPECT_EQ(host_test::ReceiveFor(screen.readEnd, 50ms), "\x1b[?1049hm");
}

TEST(HostTerminal, ScreenCellsAreGlyphsWhateverTheCharset) {
  Pipe screen;
  HostTerminal terminal({.inputFd = -1, .outputFd = screen.writeEnd, .charset = Charset::Utf8,
                         .screen = ScreenEncoding::Utf8});
  terminal.OutputGlyph(0xB3);
  terminal.Flush();
  EXPECT_EQ(host_test::ReceiveFor(screen.readEnd, 50ms), "\xe2\x94\x82");
}

TEST(HostTerminal, FlushSoonWritesAtOnceAfterAPauseAndTheRestOfAStreamByItsTick) {
  Pipe screen;
  HostTerminal terminal({.inputFd = -1, .outputFd = screen.writeEnd, .charset = Charset::Raw});
  terminal.Output('a');
  terminal.FlushSoon();
  EXPECT_EQ(host_test::ReceiveFor(screen.readEnd, 20ms), "a") << "the first write after a pause waits for nothing";

  // A dot per block: the stream is gathered, and nothing of it is lost.
  std::string sent;
  for (int i = 0; i < 500; ++i) {
    const char dot = static_cast<char>('0' + i % 10);
    terminal.Output(static_cast<std::uint8_t>(dot));
    sent.push_back(dot);
    terminal.FlushSoon();
    const int due = terminal.MillisUntilTick();
    EXPECT_LE(due, 4);
  }
  if (const int due = terminal.MillisUntilTick(); due >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(due + 1));
    terminal.Tick();
  }
  EXPECT_EQ(terminal.MillisUntilTick(), -1) << "nothing is left waiting";
  EXPECT_EQ(host_test::ReceiveFor(screen.readEnd, 50ms), sent);
}

TEST(HostTerminal, AScreenThatFallsBehindGetsAllTheTextInOrder) {
  // A pty takes about 12 KiB before it is read: the writes that do not wait
  // meet a full screen again and again, and what they leave is offered later.
  PtyPair screen;
  termios raw{};
  ::tcgetattr(screen.slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(screen.slave, TCSANOW, &raw);
  HostTerminal terminal({.inputFd = -1, .outputFd = screen.slave, .charset = Charset::Cp437,
                         .screen = ScreenEncoding::Utf8});
  std::size_t shown = 0;
  std::string expected;
  auto show = [&](std::size_t bytes) {
    for (const std::size_t end = shown + bytes; shown < end; ++shown) {
      const auto byte = static_cast<std::uint8_t>(shown % 7 == 0 ? 0xB3 : 'a' + shown % 26);
      terminal.Output(byte);
      expected += byte == 0xB3 ? "\xe2\x94\x82" : std::string(1, static_cast<char>(byte));
    }
  };
  show(60 * 1024);
  std::string received = host_test::ReceiveFor(screen.master, 20ms);
  EXPECT_GT(received.size(), 0u) << "the screen got what it could take without a wait";
  EXPECT_LT(received.size(), expected.size());
  show(60 * 1024);
  std::thread reader([&] { received += host_test::ReceiveFor(screen.master, 500ms); });
  terminal.Flush();
  reader.join();
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "nothing lost, doubled or out of order";
}

TEST(HostTerminal, GlyphsFollowTheLocale) {
  const struct {
    const char* lcAll;
    const char* lang;
    bool utf8;
  } cases[] = {
      {"", "en_GB.UTF-8", true},
      {"", "de_DE.utf8", true},
      {"C", "en_GB.UTF-8", false},  // LC_ALL wins
      {"", "C", false},
      {"", "", false},
  };
  const char* savedAll = std::getenv("LC_ALL");
  const char* savedType = std::getenv("LC_CTYPE");
  const char* savedLang = std::getenv("LANG");
  const std::string all = savedAll ? savedAll : "", type = savedType ? savedType : "", lang = savedLang ? savedLang : "";
  ::unsetenv("LC_CTYPE");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lcAll) + "/" + c.lang);
    ::setenv("LC_ALL", c.lcAll, 1);
    ::setenv("LANG", c.lang, 1);
    EXPECT_EQ(platform::host::LocaleIsUtf8(), c.utf8);
    EXPECT_EQ(HostTerminal({.inputFd = -1, .outputFd = -1}).utf8(), c.utf8);
  }
  const auto restore = [](const char* name, const char* saved, const std::string& value) {
    if (saved) {
      ::setenv(name, value.c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  restore("LC_ALL", savedAll, all);
  restore("LC_CTYPE", savedType, type);
  restore("LANG", savedLang, lang);
}

}  // namespace
