// Our three modules against the terminal descriptions of the terminfo
// database: the control sequences come from tput, and the 80x25 screen must
// hold what such a terminal would show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/console.h"
#include "terminal/emulation.h"
#include "tests/fakes/rig.h"
#include "tests/terminal/emulation_module_files.h"

namespace {

using platform::pc::TextScreen;

struct Tput {
  bool present;
  std::string bytes;
};

// `tput -T terminal capability...`; a capability the terminal lacks is absent.
Tput RunTput(const std::string& terminal, const std::string& capability) {
  const std::string command = "tput -T " + terminal + " " + capability + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return {status == 0, out};
}

// A loaded module in a rig, fed byte by byte as the console feeds it.
struct Emulation {
  explicit Emulation(const std::string& name) {
    rig.OpenPort();
    rig.WriteFile(name + ".TIO", emulation_test::BuiltModule(name));
    std::memset(rig.app().params.emulationName.data(), ' ', 8);
    std::memcpy(rig.app().params.emulationName.data(), name.data(), name.size());
    loaded = terminal::LoadEmulationModule(rig.app());
  }
  void Feed(std::string_view bytes) {
    for (const char c : bytes) rig.app().module->Output(static_cast<std::uint8_t>(c));
  }
  void Command(core::ScreenOp op) { rig.app().module->ScreenCommand(op); }
  const TextScreen& screen() { return terminal::ModuleRunner(rig.app())->screen(); }
  fakes::Rig rig;
  bool loaded = false;
};

// What a terminal shows, by the meaning terminfo gives each capability.
struct Model {
  std::array<std::array<char, 80>, 25> cells;
  std::array<std::array<std::uint8_t, 80>, 25> attributes;
  int row = 0, column = 0;
  std::uint8_t attribute = 0x07;
  bool autoMargins = false;
  Model() { Clear(); }
  void Clear() {
    for (auto& r : cells) r.fill(' ');
    for (auto& r : attributes) r.fill(0x07);
    row = column = 0;
  }
  void LineDown() {
    if (row < 24) {
      ++row;
      return;
    }
    for (int r = 0; r < 24; ++r) {
      cells[r] = cells[r + 1];
      attributes[r] = attributes[r + 1];
    }
    cells[24].fill(' ');
    attributes[24].fill(0x07);
  }
  void Text(std::string_view text) {
    for (const char c : text) {
      cells[row][column] = c;
      attributes[row][column] = attribute;
      if (++column < 80) continue;
      if (autoMargins) {
        column = 0;
        LineDown();
      } else {
        column = 79;
      }
    }
  }
  void EraseLine() {
    for (int c = column; c < 80; ++c) cells[row][c] = ' ', attributes[row][c] = 0x07;
  }
  void EraseDisplay() {
    EraseLine();
    for (int r = row + 1; r < 25; ++r) cells[r].fill(' '), attributes[r].fill(0x07);
  }
  // Rows from `top` down move by n (up when n < 0); the rows freed are blank.
  void ShiftRows(int top, int n) {
    const auto old = cells;
    const auto oldAttributes = attributes;
    for (int r = top; r < 25; ++r) {
      const int from = r - n;
      const bool inside = from >= top && from < 25;
      if (inside) {
        cells[r] = old[from];
        attributes[r] = oldAttributes[from];
      } else {
        cells[r].fill(' ');
        attributes[r].fill(0x07);
      }
    }
  }
  // Cells from the cursor to the end of the line move by n (left when n < 0).
  void ShiftCells(int n) {
    const auto old = cells[row];
    const auto oldAttributes = attributes[row];
    for (int c = column; c < 80; ++c) {
      const int from = c - n;
      const bool inside = from >= column && from < 80;
      cells[row][c] = inside ? old[from] : ' ';
      attributes[row][c] = inside ? oldAttributes[from] : 0x07;
    }
  }
};

struct Step {
  std::string capability;  // empty: text
  std::string text;
  std::function<void(Model&)> apply;
};

std::vector<Step> Scenario() {
  const auto cup = [](int r, int c) {
    return Step{"cup " + std::to_string(r) + " " + std::to_string(c), "", [=](Model& m) { m.row = r, m.column = c; }};
  };
  const auto text = [](std::string t) { return Step{"", t, [=](Model& m) { m.Text(t); }}; };
  const auto move = [](std::string cap, int dr, int dc) {
    return Step{cap, "", [=](Model& m) {
                  m.row = std::clamp(m.row + dr, 0, 24);
                  m.column = std::clamp(m.column + dc, 0, 79);
                }};
  };
  const std::uint8_t red = 0x04;
  return {
      text("junk before the clear"),
      {"clear", "", [](Model& m) { m.Clear(); }},
      cup(2, 5), text("hello"),
      cup(10, 40), move("cuu1", -1, 0), move("cuu1", -1, 0), text("U"), move("cud1", 1, 0), text("D"),
      move("cub1", 0, -1), move("cub1", 0, -1), move("cub1", 0, -1), text("L"), move("cuf1", 0, 1),
      move("cuf1", 0, 1), text("R"),
      cup(14, 10), move("cuu 3", -3, 0), text("a"), move("cud 2", 2, 0), text("b"), move("cuf 4", 0, 4), text("c"),
      move("cub 2", 0, -2), text("d"),
      cup(2, 7), {"el", "", [](Model& m) { m.EraseLine(); }},
      cup(5, 0), {"smso", "", [](Model& m) { m.attribute = 0x70; }}, text("standout"),
      {"rmso", "", [](Model& m) { m.attribute = 0x07; }}, text(" plain"),
      cup(6, 0), {"setaf 1", "", [=](Model& m) { m.attribute = red; }}, text("red"),
      {"sgr0", "", [](Model& m) { m.attribute = 0x07; }}, text("!"),
      cup(20, 77), text("wrap"),
      cup(24, 0), text("bottom"), {"ind", "", [](Model& m) { m.LineDown(); }}, text("x"),
      cup(22, 3), {"ed", "", [](Model& m) { m.EraseDisplay(); }},
      // What full-screen programs use: lines and characters in and out,
      // erasing, scrolling, tabs, repeats.
      cup(1, 0), text("line one"), cup(2, 0), text("line two"), cup(3, 0), text("line three"),
      cup(2, 4), {"il1", "", [](Model& m) { m.ShiftRows(m.row, 1); }}, cup(2, 0), text("new"),
      cup(1, 3), {"dl1", "", [](Model& m) { m.ShiftRows(m.row, -1); }},
      cup(1, 0), {"il 2", "", [](Model& m) { m.ShiftRows(m.row, 2); }},
      cup(4, 0), {"dl 2", "", [](Model& m) { m.ShiftRows(m.row, -2); }},
      cup(2, 1), {"ich 3", "", [](Model& m) { m.ShiftCells(3); }}, text("abc"),
      cup(2, 2), {"dch 2", "", [](Model& m) { m.ShiftCells(-2); }},
      cup(2, 78), {"dch1", "", [](Model& m) { m.ShiftCells(-1); }},
      cup(2, 0), {"ech 2", "", [](Model& m) { m.cells[m.row][0] = m.cells[m.row][1] = ' '; }},
      cup(7, 9), {"indn 2", "", [](Model& m) { m.ShiftRows(0, -2); }}, text("s"),
      {"rin 3", "", [](Model& m) { m.ShiftRows(0, 3); }}, text("t"),
      cup(9, 20), {"cbt", "", [](Model& m) { m.column = 16; }}, text("<"),
      cup(9, 0), {"ht", "", [](Model& m) { m.column = 8; }}, text(">"),
      cup(11, 0), text("="), {"rep 61 5", "", [](Model& m) { m.Text("=====");}},
      {"home", "", [](Model& m) { m.row = m.column = 0; }}, text("H"),
  };
}

class ModuleAgainstTerminfo : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(ModuleAgainstTerminfo, ShowsWhatTheTerminalWould) {
  const auto [module, terminalName] = GetParam();
  Emulation emulation(module);
  ASSERT_TRUE(emulation.loaded);
  Model model;
  model.autoMargins = RunTput(terminalName, "am").present;
  int used = 0;
  for (const Step& step : Scenario()) {
    if (step.capability.empty()) {
      emulation.Feed(step.text);
    } else {
      const Tput t = RunTput(terminalName, step.capability);
      if (!t.present) continue;  // the terminal has no such capability
      emulation.Feed(t.bytes);
      ++used;
    }
    step.apply(model);
  }
  EXPECT_GE(used, 12);
  const TextScreen& screen = emulation.screen();
  for (int row = 0; row < 25; ++row) {
    EXPECT_EQ(screen.RowText(row), std::string(model.cells[row].begin(), model.cells[row].end())
                                       .erase(std::string(model.cells[row].begin(), model.cells[row].end())
                                                  .find_last_not_of(' ') + 1))
        << "row " << row;
    for (int column = 0; column < 80; ++column) {
      ASSERT_EQ(screen.Attribute(row, column), model.attributes[row][column]) << "row " << row << " column " << column;
    }
  }
  EXPECT_EQ(screen.cursor().row, model.row);
  EXPECT_EQ(screen.cursor().column, model.column);
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleAgainstTerminfo,
                         testing::Values(std::make_pair("ADM3A", "adm3a"), std::make_pair("VT52", "vt52"),
                                         std::make_pair("ANSI", "ansi")),
                         [](const auto& info) { return std::string(info.param.first); });

class EveryModule : public testing::TestWithParam<const char*> {};

TEST_P(EveryModule, ScreenCommandsAndHighlight) {
  Emulation e(GetParam());
  ASSERT_TRUE(e.loaded);
  e.Command(core::ScreenOp::HighlightOn);
  e.Feed("hi");
  e.Command(core::ScreenOp::HighlightOff);
  e.Feed("lo \xF0\xF1\xF2\xF3\xF4\xFE");
  EXPECT_EQ(e.screen().RowText(0), "hilo \xF0\xF1\xF2\xF3\xF4\xFE") << "the output entry takes characters only";
  EXPECT_EQ(e.screen().Attribute(0, 0), 0x70) << "ModuleArg2";
  EXPECT_EQ(e.screen().Attribute(0, 2), 0x07) << "ModuleArg1";
  e.Feed("\r\n");
  e.Command(core::ScreenOp::Clear);
  EXPECT_EQ(e.screen().RowText(0), "");
  EXPECT_EQ(e.screen().cursor().row, 0);
  // A sequence cut short by the program's own screen change is forgotten.
  for (const core::ScreenOp change : {core::ScreenOp::MenuScreen, core::ScreenOp::TerminalScreen}) {
    e.Feed("\x1b");
    e.Command(change);
    e.Feed("Ax");
    EXPECT_EQ(e.screen().RowText(0), "Ax");
  }
  // Inside a sequence too, F0h-F4h are the sequence's bytes, not commands.
  e.Feed("done\x1b\xF0");
  EXPECT_EQ(e.screen().RowText(0), "Axdone");
}

TEST_P(EveryModule, FunctionKeysBecomeTheProgramsCodes) {
  Emulation e(GetParam());
  ASSERT_TRUE(e.loaded);
  core::EmulationModule& module = *e.rig.app().module;
  const std::uint8_t f11 = 0x85, up = 0x48;
  for (const std::uint8_t scan : {std::uint8_t{0x54}, std::uint8_t{0x5D}, std::uint8_t{0x68}, std::uint8_t{0x71}, f11, up}) {
    e.rig.ExtendedKey(scan);
  }
  e.rig.Keys("a\x1b");
  std::vector<int> codes;
  for (int polls = 0; polls < 20; ++polls) {
    if (module.KeyStatus() != 0) codes.push_back(module.ReadKey());
  }
  EXPECT_THAT(codes, testing::ElementsAre(0xE0, 0xE9, 0xF0, 0xF9, 'a', 0x1B)) << "F11 and the arrows are dropped";
}

// Online, keys go to the line: the keys the terminal sends a sequence for
// come as that sequence; the program's own function-key codes stay.
TEST(ModuleKeys, OnlineTheKeysOfTheTerminalComeAsItsSequences) {
  struct Case {
    const char* module;
    std::vector<std::uint8_t> scans;
    std::string expected;
  };
  const Case cases[] = {
      {"ANSI", {0x48, 0x4B, 0x47, 0x52, 0x53, 0x49, 0x3B, 0x86, 0x0F, 0x68},
       "\x1b[A\x1b[D\x1b[H\x1b[L\x7f\x1b[5~\x1bOP\x1b[24~\x1b[Z\xf0"},
      {"VT52", {0x48, 0x50, 0x4D, 0x4B, 0x3B, 0x49}, "\x1b" "A\x1b" "B\x1b" "C\x1b" "D\x1bP"},
      {"ADM3A", {0x4B, 0x4D, 0x47, 0x48, 0x50}, "\x08\x0c\x1e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    Emulation e(c.module);
    ASSERT_TRUE(e.loaded);
    core::EmulationModule& module = *e.rig.app().module;
    const auto typed = [&] {
      for (const std::uint8_t scan : c.scans) e.rig.ExtendedKey(scan);
      std::string codes;
      for (int polls = 0; polls < 100; ++polls) {
        if (module.KeyStatus() != 0) codes.push_back(static_cast<char>(module.ReadKey()));
      }
      return codes;
    };
    module.OnlineKeys(true);
    EXPECT_EQ(typed(), c.expected);
    module.OnlineKeys(false);
    EXPECT_EQ(typed(), c.module == std::string("ANSI") ? "\xf0" : "") << "in the menus they are nothing";
  }
}

// Back online after a menu, a module's screen is as it was, and so is the
// module: the colours and the cursor the remote side had set.
TEST_P(EveryModule, TheOnlineScreenComesBackAfterAMenu) {
  Emulation e(GetParam());
  ASSERT_TRUE(e.loaded);
  e.Command(core::ScreenOp::TerminalScreen);
  e.Feed("online text\r\nsecond line");
  if (GetParam() == std::string("ANSI")) e.Feed("\x1b[1;31m");
  const std::string before = e.screen().RowText(1);
  e.Command(core::ScreenOp::MenuScreen);
  e.Command(core::ScreenOp::Clear);
  e.Feed("MAIN MENU\r\nEnter option: ");
  EXPECT_EQ(e.screen().RowText(0), "MAIN MENU");
  e.Command(core::ScreenOp::TerminalScreen);
  e.Feed("!");
  EXPECT_EQ(e.screen().RowText(0), "online text");
  EXPECT_EQ(e.screen().RowText(1), before + "!");
  if (GetParam() == std::string("ANSI")) {
    EXPECT_EQ(e.screen().Attribute(1, 11), 0x0C);
  }
  // And again after a second visit.
  e.Command(core::ScreenOp::MenuScreen);
  e.Feed("menu");
  e.Command(core::ScreenOp::TerminalScreen);
  EXPECT_EQ(e.screen().RowText(1), before + "!");
}

TEST(AnsiModule, ReportsTheCursorItsStatusAndItsAttributesAsAnswersForTheLine) {
  Emulation e("ANSI");
  ASSERT_TRUE(e.loaded);
  core::EmulationModule& module = *e.rig.app().module;
  const auto answers = [&] {
    std::string out;
    while (const auto b = module.TakeAnswer()) out.push_back(static_cast<char>(*b));
    return out;
  };
  EXPECT_EQ(answers(), "");
  e.Feed("\x1b[5;17H\x1b[6n\x1b[5n\x1b[?6n\x1b[25;80H\x1b[6n");
  EXPECT_EQ(answers(), "\x1b[5;17R\x1b[0n\x1b[25;80R");
  // Device attributes: asked plainly or with 0; the secondary request and
  // another parameter are not answered.
  e.Feed("\x1b[c\x1b[0c\x1b[>c\x1b[1c");
  EXPECT_EQ(answers(), "\x1b[?1;0c\x1b[?1;0c");
  EXPECT_EQ(e.screen().RowText(24).find('c'), std::string::npos) << "nothing of it is drawn";
}

INSTANTIATE_TEST_SUITE_P(Modules, EveryModule, testing::Values("ADM3A", "VT52", "ANSI"),
                         [](const auto& info) { return std::string(info.param); });

TEST(Vt52Module, AddressesAreClampedAndReverseLineFeedScrolls) {
  Emulation e("VT52");
  ASSERT_TRUE(e.loaded);
  e.Feed("\x1bY\x7f\x7f*");  // row 95, column 95
  EXPECT_EQ(e.screen().Character(24, 79), '*');
  e.Feed("\x1bH" "top\x1bI" "new");
  EXPECT_EQ(e.screen().RowText(0), "   new");
  EXPECT_EQ(e.screen().RowText(1), "top");
}

TEST(AnsiModule, ColoursSavedCursorsAndWhatBulletinBoardsSend) {
  struct Check {
    const char* sequence;
    int row, column;
    char character;
    std::uint8_t attribute;
  };
  const Check checks[] = {
      {"\x1b[1;33;44mY", 0, 0, 'Y', 0x1E},
      {"\x1b[0;7mR", 0, 0, 'R', 0x70},
      {"\x1b[31;47;7mr", 0, 0, 'r', 0x47},
      {"\x1b[5;32mb\x1b[25;22;39;49mn", 0, 1, 'n', 0x07},
      {"\x1b[5;32mb", 0, 0, 'b', 0x82},
      {"\x1b[10;20H\x1b[s\x1b[1;1Hx\x1b[uS", 9, 19, 'S', 0x07},
      {"\x1b[10;20H\x1b" "7\x1b[Hx\x1b" "8S", 9, 19, 'S', 0x07},
      {"\x1b[5;5Hq\x1b[2Jz", 0, 0, 'z', 0x07},
      {"\x1b[44m\x1b[2J", 12, 40, ' ', 0x17},  // erased in the current colours
      {"\x1b[?25l\x1b[?7hok", 0, 0, 'o', 0x07},
      {"\x1b[3;3H\x1b[2Ex", 4, 0, 'x', 0x07},
      {"\x1b[3;3H\x1b[30Gx", 2, 29, 'x', 0x07},
      {"\x1b[3;3H\x1b[12dx", 11, 2, 'x', 0x07},
      {"\x1b[1;1Habcdef\x1b[1;3H\x1b[1K", 0, 2, ' ', 0x07},
      {"\x1b[1;1Habcdef\x1b[1;3H\x1b[1K", 0, 3, 'd', 0x07},
      {"\x1b[999;999H#", 23, 79, '#', 0x07},  // then the line wrapped and scrolled
      {"\x1b[2;2HA\x1b[1;1\rBx", 2, 0, 'x', 0x07},  // CR acts inside; B ends it
      // Line drawing as terminfo's ansi does it: control codes as PC glyphs.
      {"\x1b[11m\x04\x10\r\n\x1b[10m\x04x", 0, 1, '\x10', 0x07},
      {"\x1b[11m\x04\x10\r\n\x1b[10m\x04x", 1, 0, 'x', 0x07},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE(c.sequence);
    Emulation e("ANSI");
    ASSERT_TRUE(e.loaded);
    e.Feed(c.sequence);
    EXPECT_EQ(e.screen().Character(c.row, c.column), c.character);
    EXPECT_EQ(e.screen().Attribute(c.row, c.column), c.attribute);
  }
}

}  // namespace
