// The host keyboard decoded into DOS key codes, and the PC character set in
// UTF-8.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/host/internal/cp437.h"
#include "platform/host/internal/key_decoder.h"
#include "tests/platform/host_test_util.h"

namespace {

using platform::host::internal::AppendCp437AsUtf8;
using platform::host::internal::Cp437ToUnicode;
using platform::host::internal::KeyboardText;
using platform::host::internal::KeyDecoder;
using platform::host::internal::UnicodeToCp437;

std::string Decode(KeyDecoder& decoder, std::string_view typed, bool expire = false) {
  for (char c : typed) decoder.Feed(static_cast<std::uint8_t>(c));
  if (expire) decoder.Expire();
  std::string keys;
  while (auto byte = decoder.Take()) keys.push_back(static_cast<char>(*byte));
  return keys;
}

std::string Extended(int scanCode) { return host_test::Bytes({0x00, scanCode}); }

struct KeyCase {
  std::string_view name;
  std::string typed;
  std::string keys;
};

TEST(KeyDecoder, TurnsTerminalSequencesIntoDosKeyCodes) {
  const KeyCase cases[] = {
      {"letter", "a", "a"},
      {"enter", "\r", "\r"},
      {"backspace sends DEL", "\x7f", "\b"},
      {"control key", "\x01", "\x01"},
      // F1-F10: xterm, vt220 and the Linux console.
      {"F1 xterm", "\x1bOP", Extended(0x3B)},
      {"F4 xterm", "\x1bOS", Extended(0x3E)},
      {"F1 vt220", "\x1b[11~", Extended(0x3B)},
      {"F1 linux", "\x1b[[A", Extended(0x3B)},
      {"F5 linux", "\x1b[[E", Extended(0x3F)},
      {"F5", "\x1b[15~", Extended(0x3F)},
      {"F6", "\x1b[17~", Extended(0x40)},
      {"F10", "\x1b[21~", Extended(0x44)},
      {"F11", "\x1b[23~", Extended(0x85)},
      {"F12", "\x1b[24~", Extended(0x86)},
      // Shifted function keys.
      {"Shift-F1", "\x1b[1;2P", Extended(0x54)},
      {"Shift-F1 old xterm", "\x1bO2P", Extended(0x54)},
      {"Shift-F5", "\x1b[15;2~", Extended(0x58)},
      {"Shift-F10", "\x1b[21;2~", Extended(0x5D)},
      {"Shift-F1 linux (F13)", "\x1b[25~", Extended(0x54)},
      {"Shift-F8 linux (F20)", "\x1b[34~", Extended(0x5B)},
      {"Shift-F11", "\x1b[23;2~", Extended(0x87)},
      {"Shift-F12", "\x1b[24;2~", Extended(0x88)},
      {"Ctrl-F1", "\x1b[1;5P", Extended(0x5E)},
      {"Ctrl-F10", "\x1b[21;5~", Extended(0x67)},
      {"Ctrl-F2 rxvt", "\x1b[12^", Extended(0x5F)},
      {"Ctrl-F12", "\x1b[24;5~", Extended(0x8A)},
      {"Alt-F1", "\x1b[1;3P", Extended(0x68)},
      {"Alt-F10", "\x1b[21;3~", Extended(0x71)},
      {"Alt-F12", "\x1b[24;3~", Extended(0x8C)},
      // The cursor block.
      {"Up", "\x1b[A", Extended(0x48)},
      {"Down", "\x1b[B", Extended(0x50)},
      {"Right", "\x1b[C", Extended(0x4D)},
      {"Left", "\x1b[D", Extended(0x4B)},
      {"Up, application mode", "\x1bOA", Extended(0x48)},
      {"Shift-Up is Up", "\x1b[1;2A", Extended(0x48)},
      {"Ctrl-Left", "\x1b[1;5D", Extended(0x73)},
      {"Ctrl-Right", "\x1b[1;5C", Extended(0x74)},
      {"Home", "\x1b[H", Extended(0x47)},
      {"Home vt220", "\x1b[1~", Extended(0x47)},
      {"Home rxvt", "\x1b[7~", Extended(0x47)},
      {"Home application mode", "\x1bOH", Extended(0x47)},
      {"End", "\x1b[F", Extended(0x4F)},
      {"End vt220", "\x1b[4~", Extended(0x4F)},
      {"Ctrl-End", "\x1b[1;5F", Extended(0x75)},
      {"PgUp", "\x1b[5~", Extended(0x49)},
      {"PgDn", "\x1b[6~", Extended(0x51)},
      {"Ctrl-PgUp", "\x1b[5;5~", Extended(0x84)},
      {"Ins", "\x1b[2~", Extended(0x52)},
      {"Del", "\x1b[3~", Extended(0x53)},
      {"Shift-Tab", "\x1b[Z", Extended(0x0F)},
      // Alt with a letter or digit is ESC and the key.
      {"Alt-X", "\x1bx", Extended(0x2D)},
      {"Alt-Q upper case", "\x1bQ", Extended(0x10)},
      {"Alt-M", "\x1bm", Extended(0x32)},
      {"Alt-1", "\x1b" "1", Extended(0x78)},
      {"Alt-=", "\x1b=", Extended(0x83)},
      {"ESC before a key without Alt code", "\x1b\r", "\x1b\r"},
      // The keypad in application mode.
      {"keypad Enter", "\x1bOM", "\r"},
      {"keypad 0", "\x1bOp", "0"},
      {"keypad *", "\x1bOj", "*"},
      // Several keys in one read, and reports that are no key.
      {"two keys at once", "\x1b[A\x1b[B", Extended(0x48) + Extended(0x50)},
      {"text around a key", "a\x1bOPb", "a" + Extended(0x3B) + "b"},
      {"focus report dropped", "\x1b[I", ""},
      {"paste dropped at a menu", "\x1b[200~hi\x1b[201~", ""},
      {"key the PC lacks dropped", "\x1b[99~x", "x"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    EXPECT_EQ(Decode(decoder, c.typed), c.keys);
    EXPECT_FALSE(decoder.Pending());
  }
}

// A burst is what one read brings (the terminal tells reads apart by time);
// a bracketed paste is one burst however it is read, and is text only where
// text is wanted.
TEST(KeyDecoder, ABurstAfterATriggerAndAPasteAtAMenuAreNoMenuKeys) {
  using platform::io::KeyUse;
  auto feed = [](KeyDecoder& d, std::string_view bytes) {
    d.NewBurst();
    for (char c : bytes) d.Feed(static_cast<std::uint8_t>(c));
  };
  auto takeAll = [](KeyDecoder& d) {
    std::string keys;
    while (auto byte = d.Take()) keys.push_back(static_cast<char>(*byte));
    return keys;
  };
  {
    SCOPED_TRACE("a line with the escape trigger in it, typed by a program");
    KeyDecoder d;
    d.SetKeyUse(KeyUse::Text);
    feed(d, "ls\x1d" "abc");
    std::string online;
    while (auto byte = d.Take()) {
      online.push_back(static_cast<char>(*byte));
      if (*byte == 0x1D) break;  // the online loop leaves here
    }
    EXPECT_EQ(online, "ls\x1d");
    d.DropRestOfBurst();
    d.SetKeyUse(KeyUse::Menu);
    EXPECT_EQ(takeAll(d), "") << "the menu never sees a, b, c";
    d.Feed('d');  // more of the same read
    EXPECT_EQ(takeAll(d), "");
    feed(d, "p");  // pressed once the menu is up
    EXPECT_EQ(takeAll(d), "p");
  }
  {
    SCOPED_TRACE("a paste read in two pieces, the trigger in the first");
    KeyDecoder d;
    d.SetKeyUse(KeyUse::Text);
    feed(d, "\x1b[200~x\x1d" "y");
    EXPECT_EQ(d.Take(), 'x');
    EXPECT_EQ(d.Take(), 0x1D);
    d.DropRestOfBurst();
    feed(d, "z\rq\x1b[201~");
    EXPECT_EQ(takeAll(d), "") << "the rest of the paste is the paste's";
    feed(d, "g");
    EXPECT_EQ(takeAll(d), "g");
  }
  {
    SCOPED_TRACE("a key typed right after a paste that held the trigger");
    KeyDecoder d;
    d.SetKeyUse(KeyUse::Text);
    feed(d, "\x1b[200~\x1d" "ab\x1b[201~");
    EXPECT_EQ(d.Take(), 0x1D);
    d.DropRestOfBurst();
    d.SetKeyUse(KeyUse::Menu);
    d.Feed('g');  // as soon as the terminal can send it: not the paste's
    EXPECT_EQ(takeAll(d), "g");
  }
  {
    SCOPED_TRACE("the trigger alone in its read, a key soon after it");
    KeyDecoder d;
    d.SetKeyUse(KeyUse::Text);
    feed(d, "\x1d");
    EXPECT_EQ(d.Take(), 0x1D);
    d.DropRestOfBurst();
    d.SetKeyUse(KeyUse::Menu);
    d.Feed('d');  // within the burst's time, but nothing came with the trigger
    EXPECT_EQ(takeAll(d), "d");
  }
  {
    SCOPED_TRACE("a paste whose end never comes ends when the input falls quiet");
    KeyDecoder d;
    feed(d, "\x1b[200~cut off");
    EXPECT_TRUE(d.Pending());
    d.Expire();
    EXPECT_FALSE(d.Pending());
    feed(d, "p");
    EXPECT_EQ(takeAll(d), "p");
  }
  {
    SCOPED_TRACE("a paste at a menu, between two keys typed");
    KeyDecoder d;
    feed(d, "a");
    feed(d, "\x1b[200~PB\re\r\x1b[201~");
    feed(d, "b");
    EXPECT_EQ(takeAll(d), "ab");
  }
  {
    SCOPED_TRACE("a paste online is text, a key typed after it too");
    KeyDecoder d;
    d.SetKeyUse(KeyUse::Text);
    feed(d, "\x1b[200~echo hi\r\x1b[201~");
    feed(d, "x");
    EXPECT_EQ(takeAll(d), "echo hi\rx");
  }
}

// What a terminal answers to a remote host's requests must never become a key:
// a macro key would send the user's macro text, a menu letter would act.
TEST(KeyDecoder, DropsWhatTheTerminalReportsWithTheKeysAroundIt) {
  const KeyCase cases[] = {
      {"position report", "a\x1b[7;3Rb", "ab"},
      {"position report, three figures", "\x1b[24;80R", ""},
      {"extended position report", "\x1b[?7;3;1R", ""},
      {"device attributes", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28cx", "x"},
      {"secondary device attributes", "\x1b[>41;390;0c", ""},
      {"device status", "\x1b[0n", ""},
      {"mode report", "\x1b[?2004;1$yx", "x"},
      {"ANSI mode report", "\x1b[4;2$yx", "x"},
      {"focus in and out", "\x1b[I\x1b[O", ""},
      {"paste brackets, and at a menu the paste", "\x1b[200~X\x1b[201~", ""},
      {"SGR mouse", "\x1b[<0;56;10M\x1b[<0;56;10m", ""},
      {"X10 mouse", "\x1b[M XY" "z", "z"},
      {"colour report, BEL", "\x1b]11;rgb:0000/0000/0000\x07q", "q"},
      {"title report, ST", "\x1b]l^JXYY\x1b\\q", "q"},
      {"status string report", "\x1bP1$r0m\x1b\\q", "q"},
      {"terminal unit id", "\x1bP!|00000000\x1b\\", ""},
      {"Alt-P still a key", "\x1bPq", Extended(0x19) + "q"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    EXPECT_EQ(Decode(decoder, c.typed), c.keys);
    EXPECT_FALSE(decoder.Pending());
  }
}

TEST(KeyDecoder, TellsALoneEscFromASequenceOnlyWhenTheWaitExpires) {
  const KeyCase cases[] = {
      {"lone ESC", "\x1b", "\x1b"},
      {"ESC [ cut short", "\x1b[", "\x1b["},
      {"ESC O cut short is Alt-O", "\x1bO", Extended(0x18)},
      {"half a sequence", "\x1b[1;", "\x1b[1;"},
      {"ESC ] cut short", "\x1b]", "\x1b]"},
      {"ESC P cut short is Alt-P", "\x1bP", Extended(0x19)},
      {"half a report shows nothing", "\x1b[?64;1", ""},
      {"half a string shows nothing", "\x1b]11;rgb", ""},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    EXPECT_EQ(Decode(decoder, c.typed), "") << "nothing before the wait ends";
    EXPECT_TRUE(decoder.Pending());
    EXPECT_EQ(Decode(decoder, "", true), c.keys);
    EXPECT_FALSE(decoder.Pending());
  }
  // A second ESC shows the first was the ESC key; the second waits in turn.
  KeyDecoder decoder;
  EXPECT_EQ(Decode(decoder, "\x1b\x1b"), "\x1b");
  EXPECT_EQ(Decode(decoder, "", true), "\x1b");
}

// Row 1 of a position report looks like a modified F3 (ESC [ 1 ; 3 R is
// Alt-F3), so it is taken as the report only while one is asked for.
TEST(KeyDecoder, TakesRowOneAsTheReportOnlyWhileOneIsAskedFor) {
  const std::string altF3 = "\x1b[1;3R";
  KeyDecoder decoder;
  EXPECT_EQ(Decode(decoder, altF3), Extended(0x6A));
  bool asked = false;
  for (const char c : std::string_view("x\x1b[6n\x1b[?6n")) asked = decoder.NoteOutput(static_cast<std::uint8_t>(c));
  EXPECT_TRUE(asked);
  EXPECT_EQ(Decode(decoder, altF3 + altF3), "") << "two requests, two answers";
  EXPECT_EQ(Decode(decoder, altF3), Extended(0x6A));
  for (const char c : std::string_view("\x1b[6n")) decoder.NoteOutput(static_cast<std::uint8_t>(c));
  decoder.ForgetReportRequests();  // no answer came
  EXPECT_EQ(Decode(decoder, altF3), Extended(0x6A));
}

// What the terminal answers to a request it was shown is the asker's: kept
// for the line, never a key; an answer nobody asked for is dropped.
TEST(KeyDecoder, KeepsTheAnswersToTheRequestsSeenForTheLine) {
  KeyDecoder decoder;
  const auto answers = [&] {
    std::string out;
    while (const auto b = decoder.TakeAnswer()) out.push_back(static_cast<char>(*b));
    return out;
  };
  EXPECT_EQ(Decode(decoder, "\x1b[5;7R\x1b[?1;2c"), "");
  EXPECT_EQ(answers(), "") << "not asked for";
  for (const char c : std::string_view("\x1b[6n\x1b[c\x1b[0c\x1b[>c")) decoder.NoteOutput(static_cast<std::uint8_t>(c));
  const std::string xtermAttributes = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
  EXPECT_EQ(Decode(decoder, "\x1b[5;7R" + xtermAttributes + "\x1b[?1;2c\x1b[?1;2c\x1b[>41;390;0cx"), "x");
  EXPECT_EQ(answers(), "\x1b[5;7R" + xtermAttributes + "\x1b[?1;2c") << "two attribute requests, two answers";
}

TEST(KeyDecoder, TakesUtf8TypingAsThePcCharacter) {
  KeyDecoder decoder(KeyboardText::Utf8);
  EXPECT_EQ(Decode(decoder, "\xc3\xa9"), "\x82");          // é
  EXPECT_EQ(Decode(decoder, "\xe2\x96\x91" "a"), "\xb0" "a");  // ░
  EXPECT_EQ(Decode(decoder, "\xe2\x82\xac" "b"), "b") << "the euro sign has no CP437 code";
  KeyDecoder latin1(KeyboardText::Latin1);
  EXPECT_EQ(Decode(latin1, "\xe9\x9b" "c"), "\x82" "c") << "Latin-1 é; 9Bh is a control there";
  KeyDecoder latinToUtf8(KeyboardText::Latin1AsUtf8);
  EXPECT_EQ(Decode(latinToUtf8, "\xe9\x9b" "c"), "\xc3\xa9" "c") << "Latin-1 é as UTF-8; 9Bh is a control there";
  KeyDecoder bytes(KeyboardText::Bytes);
  EXPECT_EQ(Decode(bytes, "\xc3\xa9\xf0\x9f\x98\x80"), "\xc3\xa9\xf0\x9f\x98\x80") << "UTF-8 and raw text pass as typed";
}

TEST(Cp437, ShowsThePcGlyphsInUtf8) {
  const struct {
    std::uint8_t byte;
    std::string_view utf8;
  } samples[] = {
      {0x41, "A"},
      {0x1B, "\x1b"},                // below 20h the byte itself
      {0x80, "\xc3\x87"},            // Ç
      {0x9E, "\xe2\x82\xa7"},        // ₧
      {0xB0, "\xe2\x96\x91"},        // ░
      {0xB3, "\xe2\x94\x82"},        // │
      {0xC9, "\xe2\x95\x94"},        // ╔
      {0xDB, "\xe2\x96\x88"},        // █
      {0xE1, "\xc3\x9f"},            // ß
      {0xE3, "\xcf\x80"},            // π
      {0xF9, "\xe2\x88\x99"},        // ∙
      {0xFE, "\xe2\x96\xa0"},        // ■
      {0xFF, "\xc2\xa0"},            // no-break space
  };
  for (const auto& s : samples) {
    SCOPED_TRACE(static_cast<int>(s.byte));
    std::string out;
    AppendCp437AsUtf8(s.byte, out);
    EXPECT_EQ(out, s.utf8);
  }
}

TEST(Cp437, UpperHalfIsOneToOneAndRoundTrips) {
  std::set<char32_t> seen;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const char32_t c = Cp437ToUnicode(static_cast<std::uint8_t>(byte));
    EXPECT_TRUE(seen.insert(c).second) << "two bytes show U+" << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(UnicodeToCp437(c), static_cast<std::uint8_t>(byte));
  }
}

}  // namespace
