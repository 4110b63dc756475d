// The filter on the stream to the host terminal: what reaches past the screen
// (the clipboard, colours, fonts, a multiplexer's passthrough) is dropped, a
// short printable title passes, and everything else goes through unchanged,
// however the stream is cut between reads.
#include "platform/host/internal/output_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using platform::host::internal::C1Controls;
using platform::host::internal::OutputFilter;

// The filter keeps its state between calls, so a stream may be fed in several pieces and the
// outputs joined. Feed may return nothing for a byte whose fate is not yet decided.
std::string FeedAll(OutputFilter& filter, std::string_view in) {
  std::string out;
  for (const char c : in) out += filter.Feed(static_cast<std::uint8_t>(c));
  return out;
}

// Each call starts a new filter, so an unfinished sequence in one case cannot swallow the start of
// the next. By default bytes 0x80 to 0x9F count as text, not as controls.
std::string Filtered(std::string_view in, C1Controls c1 = C1Controls::Text) {
  OutputFilter filter(c1);
  return FeedAll(filter, in);
}

// The views point at string literals, which live as long as the program; a case built from a
// temporary string would dangle.
struct FilterCase {
  const char* name;
  std::string_view in;
  std::string_view out;
};

// Some literals are split because a hex escape takes in every hex digit that follows: "\x18" "d"
// written as one would be a single escape. A title that passes comes out in one form whatever its
// input, with its number rewritten and BEL at its end, so 02 becomes 2 and an ST turns into BEL.
constexpr FilterCase kCases[] = {
    {"clipboard write ended by BEL", "a\x1b]52;c;aGVsbG8=\x07z", "az"},
    {"clipboard write ended by ST", "a\x1b]52;c;aGVsbG8=\x1b\\z", "az"},
    {"clipboard query", "\x1b]52;c;?\x07", ""},
    {"colour table", "\x1b]4;1;rgb:ff/00/00\x07" "\x1b]104\x07", ""},
    {"foreground, cursor colour, font", "\x1b]10;#fff\x07\x1b]12;red\x1b\\\x1b]50;fixed\x07", ""},
    {"colour resets", "\x1b]110\x07\x1b]119\x1b\\", ""},
    {"hyperlink, notification, working directory", "\x1b]8;;http://x\x07t\x1b]8;;\x07\x1b]9;hi\x07\x1b]7;file:/\x07",
     "t"},
    {"OSC without a number", "\x1b];x\x07" "\x1b]\x07" "ok", "ok"},
    {"title set", "\x1b]2;BBS main\x07" "x", "\x1b]2;BBS main\x07" "x"},
    {"icon and title, ST form", "\x1b]0;hi there\x1b\\", "\x1b]0;hi there\x07"},
    {"empty title", "\x1b]2;\x07", "\x1b]2;\x07"},
    {"title with a control dropped whole", "\x1b]2;a\x0d" "b\x07" "c", "c"},
    {"title with 8-bit text dropped whole", "\x1b]2;caf\xc3\xa9\x07" "c", "c"},
    {"title number with leading zero", "\x1b]02;t\x07", "\x1b]2;t\x07"},
    {"icon name alone is not a title", "\x1b]1;icon\x07", ""},
    {"DCS request", "a\x1bP$qm\x1b\\b", "ab"},
    {"DCS passthrough to the outer terminal", "\x1bPtmux;\x1b\x1b]52;c;eA==\x07\x1b\\z", "z"},
    {"DCS is not ended by BEL", "\x1bPq\x07still\x1b\\z", "z"},
    {"APC, PM, SOS", "\x1b_Gcmd\x1b\\1\x1b^pm\x1b\\2\x1bXsos\x1b\\3", "123"},
    {"multiplexer window name", "\x1bkname\x1b\\w", "w"},
    {"string cancelled by CAN", "\x1bPabc\x18" "d", "d"},
    {"OSC cancelled by SUB", "\x1b]52;c;x\x1a" "d", "d"},
    {"ESC ends a string and starts a CSI", "\x1b]52;c;x\x1b[1mB", "\x1b[1mB"},
    {"ESC ends a title, which is dropped", "\x1b]2;t\x1b[0m", "\x1b[0m"},
    {"control inside an escape is obeyed and the OSC still seen", "\x1b\r]52;c;x\x07z", "\rz"},
    {"ESC ESC ]", "\x1b\x1b]52;c;x\x07z", "z"},
    {"CSI and SGR pass", "\x1b[1;31mred\x1b[0m\x1b[10;20H\x1b[2J\x1b[?25l", "\x1b[1;31mred\x1b[0m\x1b[10;20H\x1b[2J\x1b[?25l"},
    {"cursor position and attribute requests pass", "\x1b[6n\x1b[c\x1b[>c", "\x1b[6n\x1b[c\x1b[>c"},
    {"other escapes pass", "\x1b" "7\x1b" "8\x1b(0q\x1b(B\x1b" "c\x1b=", "\x1b" "7\x1b" "8\x1b(0q\x1b(B\x1b" "c\x1b="},
    {"ESC in a CSI starts a new sequence", "\x1b[3\x1b]52;x\x07" "a", "\x1b[3a"},
    {"text and UTF-8 and CP437 bytes", "h\xc3\xa9\xe2\x94\x82\x9d\x90\xff\r\n\a", "h\xc3\xa9\xe2\x94\x82\x9d\x90\xff\r\n\a"},
};

TEST(OutputFilter, DropsWhatReachesPastTheScreenAndPassesTheRest) {
  for (const FilterCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Filtered(c.in), c.out);
  }
}

TEST(OutputFilter, ASequenceCutAnywhereComesOutTheSame) {
  // The stream is fed as the line brings it; a pause between two reads
  // (a Reset only marks the program's own text) changes nothing.
  for (const FilterCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The range includes both ends, so the first or the second piece may be empty: a 4-byte case
    // is cut in five ways.
    for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
      // A filter of its own for each cut keeps the state left by one cut from hiding a fault in
      // the next.
      OutputFilter filter;
      std::string out = FeedAll(filter, c.in.substr(0, cut));
      out += FeedAll(filter, c.in.substr(cut));
      EXPECT_EQ(out, c.out) << "cut at " << cut;
    }
  }
}

TEST(OutputFilter, ALongTitleIsCutToItsLimit) {
  // The 40 characters past the limit must vanish without ending the title: the first kMaxTitle
  // come out, followed by the terminator.
  const std::string title(OutputFilter::kMaxTitle + 40, 't');
  const std::string shown = Filtered("\x1b]2;" + title + "\x07");
  EXPECT_EQ(shown, "\x1b]2;" + std::string(OutputFilter::kMaxTitle, 't') + "\x07");
  // One exactly at the limit is whole.
  const std::string exact(OutputFilter::kMaxTitle, 'e');
  // At exactly the limit nothing is lost, which guards against an off-by-one in the cut. The ST
  // again comes out as BEL.
  EXPECT_EQ(Filtered("\x1b]0;" + exact + "\x1b\\"), "\x1b]0;" + exact + "\x07");
}

TEST(OutputFilter, AnEndlessStringSwallowsOnlyItself) {
  OutputFilter filter;
  std::string out = FeedAll(filter, "\x1b]52;c;");
  // No terminator ever comes, so the filter stays inside the string and gives out nothing, however
  // long the input grows.
  out += FeedAll(filter, std::string(100'000, 'A'));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(filter.Idle());
  // The program's own text after a reset is shown.
  filter.Reset();
  // Without the reset, "menu" would be taken as more of the unfinished string and swallowed.
  EXPECT_TRUE(filter.Idle());
  EXPECT_EQ(FeedAll(filter, "menu"), "menu");
}

TEST(OutputFilter, OnAn8BitScreenTheC1FormsAreFilteredToo) {
  // Here 0x9D opens an OSC, 0x90 a DCS and 0x9B a CSI, and 0x9C is the ST. A title opened by 0x9D
  // is written out in its 7-bit form, while a C1 CSI keeps its single byte.
  const FilterCase cases[] = {
      {"OSC ended by ST", "a\x9d" "52;c;x\x9c" "b", "ab"},
      {"OSC ended by BEL", "\x9d" "52;c;x\x07" "b", "b"},
      {"title by C1", "\x9d" "2;t\x9c", "\x1b]2;t\x07"},
      {"DCS, SOS, PM, APC", "\x90q\x9c" "1\x98s\x9c" "2\x9ep\x9c" "3\x9f" "a\x9c" "4", "1234"},
      {"C1 CSI passes", "\x9b" "1m", "\x9b" "1m"},
      {"a C1 control cancels the ESC before it", "\x1b\x9d" "52;x\x07z", "z"},
      {"C1 CSI inside a string ends it", "\x1bPq\x9b" "1m", "\x9b" "1m"},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode is what makes the difference: with the default, a byte such as 0x9D passes through
    // as text.
    EXPECT_EQ(Filtered(c.in, C1Controls::Obeyed), c.out);
  }
}

TEST(OutputFilter, NotesAScrollRegionOrOriginModeOnly) {
  // Mode 6 must be found as a whole parameter anywhere in a private list: "?1;6h" counts, but
  // "?16h" and "?66h" do not, though they contain the digit. A scroll region counts even with no
  // parameters.
  const struct {
    std::string_view in;
    bool moved;
  } cases[] = {
      {"\x1b[1;31m\x1b[?25l\x1b[?1049h\x1b[5;5H\x1b[?16h", false},
      {"\x1b[2;20r", true},
      {"\x1b[r", true},
      {"\x1b[?6h", true},
      {"\x1b[?1;6h", true},
      {"\x1b[?6r", true},
      {"\x1b[?6l\x1b[6h", false},  // reset, or the ANSI mode 6: nothing moved
      {"\x1b[?66h", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    OutputFilter filter;
    // The filtered text is dropped on purpose, as only the flag that the filter sets along the way
    // is checked here.
    static_cast<void>(FeedAll(filter, c.in));
    EXPECT_EQ(filter.marginsMoved(), c.moved);
  }
}

}  // namespace
