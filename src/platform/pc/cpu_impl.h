// platform/pc/cpu_impl.h: the inside of the module runner, shared by the
// runner (cpu.cpp) and the BIOS and DOS services it offers (cpu_services.cpp).
#pragma once

#include <x86emu.h>

#include <cstdint>
#include <exception>
#include <optional>

#include "platform/pc/cpu.h"
#include "platform/pc/zeroed_memory.h"

namespace platform::pc {

inline constexpr std::uint32_t kMemoryBytes = 1U << 20;

struct ModuleCpu::Impl {
  explicit Impl(Machine& machine);
  ~Impl();

  // Stops the module at once for `why`.
  void Refuse(ModuleFault why);
  // An interrupt the module asked for; false when it is refused.
  void Interrupt(std::uint8_t number);
  void VideoService();
  void KeyboardService();
  void DosService();

  // The keyboard as the BIOS holds it: a key is a scan code and a character.
  [[nodiscard]] std::optional<std::uint16_t> PeekKey();
  [[nodiscard]] std::uint16_t WaitKey();   // takes it
  // DOS console input: a character, or 00h and then the scan code.
  [[nodiscard]] std::optional<std::uint8_t> DosKey();
  [[nodiscard]] std::uint8_t DosWaitKey();

  void Render();
  void SetZeroFlag(bool on);

  Machine& machine;
  ZeroedMemory memory;
  TextScreen screen;
  io::ScreenSink& display;  // the machine's: where the text screen is shown
  x86emu_t* emu = nullptr;
  std::uint32_t codeStart = 0;   // the linear range that may run: the return stub and the area
  std::uint32_t codeEnd = 0;
  ModuleFault fault = ModuleFault::None;
  std::exception_ptr raised;     // thrown by the virtual PC inside a service
  std::optional<std::uint16_t> heldKey;      // read from the terminal, not taken yet
  std::optional<std::uint8_t> dosScanCode;   // the second half of an extended key
  std::uint64_t keysTaken = 0;               // keys the module has taken from the keyboard
  std::uint16_t lastKeyTaken = 0;
  bool shown = false;
  bool running = false;
  std::optional<std::uint64_t> drawingSince;  // the first look at the clock since the last frame
  unsigned continuesSeen = 0;  // the terminal's continue count when last drawn
  unsigned callsSinceLook = 0;
};

}  // namespace platform::pc
