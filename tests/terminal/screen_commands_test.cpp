// The program's screen commands and received text take separate ways: every
// byte from the line is a character on the screen (F0h is a PC glyph, or the
// lead byte of a four-byte UTF-8 character), and only the program clears or
// highlights. A module written before the screen-command entry still gets
// the commands as output codes F0h-F4h.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/console.h"
#include "terminal/emulation.h"
#include "terminal/online.h"
#include "tests/terminal/emulation_module_files.h"
#include "tests/terminal/terminal_rig.h"

namespace {

using emulation_test::Bytes;
using emulation_test::File;
using emulation_test::Ledata;
using emulation_test::Modend;
using emulation_test::Theadr;

// A rig with `module` in force: "" is the built-in console.
struct Console : terminal_test::OpenRig {
  explicit Console(const std::string& module, const std::string& file = {}) {
    if (module.empty()) return;
    rig.WriteFile(module + ".TIO", file.empty() ? emulation_test::BuiltModule(module) : file);
    std::memset(app().params.emulationName.data(), ' ', 8);
    std::memcpy(app().params.emulationName.data(), module.data(), module.size());
    loaded = terminal::LoadEmulationModule(app());
    rig.ClearScreen();
    rig.peer().ClearSent();
  }
  const platform::pc::TextScreen& screen() { return terminal::ModuleRunner(app())->screen(); }
  bool loaded = true;
};

constexpr const char* kOurModules[] = {"ADM3A", "VT52", "ANSI"};

// Received F0h-F4h, with text around them, online: shown as characters and
// captured as they came, with the built-in console and with each module.
TEST(ReceivedText, TheScreenCodesAreCharactersOnEveryConsole) {
  const std::string received = "A\xF0" "B\xF1\xF2\xF3\xF4" "C";
  for (const char* module : {"", "ADM3A", "VT52", "ANSI"}) {
    SCOPED_TRACE(module);
    Console c(module);
    ASSERT_TRUE(c.loaded);
    c.app().params.dataBitsCode = 1;
    core::PrintText(c.app(), "before");
    c.rig.peer().Send(received);
    c.rig.Run([&] { (void)terminal::OnlineLoop(c.app()); });
    if (std::string(module).empty()) {
      EXPECT_EQ(c.rig.screen(), "before" + received);
    } else {
      EXPECT_EQ(c.screen().RowText(0), "before" + received);
      EXPECT_EQ(c.screen().Attribute(0, 8), 0x07) << "F1h set no highlight";
    }
  }
}

// A four-byte UTF-8 character (U+1F600) from the line reaches the host
// terminal whole: its lead byte is F0h.
TEST(ReceivedText, AFourByteUtf8CharacterReachesTheTerminalWhole) {
  Console c("");
  c.app().params.dataBitsCode = 1;
  c.rig.peer().Send("x\xF0\x9F\x98\x80y");
  c.rig.Run([&] { (void)terminal::OnlineLoop(c.app()); });
  EXPECT_EQ(c.rig.screen(), "x\xF0\x9F\x98\x80y");
}

// 89h (a PC letter, or a UTF-8 continuation byte) is not a tab, even when
// tabs are expanded for the console.
TEST(ReceivedText, EightyNineHexIsNotATab) {
  for (const char* module : {"", "ANSI"}) {
    SCOPED_TRACE(module);
    Console c(module);
    c.app().params.dataBitsCode = 1;
    c.app().params.expandTabsConsole = 1;
    c.rig.peer().Send("a\x89" "b\tc");
    c.rig.Run([&] { (void)terminal::OnlineLoop(c.app()); });
    const std::string shown = "a\x89" "b     c";  // 89h takes one column
    EXPECT_EQ(std::string(module).empty() ? c.rig.screen() : c.screen().RowText(0), shown);
  }
}

TEST(ScreenCommands, ClearAndHighlightWithTheBuiltInConsole) {
  Console c("");
  core::PrintText(c.app(), "old{new}");
  core::ClearScreen(c.app());
  EXPECT_EQ(c.rig.screen(), "oldnew\x1b[2J\x1b[1;1H");
}

TEST(ScreenCommands, ClearAndHighlightWithEachOfOurModules) {
  for (const char* module : kOurModules) {
    SCOPED_TRACE(module);
    Console c(module);
    ASSERT_TRUE(c.loaded);
    core::PrintText(c.app(), "old text\r\n");
    core::ClearScreen(c.app());
    core::PrintText(c.app(), "{hi}lo");
    EXPECT_EQ(c.screen().RowText(0), "hilo");
    EXPECT_EQ(c.screen().RowText(1), "");
    EXPECT_EQ(c.screen().Attribute(0, 0), 0x70) << "ModuleArg2";
    EXPECT_EQ(c.screen().Attribute(0, 2), 0x07) << "ModuleArg1";
  }
}

// In remote mode the caller gets the text of a screen, and nothing of its
// clearing or highlighting; received text printed to it stays text.
TEST(ScreenCommands, NeverGoToTheCallerInRemoteMode) {
  Console c("");
  c.app().params.duplex = 1;
  c.app().params.dataBitsCode = 1;
  c.app().state.remoteMode = true;
  core::ClearScreen(c.app());
  core::PrintText(c.app(), "{menu}");
  core::PutChar(c.app(), 0xF0);
  c.rig.machine().FlushOutput();
  EXPECT_EQ(c.Sent(), "menu\xF0");
}

// Modules without the screen-command entry: a plain one, and one with only
// the online-keys and answer entries. Both draw what their output entry
// gets with the BIOS teletype, so the code they were given is on the screen.
const Bytes kPlainModule(emulation_test::kTeletypeModule.begin(), emulation_test::kTeletypeModule.end());
const Bytes kExtendedWithoutScreenEntry = [] {
  Bytes image = {
      0xC3, 0x90, 0x90,        // +0 initialise: RET
      0xE9, 0x2A, 0x00,        // +3 key status at 30h
      0xE9, 0x37, 0x00,        // +6 read key at 40h
      0xE9, 0x44, 0x00,        // +9 output at 50h
      'T', 'I', 'O', 'X',      // +12
      0xC3, 0x90, 0x90,        // +16 online keys: RET
      0x31, 0xC0, 0xC3,        // +19 answer: none (AX = 0)
  };
  // The teletype module's routines, from 10h on there, follow the entries.
  image.resize(0x30, 0);
  image.insert(image.end(), emulation_test::kTeletypeModule.begin() + 0x10, emulation_test::kTeletypeModule.end());
  return image;
}();

TEST(ScreenCommands, AModuleWithoutTheEntryGetsThemThroughItsOutputEntry) {
  for (const Bytes* image : {&kPlainModule, &kExtendedWithoutScreenEntry}) {
    SCOPED_TRACE(image == &kPlainModule ? "plain" : "extended");
    Console c("OLD", File({Theadr(), Ledata(0, *image), Modend()}));
    ASSERT_TRUE(c.loaded);
    core::PrintText(c.app(), "x");
    core::ClearScreen(c.app());
    core::HighlightOn(c.app());
    core::ScreenCommand(c.app(), core::ScreenOp::TerminalScreen);
    EXPECT_EQ(c.screen().RowText(0), "x\xF0\xF1\xF4");
  }
}

// The menus draw with the module's screen commands and online text comes
// back after them, whatever bytes the text holds.
TEST(ScreenCommands, TheOnlineScreenWithScreenCodesInItsTextComesBackAfterAMenu) {
  Console c("ANSI");
  ASSERT_TRUE(c.loaded);
  c.app().params.dataBitsCode = 1;
  core::ScreenCommand(c.app(), core::ScreenOp::TerminalScreen);
  c.rig.peer().Send("on\xF3line");
  c.rig.Run([&] { (void)terminal::OnlineLoop(c.app()); });
  core::ScreenCommand(c.app(), core::ScreenOp::MenuScreen);
  core::PrintText(c.app(), "MENU");
  EXPECT_EQ(c.screen().RowText(0), "MENU");
  core::ScreenCommand(c.app(), core::ScreenOp::TerminalScreen);
  EXPECT_EQ(c.screen().RowText(0), "on\xF3line");
}

}  // namespace
