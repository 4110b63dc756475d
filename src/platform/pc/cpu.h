// platform/pc/cpu.h: runs the 8086 code of a loaded emulation module.
//
// The module runs in a PC of its own (libx86emu, 1 MB of memory): its image
// sits in the module area of the code group, the 80x25 text screen at
// B800:0000 is where it draws, and the BIOS video (int 10h) and keyboard
// (int 16h) services and the console functions of DOS (int 21h) serve it.
// Everything else is refused: other interrupts, CPU exceptions, port I/O,
// every other DOS function, code outside the module area, and a call that
// runs longer than its instruction budget. A refused call stops at once and
// says why; the module is then not to be called again.
//
// While the screen is shown, the text screen is mirrored on the host
// terminal: at most one frame per kFrameInterval while the module is busy,
// and what is left whenever the program waits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/clock/clock.h"
#include "platform/pc/machine.h"
#include "platform/pc/text_screen.h"

namespace platform::pc {

// The program's two memory groups, as its start-up code lays them out.
inline constexpr std::uint16_t kCodeGroupSegment = 0x1000;
inline constexpr std::uint16_t kCodeGroupParagraphs = 0x0B45;
inline constexpr std::uint16_t kDataGroupSegment = kCodeGroupSegment + kCodeGroupParagraphs;
inline constexpr std::uint16_t kStackTop = 0x72A0;  // the end of the data group (072Ah paragraphs)

// The module area, by its offset in the code group.
inline constexpr std::uint16_t kModuleAreaOffset = 0x9000;
inline constexpr std::size_t kModuleAreaSize = 4512;

inline constexpr std::uint64_t kInstructionBudget = 1'000'000;  // per call
inline constexpr LoopCount kFrameInterval = Milliseconds(5);

enum class ModuleEntry : std::uint16_t {
  Initialise = 0,
  KeyStatus = 3,
  ReadKey = 6,
  Output = 9,
  // The extended entries, present when the image has kExtendedEntriesMark at
  // offset 12.
  OnlineKeys = 16,
  Answer = 19,
  // AL = the program's screen command (F0h-F4h), present when the extended
  // image also has kScreenCommandMark at offset 22. A module with it takes
  // every byte of the output entry as a character.
  ScreenCommand = 26,
};
inline constexpr std::size_t kExtendedEntriesOffset = 12;
inline constexpr std::string_view kExtendedEntriesMark = "TIOX";
inline constexpr std::size_t kScreenCommandMarkOffset = 22;
inline constexpr std::string_view kScreenCommandMark = "TIOS";

enum class ModuleFault : std::uint8_t {
  None,
  InstructionBudget,   // ran too long (an endless loop)
  Interrupt,           // an interrupt other than 10h, 16h, 21h, or a CPU exception
  PortAccess,          // IN or OUT
  DosFunction,         // an int 21h function other than the console ones
  CodeOutsideArea,     // executed outside the module area
};

struct ModuleCall {
  std::uint8_t al = 0;
  std::uint8_t ah = 0;
  ModuleFault fault = ModuleFault::None;
};

class ModuleCpu {
 public:
  explicit ModuleCpu(Machine& machine);
  ~ModuleCpu();
  ModuleCpu(const ModuleCpu&) = delete;
  ModuleCpu& operator=(const ModuleCpu&) = delete;

  // Puts a relocated module image into the module area.
  void InstallImage(std::span<const std::uint8_t, kModuleAreaSize> image);
  // The module area as it is now (the image with the module's variables).
  [[nodiscard]] std::span<std::uint8_t, kModuleAreaSize> moduleArea();

  // A near call of an entry with AX and BX as given; answers AL. Exceptions
  // that the virtual PC raises meanwhile (the end of the program) pass
  // through once the module has been stopped.
  [[nodiscard]] ModuleCall Call(ModuleEntry entry, std::uint16_t ax, std::uint16_t bx = 0);

  // Keys the module has taken from the keyboard (int 16h, DOS input) so far,
  // and whether one waits there: a module may only pass on keys it took.
  [[nodiscard]] std::uint64_t keysTaken() const;
  // The last key taken, as int 16h gives it: the scan code in the high
  // byte, the character in the low one (0 for an extended key).
  [[nodiscard]] std::uint16_t lastKeyTaken() const;
  [[nodiscard]] bool KeyWaiting();
  // The next key at the keyboard, as int 16h would give it, left there; and
  // taking it away, not as the module's. For the keys the program itself
  // looks at before any module sees them.
  [[nodiscard]] std::optional<std::uint16_t> PeekKey();
  void TakePeekedKey();

  // Mirrors the text screen on the host terminal, or stops doing so.
  void ShowScreen(bool on);
  // Sends what changed on the text screen now.
  void RenderNow();

  [[nodiscard]] TextScreen& screen();
  // The PC's memory, for tests.
  [[nodiscard]] std::span<std::uint8_t> memory();

  struct Impl;  // the runner's inside, for its own files only

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::pc
