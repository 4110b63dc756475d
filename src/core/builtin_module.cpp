// The built-in console module: in force until a module is loaded.
#include "core/console.h"

namespace core {
namespace {

constexpr std::uint8_t kShiftF1Scan = 0x54;
constexpr std::uint8_t kShiftF10Scan = 0x5D;
constexpr std::uint8_t kAltF1Scan = 0x68;
constexpr std::uint8_t kAltF10Scan = 0x71;
constexpr std::uint8_t kShiftFunctionBase = 0xE0;
constexpr std::uint8_t kAltFunctionBase = 0xF0;
constexpr std::uint8_t kBlankAttribute = 0x07;

}  // namespace

void BuiltInConsoleModule::Initialise(ModuleArguments) {
  writeIndex_ = 0;
  readIndex_ = 0;
}

std::uint8_t BuiltInConsoleModule::KeyStatus() {
  if (writeIndex_ != readIndex_) return 0xFF;
  const std::optional<std::uint8_t> c = dos_.DirectConsoleInput();
  if (!c) return 0;
  std::uint8_t code = *c;
  if (code == 0) {
    // The first half of an extended key: the scan code follows.
    const std::optional<std::uint8_t> scan = dos_.DirectConsoleInput();
    if (!scan) return 0;
    if (*scan >= kShiftF1Scan && *scan <= kShiftF10Scan) {
      code = static_cast<std::uint8_t>(kShiftFunctionBase + (*scan - kShiftF1Scan));
    } else if (*scan >= kAltF1Scan && *scan <= kAltF10Scan) {
      code = static_cast<std::uint8_t>(kAltFunctionBase + (*scan - kAltF1Scan));
    } else {
      return 0;  // every other extended key is dropped
    }
  }
  ring_[writeIndex_] = code;
  writeIndex_ = static_cast<std::uint16_t>((writeIndex_ + 1) & 0xFF);
  return 0xFF;
}

std::uint8_t BuiltInConsoleModule::ReadKey() {
  const std::uint8_t code = ring_[readIndex_];
  readIndex_ = static_cast<std::uint16_t>((readIndex_ + 1) & 0xFF);
  return code;
}

void BuiltInConsoleModule::Clear() {
  video_.ScrollUp(0, kBlankAttribute, platform::pc::Window{0, 0, 24, 79});
  video_.SetCursor(0, {0, 0});
}

void BuiltInConsoleModule::Output(std::uint8_t c) {
  switch (c) {
    case kClearScreen:
    case kMenuScreen:
    case kTerminalScreen:
      Clear();
      return;
    case kHighlightOn:
    case kHighlightOff:
      return;
    default:
      // F5h-FFh are characters like any other here.
      dos_.DirectConsoleOutput(c);
  }
}

}  // namespace core
