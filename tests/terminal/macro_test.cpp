#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/console.h"
#include "terminal/macro.h"
#include "tests/terminal/terminal_rig.h"
#include "text/capture_buffer.h"

namespace {

using terminal::NextMacroChar;
using terminal::StartMacro;
using terminal_test::Ms;
using terminal_test::OpenRig;
using terminal_test::SetMacro;
using testing::HasSubstr;

// Plays macro 0 to its end and answers what it typed.
std::string Play(core::App& app, std::size_t limit = 200) {
  StartMacro(app, 0, terminal::MacroCause::LocalKey);
  std::string typed;
  while (app.state.macroActive && typed.size() < limit) {
    const std::uint8_t c = NextMacroChar(app);
    if (c != 0) typed.push_back(static_cast<char>(c));
  }
  return typed;
}

struct TypingCase {
  std::string_view text;
  std::string_view typed;
};
constexpr TypingCase kTypingCases[] = {
    {"ATDT555^M", "ATDT555\r"},
    {"^^x", "^x"},
    {"^[", "\x1b"},
    {"^m^j", "\r\n"},
    {"@@", "@"},
    {"a@xb", "aXb"},
    {"@e@n@W", ""},      // escapes that type nothing
    {"ab^", "ab"},       // a caret at the end ends the macro
    {"ab@", "ab"},
    {"a@L", "a"},        // so does a NUL after the letter
    {"a@P", "a"},
    {"a@T", "a"},
    {"a@T^", "a"},
    {"@Pz1", "1"},       // a letter after @P is dropped
    {"@Lq2", "2"},       // and after @L
    {"x@L3", "xmacro three"},
};

TEST(NextMacroChar, TypesTheTextWithItsEscapes) {
  for (const TypingCase& c : kTypingCases) {
    SCOPED_TRACE(c.text);
    OpenRig r;
    SetMacro(r.app(), 0, c.text);
    SetMacro(r.app(), 3, "macro three");
    EXPECT_EQ(Play(r.app()), c.typed);
    EXPECT_FALSE(r.app().state.macroActive);
  }
}

TEST(NextMacroChar, EchoWaitFollowsAtEAndAtNAndEveryStartClearsIt) {
  OpenRig r;
  SetMacro(r.app(), 0, "@Ea@nb@ec");
  StartMacro(r.app(), 0, terminal::MacroCause::LocalKey);
  EXPECT_EQ(NextMacroChar(r.app()), 'a');
  EXPECT_TRUE(terminal::Macro(r.app()).echoWait);
  EXPECT_EQ(NextMacroChar(r.app()), 'b');
  EXPECT_FALSE(terminal::Macro(r.app()).echoWait);
  EXPECT_EQ(NextMacroChar(r.app()), 'c');
  EXPECT_TRUE(terminal::Macro(r.app()).echoWait);
  StartMacro(r.app(), 0, terminal::MacroCause::LocalKey);
  EXPECT_FALSE(terminal::Macro(r.app()).echoWait);
}

TEST(NextMacroChar, ATextWithoutNulEndsAtTheEndOfItsRecord) {
  OpenRig r;
  r.app().params.macros[0].text.fill('z');
  SetMacro(r.app(), 1, "next");
  EXPECT_EQ(Play(r.app()), std::string(62, 'z'));
}

struct QuietCase {
  std::string_view text;
  std::uint64_t quietMs;
};
constexpr QuietCase kQuietCases[] = {{"@W!", 1000}, {"@P0!", 1000}, {"@P5!", 500}, {"@p1!", 100}};

TEST(NextMacroChar, QuietWaitsShowWhatArrivesUntilTheLineIsQuiet) {
  for (const QuietCase& c : kQuietCases) {
    SCOPED_TRACE(c.text);
    OpenRig r;
    SetMacro(r.app(), 0, c.text);
    r.rig.peer().Send("ab", platform::Milliseconds(50));
    r.rig.peer().Send("c", platform::Milliseconds(50 + c.quietMs - 10));  // just inside the quiet time
    StartMacro(r.app(), 0, terminal::MacroCause::LocalKey);
    EXPECT_EQ(NextMacroChar(r.app()), '!');
    EXPECT_EQ(r.rig.screen().substr(0, 3), "abc");
    const std::uint64_t lastByte = Ms(50 + c.quietMs - 10);
    EXPECT_GE(r.rig.clock().Now(), lastByte + Ms(c.quietMs));
    EXPECT_LT(r.rig.clock().Now(), lastByte + Ms(c.quietMs) + Ms(20));
    // The time-out stays for a later echo wait.
    EXPECT_EQ(r.app().state.receiveTimeout, c.quietMs);
  }
}

TEST(NextMacroChar, EscDuringAQuietWaitEndsOnlyTheWait) {
  OpenRig r;
  SetMacro(r.app(), 0, "@W!");
  r.rig.peer().Send("a");
  r.rig.clock().After(platform::Milliseconds(300), [&] { r.rig.Keys("\x1b"); });
  StartMacro(r.app(), 0, terminal::MacroCause::LocalKey);
  EXPECT_EQ(NextMacroChar(r.app()), '!');
  EXPECT_TRUE(r.app().state.macroActive);
  EXPECT_LT(r.rig.clock().Now(), Ms(400));
}

TEST(NextMacroChar, TrapWaitShowsAndCapturesUntilItsCharacter) {
  struct TrapCase {
    std::string_view text;
    std::string_view shown;
  };
  for (const TrapCase& c : {TrapCase{"@T:x", "log:"}, {"@T*x", "l"}, {"@T^Jx", "log:\n"}}) {
    SCOPED_TRACE(c.text);
    OpenRig r;
    std::array<std::uint8_t, 64> storage{};
    text::CaptureBuffer& capture = text::Capture(r.app());
    capture.storage = storage;
    capture.size = storage.size();
    capture.fileOpen = capture.captureOn = true;
    r.app().params.captureIndicator = 0;
    SetMacro(r.app(), 0, c.text);
    r.rig.peer().Send("log:\nmore", platform::Milliseconds(100));
    StartMacro(r.app(), 0, terminal::MacroCause::LocalKey);
    EXPECT_EQ(NextMacroChar(r.app()), 0);  // satisfied: nothing to type just now
    EXPECT_TRUE(r.app().state.macroActive);
    EXPECT_EQ(r.rig.screen(), c.shown);
    EXPECT_EQ(std::string(storage.begin(), storage.begin() + capture.count), c.shown);
    EXPECT_EQ(r.app().state.receiveTimeout, serial::kWaitForEver);
    EXPECT_EQ(NextMacroChar(r.app()), 'x');
  }
}

TEST(NextMacroChar, TrapWaitSendsTypedKeysAndEscAbortsIt) {
  // Typed 8-bit text (here UTF-8 "ě", C4h 9Bh) goes as the line carries it,
  // and 9Bh is no ESC.
  const struct {
    std::uint8_t dataBitsCode;
    std::string_view sent;
  } cases[] = {{1, "hi\xC4\x9B"}, {0, "hiD\x1b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.dataBitsCode));
    OpenRig r;
    r.app().params.dataBitsCode = c.dataBitsCode;
    SetMacro(r.app(), 0, "@T#never");
    r.rig.clock().After(platform::Milliseconds(100), [&] { r.rig.Keys("hi\xC4\x9B\x1b"); });
    StartMacro(r.app(), 0, terminal::MacroCause::LocalKey);
    EXPECT_EQ(NextMacroChar(r.app()), 0);
    EXPECT_FALSE(r.app().state.macroActive);
    EXPECT_EQ(r.Sent(), c.sent);
    EXPECT_EQ(r.rig.screen(), std::string(c.sent) + "\r\nMacro String abort\r\n");
  }
}

TEST(NextMacroChar, EscBetweenCharactersStopsSilentlyAndOtherKeysAreLost) {
  OpenRig r;
  SetMacro(r.app(), 0, "abcdef");
  StartMacro(r.app(), 0, terminal::MacroCause::LocalKey);
  EXPECT_EQ(NextMacroChar(r.app()), 'a');
  r.rig.Keys("Q");
  EXPECT_EQ(NextMacroChar(r.app()), 'b');
  r.rig.Keys("\x1b");
  EXPECT_EQ(NextMacroChar(r.app()), 0);
  EXPECT_FALSE(r.app().state.macroActive);
  EXPECT_EQ(r.rig.screen(), "");
  EXPECT_EQ(r.app().module->KeyStatus(), 0) << "the Q was not left for the menus";
}

TEST(NextMacroChar, ALoopingMacroRunsUntilEsc) {
  OpenRig r;
  SetMacro(r.app(), 0, "ab@L0");
  StartMacro(r.app(), 0, terminal::MacroCause::LocalKey);
  std::string typed;
  for (int i = 0; i < 9; ++i) typed.push_back(static_cast<char>(NextMacroChar(r.app())));
  EXPECT_EQ(typed, "ababababa");
  r.rig.Keys("\x1b");
  EXPECT_EQ(NextMacroChar(r.app()), 0);
  EXPECT_FALSE(r.app().state.macroActive);
}

TEST(NextMacroChar, InterCharacterDelayPrecedesEveryStep) {
  OpenRig r;
  r.app().params.interCharDelayMs = 50;
  SetMacro(r.app(), 0, "a@Eb");  // a, then @E (one step), then b
  StartMacro(r.app(), 0, terminal::MacroCause::LocalKey);
  EXPECT_EQ(NextMacroChar(r.app()), 'a');
  EXPECT_EQ(r.rig.clock().Now(), Ms(50));
  EXPECT_EQ(NextMacroChar(r.app()), 'b');
  EXPECT_EQ(r.rig.clock().Now(), Ms(150));
}

TEST(GetKey, TakesAPlayingMacroBeforeTheKeyboard) {
  OpenRig r;
  r.app().hooks.nextMacroChar = [&] { return NextMacroChar(r.app()); };
  SetMacro(r.app(), 0, "mq");
  StartMacro(r.app(), 0, terminal::MacroCause::LocalKey);
  r.rig.Keys("k");
  EXPECT_EQ(core::GetKey(r.app()), 'm');
  EXPECT_EQ(core::GetKey(r.app()), 'q');
  // The macro reads (and drops) a waiting key at each step, also the step
  // that finds its end; then the keyboard has its turn.
  r.rig.Keys("yz");
  EXPECT_EQ(core::GetKey(r.app()), 'z');
  EXPECT_FALSE(r.app().state.macroActive);
}

}  // namespace
