#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/console.h"
#include "core/modes.h"
#include "tests/fakes/rig.h"

namespace {

using testing::HasSubstr;

TEST(PrintText, BracesSwitchHighlightingAndAreNeverPrintedOrSent) {
  fakes::Rig rig;
  rig.OpenPort();
  core::PrintText(rig.app(), "{MAIN} menu");
  EXPECT_EQ(rig.screen(), "MAIN menu");
  rig.app().state.remoteMode = true;
  core::PrintText(rig.app(), "{X}");
  rig.machine().FlushOutput();
  EXPECT_EQ(rig.peer().sent(), "X");
}

TEST(PutChar, ExpandsTabsToTheNextMultipleOfEight) {
  fakes::Rig rig;
  rig.OpenPort();
  core::App& app = rig.app();
  core::PrintText(app, "12345\t|");
  EXPECT_EQ(rig.screen(), "12345   |");
  rig.ClearScreen();
  core::PrintText(app, "\r12345678\t|");
  EXPECT_EQ(rig.screen(), "\r12345678        |");
  rig.ClearScreen();
  app.params.expandTabsConsole = 0;
  core::PrintText(app, "\t");
  EXPECT_EQ(rig.screen(), "\t");
}

// Only TAB itself: 89h is a character (a PC letter, a UTF-8 continuation).
TEST(PutChar, ExpandsNoByteWithBitSevenAsATab) {
  fakes::Rig rig;
  rig.OpenPort();
  core::PrintText(rig.app(), "a\x89|");
  EXPECT_EQ(rig.screen(), "a\x89|");
}

TEST(PutChar, RemoteModeEchoFollowsTheDuplexRules) {
  for (const std::uint8_t duplex : {0, 1}) {
    SCOPED_TRACE(duplex);
    fakes::Rig rig;
    rig.OpenPort();
    core::App& app = rig.app();
    app.params.duplex = duplex;
    app.state.remoteMode = true;
    rig.peer().Send("ab\r");
    app.inputLine.maximum = 10;
    core::ReadLine(app, app.inputLine);
    core::PrintText(app, "OK\xC1");
    rig.machine().FlushOutput();
    if (duplex == 1) {
      EXPECT_EQ(rig.peer().sent(), "ab\r\nOKA");  // bit 7 cleared
    } else {
      // The caller's own keys, and the new line its CR ended, are not echoed.
      EXPECT_EQ(rig.peer().sent(), "OK");
    }
    EXPECT_EQ(app.inputLine.View(), "ab");
  }
}

struct LineCase {
  std::string_view name;
  std::string_view keys;
  std::uint8_t maximum;
  std::string_view text;
  std::string_view shown;
};
const LineCase kLineCases[] = {
    {"plain", "abc\r", 80, "abc", "abc\r\n"},
    {"maximum one ends at once", "xy", 1, "x", "x\r\n"},
    {"backspace on empty line", "\b\bz\r", 80, "z", "z\r\n"},
    {"backspace wipes a control character twice", "a\x03\b\r", 80, "a", "a^C\b \b\b \b\r\n"},
    {"ctrl-u starts again", "abc\x15x\r", 80, "x", "abc#\r\nx\r\n"},
    {"ctrl-x wipes all", "ab\x18z\r", 80, "z", "ab\b \b\b \bz\r\n"},
    {"rubout repeats the character", "ab\x7f\r", 80, "a", "abb\r\n"},
    {"ctrl-r retypes", "AB\x03\x12" "D\r", 80, "AB\x03" "D", "AB^C#\r\nAB^CD\r\n"},
    {"function key loses bit 7", "\xF0\r", 80, "p", "p\r\n"},
};

TEST(ReadLine, ACallersControlsAndC1BytesEchoAsTextAndWipeWhole) {
  fakes::Rig rig;
  rig.OpenPort();
  core::App& app = rig.app();
  app.state.remoteMode = true;
  app.params.dataBitsCode = 1;
  rig.peer().Send("a\x1b\x9b\b\r");
  app.inputLine.maximum = 10;
  core::ReadLine(app, app.inputLine);
  EXPECT_EQ(app.inputLine.View(), "a\x1b");
  EXPECT_EQ(rig.screen(), "a^[\\x9B\b \b\b \b\b \b\b \b\r\n");
}

// The menus act on single keys: a paste there is dropped, a key typed after
// it is taken; a prompt's line takes a paste as typed, up to the line's end.
TEST(GetKey, AMenuDropsAPasteAndALineTakesIt) {
  fakes::Rig rig;
  rig.OpenPort();
  core::App& app = rig.app();
  rig.terminal().Paste("PBe\r");
  rig.Keys("x");
  EXPECT_EQ(core::GetKey(app), 'x');
  EXPECT_FALSE(rig.terminal().KeysLeft());

  rig.terminal().Paste("NOTES.TXT\rPB");
  app.inputLine.maximum = 80;
  EXPECT_EQ(core::ReadLine(app, app.inputLine), 9);
  EXPECT_EQ(app.inputLine.View(), "NOTES.TXT");
  EXPECT_FALSE(rig.terminal().KeysLeft()) << "the paste's rest is no menu key";
  rig.Keys("q");
  EXPECT_EQ(core::GetKey(app), 'q');
}

TEST(ReadLine, EditsAsTheKeysSay) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.name);
    fakes::Rig rig;
    rig.OpenPort();
    rig.Keys(c.keys);
    core::InputLine line;
    line.maximum = c.maximum;
    const std::uint8_t n = core::ReadLine(rig.app(), line);
    EXPECT_EQ(line.View(), c.text);
    EXPECT_EQ(n, c.text.size());
    EXPECT_EQ(line.text[n], '\0');
    EXPECT_EQ(rig.screen(), c.shown);
  }
}

TEST(ReadLine, MaskedLinesShowOneStarPerCharacter) {
  fakes::Rig rig;
  rig.OpenPort();
  rig.Keys("se\x03\b\x12t\r");
  core::InputLine line;
  core::ReadLine(rig.app(), line, core::Masked::Yes);
  EXPECT_EQ(line.View(), "set");
  EXPECT_EQ(rig.screen(), "***\b \b#\r\n**" "*\r\n");
}

struct CharCase {
  std::string_view typed;
  std::uint8_t value;
  bool ok;
};
constexpr CharCase kCharCases[] = {
    {"^[\r", 0x1B, true}, {"27\r", 0x1B, true}, {"1BH\r", 0x1B, true}, {"X\r", 0x58, true},
    {"\r", 0x00, true},   {"300\r", 0x2C, true}, {"1Z\r", 0, false},  {"\x01\r", 0x01, true},
};

TEST(AskCharValue, ReadsCaretsNumbersAndLetters) {
  for (const CharCase& c : kCharCases) {
    SCOPED_TRACE(c.typed);
    fakes::Rig rig;
    rig.OpenPort();
    rig.Keys(c.typed);
    const core::CharValue v = core::AskCharValue(rig.app());
    EXPECT_EQ(v.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(v.value, c.value);
    }
    EXPECT_THAT(rig.screen(), HasSubstr("\r\nEnter new ASCII character: "));
  }
}

TEST(FindCharInList, SkipsEmptySlotsAndNeverFindsNul) {
  const std::array<std::uint8_t, 10> list{0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0x41};
  EXPECT_TRUE(core::FindCharInList(0x7F, list));
  EXPECT_TRUE(core::FindCharInList(0x41, list));
  EXPECT_FALSE(core::FindCharInList(0x42, list));
  EXPECT_FALSE(core::FindCharInList(0, list));
}

TEST(PrintHexByte, PrintsTwoUpperCaseDigits) {
  fakes::Rig rig;
  core::PrintHexByte(rig.app(), 0x0B);
  core::PrintHexByte(rig.app(), 0xE0);
  EXPECT_EQ(rig.screen(), "0BE0");
}

TEST(BuiltInModule, TurnsShiftAndAltFunctionKeysIntoTheirCodesAndDropsOthers) {
  fakes::Rig rig;
  rig.OpenPort();
  rig.ExtendedKey(0x54);  // Shift-F1
  rig.ExtendedKey(0x85);  // F11: dropped
  rig.ExtendedKey(0x48);  // up arrow: dropped
  rig.ExtendedKey(0x71);  // Alt-F10
  rig.Keys("k");
  EXPECT_EQ(core::GetKey(rig.app()), 0xE0);
  EXPECT_EQ(core::GetKey(rig.app()), 0xF9);
  EXPECT_EQ(core::GetKey(rig.app()), 'k');
}

// The menus have the host terminal's alternate screen; online mode its
// normal one, which is not cleared on the way back, so the session is there
// as it was (and the terminal's scrollback with it).
TEST(BuiltInModule, DrawsTheMenusOnTheAlternateScreenAndKeepsTheOnlineOne) {
  fakes::Rig rig;
  rig.OpenPort();
  rig.ClearScreen();
  core::ScreenCommand(rig.app(), core::ScreenOp::TerminalScreen);
  core::PrintText(rig.app(), "session");
  core::ScreenCommand(rig.app(), core::ScreenOp::MenuScreen);
  core::PrintText(rig.app(), "menu");
  core::ScreenCommand(rig.app(), core::ScreenOp::MenuScreen);
  core::ScreenCommand(rig.app(), core::ScreenOp::TerminalScreen);
  core::PrintText(rig.app(), "more");
  EXPECT_EQ(rig.screen(), "session\x1b[?1049h\x1b[2J\x1b[1;1Hmenu\x1b[2J\x1b[1;1H\x1b[?1049lmore");
}

// Every byte of output is a character, F0h-F4h included (in UTF-8 the lead
// byte of a four-byte character); only the screen-command entry clears.
TEST(BuiltInModule, TakesEveryByteAsACharacterAndTheScreenCommandsApart) {
  fakes::Rig rig;
  rig.OpenPort();
  rig.ClearScreen();
  const std::string text = "A\xF0" "B\xF1\xF2\xF3\xF4\xF0\x9F\x98\x80";
  for (const char c : text) rig.app().module->Output(static_cast<std::uint8_t>(c));
  EXPECT_EQ(rig.screen(), text);
  rig.ClearScreen();
  core::HighlightOn(rig.app());
  core::HighlightOff(rig.app());
  core::ClearScreen(rig.app());
  EXPECT_EQ(rig.screen(), "\x1b[2J\x1b[1;1H");
}

TEST(GetKey, InRemoteModeTakesReceivedBytesWithBitSeven) {
  fakes::Rig rig;
  rig.OpenPort();
  rig.app().state.remoteMode = true;
  rig.peer().Send("d");
  EXPECT_EQ(core::GetKey(rig.app()), 'd' | 0x80);
}

// A caller's hang-up ends a wait for keys that its command started, in remote
// mode or not (a question asked here while its transfer runs): the online
// loop then takes the carrier loss. The local user's waits go on.
TEST(GetKey, ACallersHangUpEndsTheWaitsOfItsCommand) {
  struct Case {
    bool remoteMode, callersCommand, ends;
  };
  for (const Case c : {Case{true, true, true}, Case{false, true, true}, Case{false, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.remoteMode << c.callersCommand);
    fakes::Rig rig;
    rig.OpenPort();
    rig.app().state.remoteMode = c.remoteMode;
    rig.app().state.callersCommand = c.callersCommand;
    rig.clock().After(platform::Milliseconds(300), [&] { rig.peer().SetCarrier(false); });
    rig.clock().After(platform::Seconds(2), [&] { rig.Keys("k"); });
    try {
      std::uint8_t key = 0;
      rig.Run([&] { key = core::GetKey(rig.app()); });
      EXPECT_FALSE(c.ends);
      EXPECT_EQ(key, 'k');
    } catch (const core::SwitchMode& to) {
      EXPECT_TRUE(c.ends);
      EXPECT_EQ(to.next, core::Mode::Online);
      EXPECT_LT(rig.clock().Now(), platform::Seconds(1).iterations);
    }
  }
}

}  // namespace
