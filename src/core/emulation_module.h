// core/emulation_module.h: the four entries every console module offers. All
// screen output and keyboard input of the program passes through them.
#pragma once

#include <cstdint>

namespace core {

// Output codes F0h-F4h are screen commands, not characters.
inline constexpr std::uint8_t kClearScreen = 0xF0;
inline constexpr std::uint8_t kHighlightOn = 0xF1;
inline constexpr std::uint8_t kHighlightOff = 0xF2;
inline constexpr std::uint8_t kMenuScreen = 0xF3;
inline constexpr std::uint8_t kTerminalScreen = 0xF4;

struct ModuleArguments {
  std::uint8_t arg1, arg2, arg3, arg4;
};

class EmulationModule {
 public:
  virtual ~EmulationModule() = default;
  virtual void Initialise(ModuleArguments args) = 0;  // entry +0
  [[nodiscard]] virtual std::uint8_t KeyStatus() = 0; // entry +3: non-zero when a key waits
  virtual std::uint8_t ReadKey() = 0;                 // entry +6: only after KeyStatus said so
  virtual void Output(std::uint8_t c) = 0;            // entry +9
};

}  // namespace core
