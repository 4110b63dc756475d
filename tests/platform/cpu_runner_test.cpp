#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/cpu_hand_module.h"

namespace {

using cputest::HandModule;
using cputest::High;
using cputest::Low;
using cputest::Pc;
using platform::pc::ModuleCall;
using platform::pc::ModuleEntry;
using platform::pc::ModuleFault;

TEST(ModuleCpu, EntriesGetTheirRegistersAndAnswerInAl) {
  Pc pc;
  HandModule module;
  // Initialise keeps AX and BX at area offsets F00h and F02h.
  module.Entry(ModuleEntry::Initialise, {0x2E, 0xA3, Low(0xF00), High(0xF00),          // mov [cs:F00h], ax
                                         0x2E, 0x89, 0x1E, Low(0xF02), High(0xF02),    // mov [cs:F02h], bx
                                         0xC3});
  module.Entry(ModuleEntry::KeyStatus, {0xB0, 0x5A, 0xC3});                             // mov al, 5Ah
  module.Entry(ModuleEntry::ReadKey, {0x2E, 0xA0, Low(0xF04), High(0xF04), 0xC3});      // mov al, [cs:F04h]
  module.Entry(ModuleEntry::Output, {0x2E, 0xA2, Low(0xF04), High(0xF04), 0xC3});       // mov [cs:F04h], al
  pc.cpu.InstallImage(module.image());

  EXPECT_EQ(pc.cpu.Call(ModuleEntry::Initialise, 0x0770, 0x1234).fault, ModuleFault::None);
  const auto area = pc.cpu.moduleArea();
  EXPECT_EQ(area[0xF00], 0x70);  // AL = ModuleArg2
  EXPECT_EQ(area[0xF01], 0x07);  // AH = ModuleArg1
  EXPECT_EQ(area[0xF02], 0x34);  // BL = ModuleArg4
  EXPECT_EQ(area[0xF03], 0x12);  // BH = ModuleArg3

  EXPECT_EQ(pc.cpu.Call(ModuleEntry::KeyStatus, 0).al, 0x5A);
  EXPECT_EQ(pc.cpu.Call(ModuleEntry::Output, 'Q').fault, ModuleFault::None);
  EXPECT_EQ(pc.cpu.Call(ModuleEntry::ReadKey, 0).al, 'Q');
}

TEST(ModuleCpu, StopsWhatBreaksTheRulesAndStaysUsable) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> code;
    ModuleFault fault;
  };
  const Case cases[] = {
      {"an endless loop", {0xEB, 0xFE}, ModuleFault::InstructionBudget},
      {"a DOS file call (open)", {0xB4, 0x3D, 0xCD, 0x21, 0xC3}, ModuleFault::DosFunction},
      {"a DOS end of program", {0xB8, 0x00, 0x4C, 0xCD, 0x21, 0xC3}, ModuleFault::DosFunction},
      {"an out to a port", {0xB0, 0x00, 0xE6, 0x21, 0xC3}, ModuleFault::PortAccess},
      {"an in from the UART", {0xBA, 0xF8, 0x03, 0xEC, 0xC3}, ModuleFault::PortAccess},
      {"a jump outside the area", {0xBB, 0x00, 0x10, 0xFF, 0xE3}, ModuleFault::CodeOutsideArea},
      {"a far jump to the BIOS", {0xEA, 0x00, 0x00, 0x00, 0xF0}, ModuleFault::CodeOutsideArea},
      {"a disk interrupt", {0xCD, 0x13, 0xC3}, ModuleFault::Interrupt},
      {"a divide error", {0x31, 0xC9, 0xF7, 0xF1, 0xC3}, ModuleFault::Interrupt},
      {"a jump past the end of the area", {0xE9, 0x9B, 0x10}, ModuleFault::CodeOutsideArea},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc pc;
    HandModule module;
    module.Entry(ModuleEntry::Output, c.code);
    module.Entry(ModuleEntry::KeyStatus, {0xB0, 0x01, 0xC3});
    pc.cpu.InstallImage(module.image());
    EXPECT_EQ(pc.cpu.Call(ModuleEntry::Output, 'x').fault, c.fault);
    // The same code right at the first entry, which follows the return stub.
    std::array<std::uint8_t, platform::pc::kModuleAreaSize> first = module.image();
    std::copy(c.code.begin(), c.code.end(), first.begin());
    pc.cpu.InstallImage(first);
    EXPECT_EQ(pc.cpu.Call(ModuleEntry::Initialise, 0).fault, c.fault);
    pc.cpu.InstallImage(module.image());
    EXPECT_TRUE(pc.line.sent().empty());
    EXPECT_EQ(pc.machine.picMask(), 0xB8) << "no port was reached";
    const ModuleCall after = pc.cpu.Call(ModuleEntry::KeyStatus, 0);
    EXPECT_EQ(after.fault, ModuleFault::None);
    EXPECT_EQ(after.al, 1);
  }
}

TEST(ModuleCpu, VideoAndDosConsoleReachTheTextScreen) {
  Pc pc;
  HandModule module;
  // Output: teletype AL, then DOS 02h with DL = AL + 1.
  module.Entry(ModuleEntry::Output, {0x50, 0xB4, 0x0E, 0xCD, 0x10, 0x58,  // push ax; mov ah,0Eh; int 10h; pop ax
                                     0x88, 0xC2, 0xFE, 0xC2,              // mov dl, al; inc dl
                                     0xB4, 0x02, 0xCD, 0x21, 0xC3});      // mov ah, 2; int 21h
  // Initialise: write "Z" in attribute 1Eh three times at row 2, column 78.
  module.Entry(ModuleEntry::Initialise, {0xB4, 0x02, 0xB7, 0x00, 0xBA, 0x4E, 0x02, 0xCD, 0x10,  // set cursor 2,78
                                         0xB8, 0x5A, 0x09, 0xB3, 0x1E, 0xB9, 0x03, 0x00, 0xCD, 0x10, 0xC3});
  pc.cpu.InstallImage(module.image());
  ASSERT_EQ(pc.cpu.Call(ModuleEntry::Initialise, 0).fault, ModuleFault::None);
  ASSERT_EQ(pc.cpu.Call(ModuleEntry::Output, 'A').fault, ModuleFault::None);
  const platform::pc::TextScreen& screen = pc.cpu.screen();
  EXPECT_EQ(screen.RowText(2), std::string(78, ' ') + "AB");
  EXPECT_EQ(screen.Attribute(2, 79), 0x1E);
  EXPECT_EQ(screen.RowText(3), "Z") << "a character and attribute run goes on across lines";
  EXPECT_EQ(screen.cursor().row, 3) << "the teletype wrapped";
  EXPECT_EQ(screen.cursor().column, 0);
}

TEST(ModuleCpu, KeyboardGivesCharactersAndScanCodes) {
  Pc pc;
  HandModule module;
  // Key status: int 16h 01h, keeping AX at F00h; AL = 1 when a key waits.
  module.Entry(ModuleEntry::KeyStatus, {0xB4, 0x01, 0xCD, 0x16, 0x2E, 0xA3, Low(0xF00), High(0xF00),
                                        0xB0, 0x00, 0x74, 0x02, 0xB0, 0x01, 0xC3});
  // Read key: int 16h 00h, keeping AX at F02h.
  module.Entry(ModuleEntry::ReadKey, {0xB4, 0x00, 0xCD, 0x16, 0x2E, 0xA3, Low(0xF02), High(0xF02), 0xC3});
  pc.cpu.InstallImage(module.image());
  const auto word = [&](std::uint16_t at) { return pc.cpu.moduleArea()[at] | pc.cpu.moduleArea()[at + 1] << 8; };

  EXPECT_EQ(pc.cpu.Call(ModuleEntry::KeyStatus, 0).al, 0);
  pc.terminal.Type("a");
  pc.terminal.TypeExtended(0x54);  // Shift-F1
  EXPECT_EQ(pc.cpu.Call(ModuleEntry::KeyStatus, 0).al, 1);
  EXPECT_EQ(pc.cpu.Call(ModuleEntry::KeyStatus, 0).al, 1) << "looking does not take the key";
  EXPECT_EQ(word(0xF00), 'a');
  (void)pc.cpu.Call(ModuleEntry::ReadKey, 0);
  EXPECT_EQ(word(0xF02), 'a');
  (void)pc.cpu.Call(ModuleEntry::ReadKey, 0);
  EXPECT_EQ(word(0xF02), 0x5400) << "an extended key: scan code in AH, 0 in AL";
}

TEST(ModuleCpu, TheEndOfTheProgramPassesThroughAWaitingModule) {
  Pc pc;
  HandModule module;
  module.Entry(ModuleEntry::ReadKey, {0xB4, 0x00, 0xCD, 0x16, 0xC3});  // waits for a key that never comes
  module.Entry(ModuleEntry::KeyStatus, {0xB0, 0x07, 0xC3});
  pc.cpu.InstallImage(module.image());
  EXPECT_THROW((void)pc.cpu.Call(ModuleEntry::ReadKey, 0), fakes::ScriptEnded);
  EXPECT_EQ(pc.cpu.Call(ModuleEntry::KeyStatus, 0).al, 7);
}

TEST(ModuleCpu, ShownScreenGoesOutWhenTheProgramWaits) {
  Pc pc;
  HandModule module;
  module.Entry(ModuleEntry::Output, {0xB4, 0x0E, 0xCD, 0x10, 0xC3});
  pc.cpu.InstallImage(module.image());
  pc.cpu.ShowScreen(true);
  for (const char c : std::string("Hello")) (void)pc.cpu.Call(ModuleEntry::Output, static_cast<std::uint8_t>(c));
  EXPECT_EQ(pc.terminal.output(), "") << "no frame while the text comes faster than the frame interval";
  pc.machine.FlushOutput();
  EXPECT_THAT(pc.terminal.output(), testing::HasSubstr("Hello"));
  pc.terminal.ClearOutput();
  pc.machine.FlushOutput();
  EXPECT_EQ(pc.terminal.output(), "") << "nothing changed, nothing sent";
  pc.terminal.Continue();
  pc.machine.FlushOutput();
  EXPECT_THAT(pc.terminal.output(), testing::HasSubstr("Hello")) << "after a stop the whole screen is drawn again";
  pc.terminal.ClearOutput();

  pc.cpu.ShowScreen(false);
  (void)pc.cpu.Call(ModuleEntry::Output, '!');
  pc.machine.FlushOutput();
  EXPECT_EQ(pc.terminal.output(), "");
}

}  // namespace
