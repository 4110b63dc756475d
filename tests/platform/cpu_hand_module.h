// tests/platform/cpu_hand_module.h: tiny modules assembled by hand for the
// runner's tests, and the virtual PC they run on.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/host/screen_renderer.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "tests/fakes/fake_terminal.h"
#include "tests/fakes/scripted_line.h"
#include "tests/fakes/virtual_clock.h"

namespace cputest {

using platform::pc::kModuleAreaOffset;
using platform::pc::kModuleAreaSize;
using platform::pc::ModuleEntry;

// A module image: each entry jumps to its own block of code (default: RET).
class HandModule {
 public:
  HandModule() {
    for (ModuleEntry e : {ModuleEntry::Initialise, ModuleEntry::KeyStatus, ModuleEntry::ReadKey, ModuleEntry::Output}) {
      Entry(e, {0xC3});
    }
  }
  HandModule& Entry(ModuleEntry entry, std::vector<std::uint8_t> code) {
    const auto at = static_cast<std::uint16_t>(entry);
    const std::uint16_t block = static_cast<std::uint16_t>(0x100 * (at / 3 + 1));
    image_[at] = 0xE9;  // JMP near
    const auto distance = static_cast<std::uint16_t>(block - (at + 3));
    image_[at + 1] = static_cast<std::uint8_t>(distance);
    image_[at + 2] = static_cast<std::uint8_t>(distance >> 8);
    for (std::size_t i = 0; i < code.size(); ++i) image_[block + i] = code[i];
    return *this;
  }
  [[nodiscard]] const std::array<std::uint8_t, kModuleAreaSize>& image() const { return image_; }

 private:
  std::array<std::uint8_t, kModuleAreaSize> image_{};
};

// The code-group offset of module-area byte `at`, as two bytes of an operand.
inline std::uint8_t Low(std::uint16_t at) { return static_cast<std::uint8_t>((kModuleAreaOffset + at) & 0xFF); }
inline std::uint8_t High(std::uint16_t at) { return static_cast<std::uint8_t>((kModuleAreaOffset + at) >> 8); }

struct Pc {
  Pc() : line(clock), display(terminal), machine(line, terminal, display, 0x3F8), cpu(machine) {
    machine.AttachClock(clock);
    clock.AttachTarget(machine);
    clock.SetKeysExhausted([this] { return !terminal.KeysLeft(); });
    clock.SetIdleLimit(platform::Seconds(1));
  }
  fakes::VirtualClock clock;
  fakes::FakeTerminal terminal;
  fakes::ScriptedLine line;
  platform::host::ScreenRenderer display;
  platform::pc::Machine machine;
  platform::pc::ModuleCpu cpu;
};

}  // namespace cputest
