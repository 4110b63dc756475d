#include "platform/host/screen_renderer.h"

#include <vterm.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

namespace {

using platform::host::ScreenRenderer;
using platform::io::ScreenImage;

// Records what the renderer sends; bytes that go through Output (the PC's
// glyphs) are kept apart from the raw escape sequences.
class RecordingTerminal final : public platform::io::Terminal {
 public:
  std::optional<std::uint8_t> ReadKeyByte() override { return std::nullopt; }
  bool KeyWaiting() override { return false; }
  void Output(std::uint8_t byte) override {
    glyphs.push_back(static_cast<char>(byte));
    sent.push_back(static_cast<char>(byte));
  }
  void OutputRaw(std::string_view bytes) override { sent.append(bytes); }
  void Flush() override {}
  int WaitDescriptor() const override { return -1; }
  std::string sent;
  std::string glyphs;
};

// The terminal we compare with: libvterm's model of a VT100/xterm screen.
class Vterm {
 public:
  Vterm() : vt_(vterm_new(25, 80)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Vterm() { vterm_free(vt_); }
  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  VTermScreenCell Cell(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return cell;
  }
  VTermPos Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

struct Frame {
  std::array<std::uint8_t, platform::io::kRenderedBytes> cells{};
  std::uint8_t cursorRow = 0, cursorColumn = 0;
  Frame() {
    for (std::size_t i = 0; i < cells.size(); i += 2) {
      cells[i] = ' ';
      cells[i + 1] = 0x07;
    }
  }
  void Set(unsigned row, unsigned column, char c, std::uint8_t attribute) {
    cells[(row * 80 + column) * 2] = static_cast<std::uint8_t>(c);
    cells[(row * 80 + column) * 2 + 1] = attribute;
  }
  ScreenImage Image() const { return ScreenImage{cells, cursorRow, cursorColumn}; }
};

// What a PC attribute should look like on the host terminal.
void ExpectLooksLike(const VTermScreenCell& cell, std::uint8_t attribute, const std::string& where) {
  SCOPED_TRACE(where);
  constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int foreground = attribute & 7, background = (attribute >> 4) & 7;
  EXPECT_EQ(cell.attrs.bold != 0, (attribute & 0x08) != 0);
  EXPECT_EQ(cell.attrs.blink != 0, (attribute & 0x80) != 0);
  if (foreground == 7 && background == 0) {
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
    EXPECT_FALSE(cell.attrs.reverse);
  } else if (foreground == 0 && background == 7) {
    EXPECT_TRUE(cell.attrs.reverse);
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
  } else {
    EXPECT_FALSE(cell.attrs.reverse);
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg));
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.bg));
    EXPECT_EQ(cell.fg.indexed.idx, kAnsi[foreground]);
    EXPECT_EQ(cell.bg.indexed.idx, kAnsi[background]);
  }
}

void ExpectSame(const Vterm& vterm, const Frame& frame) {
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      const VTermScreenCell cell = vterm.Cell(row, column);
      const std::string where = "row " + std::to_string(row) + " column " + std::to_string(column);
      const std::uint8_t c = frame.cells[(row * 80 + column) * 2];
      const std::uint32_t shown = cell.chars[0] == 0 ? ' ' : cell.chars[0];
      ASSERT_EQ(shown, static_cast<std::uint32_t>(c)) << where;
      ExpectLooksLike(cell, frame.cells[(row * 80 + column) * 2 + 1], where);
      if (testing::Test::HasFailure()) return;
    }
  }
  EXPECT_EQ(vterm.Cursor().row, frame.cursorRow);
  EXPECT_EQ(vterm.Cursor().col, frame.cursorColumn);
}

TEST(ScreenRenderer, AHostTerminalShowsWhatThePcScreenHolds) {
  RecordingTerminal terminal;
  ScreenRenderer renderer(terminal);
  Vterm vterm;
  std::mt19937 random(7);
  const std::uint8_t attributes[] = {0x07, 0x70, 0x0F, 0x1E, 0x4F, 0x87, 0x02, 0x78, 0x00, 0x25};
  Frame frame;
  // Frames that change more or less of the screen, in every corner.
  for (int round = 0; round < 12; ++round) {
    const int changes = round % 3 == 0 ? 2000 : 40;
    for (int i = 0; i < changes; ++i) {
      frame.Set(random() % 25, random() % 80, static_cast<char>(0x21 + random() % 94),
                attributes[random() % std::size(attributes)]);
    }
    if (round % 4 == 1) {
      // Lines cleared from somewhere to their end, as erasing does.
      for (int i = 0; i < 8; ++i) {
        const unsigned row = random() % 25;
        for (unsigned column = random() % 80; column < 80; ++column) frame.Set(row, column, ' ', 0x07);
      }
    }
    frame.Set(24, 79, 'Z', 0x1E);
    frame.Set(0, 79, 'Y', 0x70);
    frame.cursorRow = static_cast<std::uint8_t>(random() % 25);
    frame.cursorColumn = static_cast<std::uint8_t>(random() % 80);
    terminal.sent.clear();
    renderer.Render(frame.Image());
    vterm.Feed(terminal.sent);
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectSame(vterm, frame);
    if (HasFailure()) return;
  }
}

TEST(ScreenRenderer, SendsOnlyWhatChanged) {
  RecordingTerminal terminal;
  ScreenRenderer renderer(terminal);
  Frame frame;
  frame.Set(3, 3, 'a', 0x07);
  renderer.Render(frame.Image());
  EXPECT_THAT(terminal.sent, testing::StartsWith("\x1b[0m\x1b[H\x1b[2J")) << "the first frame starts clean";

  terminal.sent.clear();
  renderer.Render(frame.Image());
  EXPECT_EQ(terminal.sent, "");

  frame.Set(10, 20, 'b', 0x1E);
  renderer.Render(frame.Image());
  EXPECT_EQ(terminal.sent, "\x1b[11;21H\x1b[0;1;33;44mb\x1b[0m\x1b[1;1H");

  terminal.sent.clear();
  renderer.Invalidate();
  renderer.Render(frame.Image());
  EXPECT_THAT(terminal.sent, testing::HasSubstr("a"));
  EXPECT_THAT(terminal.sent, testing::HasSubstr("b"));
}

TEST(ScreenRenderer, BellsControlCharactersAndThePcGlyphs) {
  RecordingTerminal terminal;
  ScreenRenderer renderer(terminal);
  Frame frame;
  frame.Set(0, 0, '\x1b', 0x07);  // an ESC in video memory must not reach the host as one
  frame.Set(0, 1, '\xB0', 0x07);
  ScreenImage image = frame.Image();
  image.bells = 2;
  renderer.Render(image);
  EXPECT_EQ(terminal.glyphs, "\xB0") << "the terminal shows the PC glyph its own way";
  EXPECT_EQ(std::count(terminal.sent.begin(), terminal.sent.end(), '\x1b'), 4) << "only the renderer's own";
  EXPECT_EQ(std::count(terminal.sent.begin(), terminal.sent.end(), '\a'), 2);
}

}  // namespace
