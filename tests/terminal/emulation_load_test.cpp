#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "core/console.h"
#include "terminal/emulation.h"
#include "tests/fakes/rig.h"
#include "tests/terminal/emulation_module_files.h"

namespace {

using emulation_test::Bytes;
using emulation_test::File;
using emulation_test::Fixupp;
using emulation_test::kTeletypeModule;
using emulation_test::Ledata;
using emulation_test::Modend;
using emulation_test::OutputModule;
using emulation_test::Record;
using emulation_test::Theadr;
using testing::HasSubstr;
using testing::Not;

constexpr std::string_view kLoadErrorText = "Emulation Module Load Error\r\n";

struct Loader {
  Loader() {
    rig.OpenPort();
    rig.ClearScreen();
  }
  core::App& app() { return rig.app(); }
  void Want(std::string_view name) {
    std::memset(app().params.emulationName.data(), ' ', 8);
    std::memcpy(app().params.emulationName.data(), name.data(), name.size());
  }
  bool Load(std::string_view name) {
    Want(name);
    return terminal::LoadEmulationModule(app());
  }
  std::string Loaded() const { return std::string(rig_app().state.loadedEmulationName.data(), 8); }
  const core::App& rig_app() const { return const_cast<fakes::Rig&>(rig).app(); }
  std::span<std::uint8_t> Area() { return terminal::ModuleRunner(app())->moduleArea(); }
  const platform::pc::TextScreen& Screen() { return terminal::ModuleRunner(app())->screen(); }
  fakes::Rig rig;
};

TEST(LoadEmulationModule, CopiesLedataAndAddsTheAreaStartAtEachFixup) {
  Loader l;
  l.rig.WriteFile("TEST.TIO", File({Theadr(), Record(0x88, {0x00, 0x9F}), Ledata(0, kTeletypeModule),
                                    Ledata(0x100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
                                    Ledata(0x200, {0, 0, 0, 0, 0, 0x34, 0x12, 0, 0}), Fixupp({5}), Modend()}));
  ASSERT_TRUE(l.Load("TEST"));
  const auto area = l.Area();
  EXPECT_EQ(area[0xFF], 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(area[0x100 + i], i + 1);
  EXPECT_EQ(area[0x10A], 0) << "exactly 100h-109h";
  EXPECT_EQ(area[0x205] | area[0x206] << 8, 0x1234 + platform::pc::kModuleAreaOffset);
  EXPECT_EQ(area[0x204], 0);
  EXPECT_EQ(area[0x207], 0);
  EXPECT_EQ(l.Loaded(), "TEST    ");
  EXPECT_EQ(l.app().module, l.app().loadedModule.get());
  EXPECT_EQ(l.rig.screen(), "") << "nothing printed";
  core::PrintText(l.app(), "ok");
  EXPECT_EQ(l.Screen().RowText(0), "ok") << "the console runs through the module now";
}

TEST(LoadEmulationModule, RefusesEveryBrokenFileWithTheLoadError) {
  const Bytes good = Ledata(0, kTeletypeModule);
  Bytes badChecksum = Ledata(0x100, {1, 2, 3});
  badChecksum.back() = static_cast<std::uint8_t>(badChecksum.back() + 1);
  Bytes long256(3 + 256, 0);
  long256[0] = tio::kComent;
  long256[2] = 1;  // length 256: high byte 1
  const Bytes cut = Ledata(0x100, {1, 2, 3, 4});
  struct Case {
    const char* what;
    std::string file;  // empty: no file at all
  };
  const Case cases[] = {
      {"no such file", ""},
      {"the last record followed by the end of the file, no 1Ah", File({Theadr(), good, Modend()}, false)},
      {"a checksum off by one", File({Theadr(), good, badChecksum, Modend()})},
      {"a record type outside the table", File({Theadr(), good, Record(0x8C, {1, 2}), Modend()})},
      {"a record of 256 bytes", File({Theadr(), good}, false) + std::string(long256.begin(), long256.end()) + "\x1a"},
      {"the end of the file inside a record", File({Theadr(), good}, false) + std::string(cut.begin(), cut.end() - 2)},
      {"an empty file", std::string()},
      {"data past the end of the area", File({good, Ledata(4500, Bytes(13, 0x90)), Modend()})},
      {"a fixup past the end of the area", File({good, Ledata(4510, {0, 0}), Fixupp({1}), Modend()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loader l;
    if (std::string_view(c.what) != "no such file") l.rig.WriteFile("BROKEN.TIO", c.file);
    const std::uint64_t before = l.rig.clock().Now();
    EXPECT_FALSE(l.Load("BROKEN"));
    EXPECT_EQ(l.rig.screen(), kLoadErrorText);
    EXPECT_GE(l.rig.clock().Now() - before, platform::Seconds(2).iterations) << "the message stays 2 s";
    EXPECT_EQ(l.Loaded(), "        ");
    EXPECT_EQ(l.app().module, l.app().builtInModule.get());
  }
}

TEST(LoadEmulationModule, TheModuleInMemoryIsNotReadAgain) {
  Loader l;
  l.rig.WriteFile("TEST.TIO", OutputModule({0xB4, 0x0E, 0xCD, 0x10, 0xC3}));
  ASSERT_TRUE(l.Load("TEST"));
  std::filesystem::remove(l.rig.DriveDir() / "TEST.TIO");
  l.app().state.triggersShown = true;
  EXPECT_TRUE(l.Load("TEST"));
  EXPECT_TRUE(l.app().state.triggersShown) << "nothing happened";
  EXPECT_EQ(l.rig.screen(), "");
}

TEST(LoadEmulationModule, ClearsTriggersShownAndInitialisesWithTheInstallArguments) {
  Loader l;
  l.app().install.moduleArg1 = 0x1E;
  l.app().install.moduleArg2 = 0x4F;
  l.app().install.moduleArg3 = 0x01;
  l.app().install.moduleArg4 = 0x02;
  // Initialise keeps AX and BX at area offsets 300h and 302h.
  const auto at = [](std::uint16_t o) { return static_cast<std::uint8_t>((platform::pc::kModuleAreaOffset + o) & 0xFF); };
  const auto hi = [](std::uint16_t o) { return static_cast<std::uint8_t>((platform::pc::kModuleAreaOffset + o) >> 8); };
  Bytes image = {0xE9, 0x0D, 0x00, 0xC3, 0x90, 0x90, 0xC3, 0x90, 0x90, 0xC3, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
                 0x2E, 0xA3, at(0x300), hi(0x300), 0x2E, 0x89, 0x1E, at(0x302), hi(0x302), 0xC3};
  l.rig.WriteFile("ARGS.TIO", File({Ledata(0, image)}));
  l.app().state.triggersShown = true;
  ASSERT_TRUE(l.Load("ARGS"));
  EXPECT_FALSE(l.app().state.triggersShown);
  const auto area = l.Area();
  EXPECT_EQ(area[0x301], 0x1E);  // AH
  EXPECT_EQ(area[0x300], 0x4F);  // AL
  EXPECT_EQ(area[0x303], 0x01);  // BH
  EXPECT_EQ(area[0x302], 0x02);  // BL
}

TEST(LoadEmulationModule, AFailedLoadLeavesTheModuleInForceWorking) {
  Loader l;
  l.rig.WriteFile("GOOD.TIO", File({Ledata(0, kTeletypeModule)}));
  ASSERT_TRUE(l.Load("GOOD"));
  // The first record overwrites the entries, then the file goes wrong.
  l.rig.WriteFile("HALF.TIO", File({Ledata(0, Bytes(20, 0xCC)), Record(0x8C, {0})}));
  // This one loads but its initialise never ends.
  l.rig.WriteFile("LOOP.TIO", File({Ledata(0, {0xEB, 0xFE, 0x90, 0xC3, 0x90, 0x90, 0xC3, 0x90, 0x90, 0xC3})}));
  for (const char* name : {"HALF", "LOOP"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(l.Load(name));
    EXPECT_EQ(l.Loaded(), "GOOD    ");
    EXPECT_EQ(l.app().module, l.app().loadedModule.get());
  }
  EXPECT_THAT(l.Screen().RowText(1), HasSubstr("Emulation Module Load Error")) << "printed through GOOD";
  core::PrintText(l.app(), "\r\nstill here");
  EXPECT_THAT(l.Screen().RowText(3), HasSubstr("still here"));
}

TEST(LoadEmulationModule, AModuleThatBreaksTheRulesIsUnloaded) {
  struct Case {
    const char* what;
    Bytes output;
  };
  const Case cases[] = {
      {"an endless loop", {0xEB, 0xFE}},
      {"a DOS file call", {0xB4, 0x3C, 0xCD, 0x21, 0xC3}},
      {"an out to a port", {0xE6, 0x20, 0xC3}},
      {"a jump outside the area", {0xBB, 0x00, 0x00, 0xFF, 0xE3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loader l;
    l.rig.WriteFile("EVIL.TIO", OutputModule(c.output));
    ASSERT_TRUE(l.Load("EVIL"));
    core::PutChar(l.app(), 'x');
    EXPECT_EQ(l.app().module, l.app().builtInModule.get()) << "the built-in module is back";
    EXPECT_EQ(l.rig.screen(), std::string(kLoadErrorText) + "x") << "and shows what was asked";
    EXPECT_EQ(l.Loaded(), "        ");
    EXPECT_EQ(std::string(l.app().params.emulationName.data(), 8), "        ") << "the menu says DEFAULT";
    EXPECT_TRUE(l.rig.peer().sent().empty());
    core::PrintText(l.app(), "ok");
    EXPECT_THAT(l.rig.screen(), testing::EndsWith("xok"));
  }
}

TEST(LoadEmulationModule, AKeyReadByAModuleThatBreaksTheRulesComesFromTheBuiltInModule) {
  Loader l;
  // Key status says yes; read key runs away.
  Bytes image(emulation_test::kTeletypeModule.begin(), emulation_test::kTeletypeModule.begin() + 0x20);
  image.insert(image.end(), {0xEB, 0xFE});
  l.rig.WriteFile("EVIL.TIO", File({Ledata(0, image)}));
  ASSERT_TRUE(l.Load("EVIL"));
  l.rig.Keys("ab");
  EXPECT_EQ(core::GetKey(l.app()), 'b') << "the module took 'a', then broke";
  EXPECT_EQ(l.app().module, l.app().builtInModule.get());
  EXPECT_EQ(l.app().module->KeyStatus(), 0) << "and nothing is left over";
}

TEST(ChooseEmulation, ATypedExtensionIsIgnored) {
  Loader l;
  l.rig.WriteFile("VT52.TIO", emulation_test::BuiltModule("VT52"));
  l.rig.Keys("vt52.abc\r");
  EXPECT_EQ(terminal::ChooseEmulation(l.app()), terminal::ChooseResult::Loaded);
  EXPECT_EQ(std::string(l.app().params.emulationName.data(), 8), "VT52    ");
  EXPECT_EQ(l.Loaded(), "VT52    ");
  EXPECT_THAT(l.rig.screen(), HasSubstr("Current Terminal Emulations: \r\n\r\n"));
  EXPECT_THAT(l.rig.screen(), HasSubstr("\r\nEnter Filename: "));
}

TEST(ChooseEmulation, AFailureShowsTheModuleInMemoryAgain) {
  Loader l;
  l.rig.WriteFile("GOOD.TIO", File({Ledata(0, kTeletypeModule)}));
  ASSERT_TRUE(l.Load("GOOD"));
  l.rig.Keys("nosuch\r");
  EXPECT_EQ(terminal::ChooseEmulation(l.app()), terminal::ChooseResult::Failed);
  EXPECT_EQ(std::string(l.app().params.emulationName.data(), 8), "GOOD    ");

  l.rig.Keys("\r");
  EXPECT_EQ(terminal::ChooseEmulation(l.app()), terminal::ChooseResult::NothingDone);
  EXPECT_EQ(l.Loaded(), "GOOD    ");
}

TEST(ChooseEmulation, DefaultGoesBackToTheBuiltInConsole) {
  Loader l;
  l.rig.WriteFile("GOOD.TIO", File({Ledata(0, kTeletypeModule)}));
  ASSERT_TRUE(l.Load("GOOD"));
  ASSERT_NE(l.app().module, l.app().builtInModule.get());
  l.rig.Keys("default\r");
  EXPECT_EQ(terminal::ChooseEmulation(l.app()), terminal::ChooseResult::Loaded);
  EXPECT_EQ(l.app().module, l.app().builtInModule.get());
  EXPECT_EQ(std::string(l.app().params.emulationName.data(), 8), "        ") << "the main menu shows DEFAULT";
  EXPECT_EQ(l.Loaded(), "        ");
}

TEST(ChooseEmulation, ListsTheModulesWithTheSystemCommandLine) {
  Loader l;
  std::string ran;
  l.app().hooks.runSystemCommand = [&](std::string_view line) { ran = std::string(line); };
  l.rig.Keys("\r");
  (void)terminal::ChooseEmulation(l.app());
  EXPECT_EQ(ran, "DIRW *.TIO");
  EXPECT_THAT(l.rig.screen(), HasSubstr("DEFAULT        (the built-in console)\r\n")) << "the way back is offered";
}

}  // namespace

// A module passes on the keys of the keyboard and makes none up: one that
// "types" by itself (here an X whenever asked) has broken the rules.
TEST(LoadedModule, PassesOnOnlyTheKeysTheKeyboardGave) {
  Loader l;
  Bytes typer(kTeletypeModule.begin(), kTeletypeModule.end());
  const Bytes alwaysAKey = {0xB0, 0xFF, 0xC3};  // mov al, FFh; ret
  const Bytes anX = {0xB0, 'X', 0xC3};          // mov al, 'X'; ret
  std::copy(alwaysAKey.begin(), alwaysAKey.end(), typer.begin() + 0x10);
  std::copy(anX.begin(), anX.end(), typer.begin() + 0x20);
  l.rig.WriteFile("TYPER.TIO", File({Theadr(), Ledata(0, typer), Modend()}));
  l.rig.WriteFile("PLAIN.TIO", File({Theadr(), Ledata(0, kTeletypeModule), Modend()}));

  ASSERT_TRUE(l.Load("PLAIN"));
  l.rig.Keys("a");
  ASSERT_NE(l.app().module->KeyStatus(), 0);
  EXPECT_EQ(l.app().module->ReadKey(), 'a');
  EXPECT_EQ(l.app().module->KeyStatus(), 0);

  ASSERT_TRUE(l.Load("TYPER"));
  l.rig.ClearScreen();
  EXPECT_EQ(l.app().module->KeyStatus(), 0) << "no key at the keyboard, none reported";
  l.rig.Keys("a");
  ASSERT_NE(l.app().module->KeyStatus(), 0);
  std::uint8_t key = 0;
  l.rig.Run([&] { key = l.app().module->ReadKey(); });  // the load error's pause
  EXPECT_EQ(key, 'a') << "the made-up X is not passed on";
  EXPECT_EQ(l.rig.screen(), kLoadErrorText);
  EXPECT_EQ(l.app().module, l.app().builtInModule.get());
}
