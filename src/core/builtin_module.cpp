// The built-in console module: in force until a module is loaded.
#include <string>
#include <string_view>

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
constexpr std::uint8_t kOnlinePage = 0;
constexpr std::uint8_t kMenuPage = 1;

// What an xterm sends for the extended keys a remote program knows, by PC
// scan code: plain, with Ctrl, with Alt.
struct KeySequences {
  std::uint8_t plain, control, alt;
  std::string_view sequence;  // plain; the modified ones put ";5" or ";3" in
};
constexpr KeySequences kKeySequences[] = {
    {0x48, 0x8D, 0x98, "\x1b[A"},   {0x50, 0x91, 0xA0, "\x1b[B"},   {0x4D, 0x74, 0x9D, "\x1b[C"},
    {0x4B, 0x73, 0x9B, "\x1b[D"},   {0x47, 0x77, 0x97, "\x1b[H"},   {0x4F, 0x75, 0x9F, "\x1b[F"},
    {0x52, 0x92, 0xA2, "\x1b[2~"},  {0x53, 0x93, 0xA3, "\x1b[3~"},  {0x49, 0x84, 0x99, "\x1b[5~"},
    {0x51, 0x76, 0xA1, "\x1b[6~"},  {0x0F, 0x00, 0x00, "\x1b[Z"},   {0x3B, 0x5E, 0x68, "\x1bOP"},
    {0x3C, 0x5F, 0x69, "\x1bOQ"},   {0x3D, 0x60, 0x6A, "\x1bOR"},   {0x3E, 0x61, 0x6B, "\x1bOS"},
    {0x3F, 0x62, 0x6C, "\x1b[15~"}, {0x40, 0x63, 0x6D, "\x1b[17~"}, {0x41, 0x64, 0x6E, "\x1b[18~"},
    {0x42, 0x65, 0x6F, "\x1b[19~"}, {0x43, 0x66, 0x70, "\x1b[20~"}, {0x44, 0x67, 0x71, "\x1b[21~"},
    {0x85, 0x89, 0x8B, "\x1b[23~"}, {0x86, 0x8A, 0x8C, "\x1b[24~"},
};

// The letter or digit an Alt scan code belongs to, 0 when none.
char AltKeyCharacter(std::uint8_t scan) {
  constexpr std::string_view kTopRow = "qwertyuiop";    // 10h-19h
  constexpr std::string_view kHomeRow = "asdfghjkl";    // 1Eh-26h
  constexpr std::string_view kBottomRow = "zxcvbnm";    // 2Ch-32h
  constexpr std::string_view kDigits = "1234567890-=";  // 78h-83h
  if (scan >= 0x10 && scan < 0x10 + kTopRow.size()) return kTopRow[scan - 0x10];
  if (scan >= 0x1E && scan < 0x1E + kHomeRow.size()) return kHomeRow[scan - 0x1E];
  if (scan >= 0x2C && scan < 0x2C + kBottomRow.size()) return kBottomRow[scan - 0x2C];
  if (scan >= 0x78 && scan < 0x78 + kDigits.size()) return kDigits[scan - 0x78];
  return 0;
}

}  // namespace

bool BuiltInConsoleModule::OnlineSequence(std::uint8_t scan) {
  std::string bytes;
  if (const char c = AltKeyCharacter(scan); c != 0) {
    bytes = {'\x1b', c};
  } else {
    for (const KeySequences& k : kKeySequences) {
      if (scan != k.plain && (k.control == 0 || (scan != k.control && scan != k.alt))) continue;
      bytes = k.sequence;
      if (scan != k.plain) {
        // xterm's modifier parameter: ESC [ 1 ; 5 A, ESC [ 5 ; 5 ~, ESC [ 1 ; 5 P.
        const std::string_view modifier = scan == k.control ? ";5" : ";3";
        if (bytes.back() == '~') {
          bytes.insert(bytes.size() - 1, modifier);
        } else {
          bytes = "\x1b[1" + std::string(modifier) + bytes.back();
        }
      }
      break;
    }
  }
  if (bytes.empty()) return false;
  for (const char c : bytes) {
    ring_[writeIndex_] = static_cast<std::uint8_t>(c);
    typed_[writeIndex_] = false;
    writeIndex_ = static_cast<std::uint16_t>((writeIndex_ + 1) & 0xFF);
  }
  return true;
}

void BuiltInConsoleModule::Initialise(ModuleArguments) {
  writeIndex_ = 0;
  readIndex_ = 0;
  lastTyped_ = false;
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
    } else if (online_ && OnlineSequence(*scan)) {
      return 0xFF;
    } else {
      return 0;  // every other extended key is dropped
    }
  }
  ring_[writeIndex_] = code;
  typed_[writeIndex_] = *c != 0;
  writeIndex_ = static_cast<std::uint16_t>((writeIndex_ + 1) & 0xFF);
  return 0xFF;
}

std::uint8_t BuiltInConsoleModule::ReadKey() {
  const std::uint8_t code = ring_[readIndex_];
  lastTyped_ = typed_[readIndex_];
  readIndex_ = static_cast<std::uint16_t>((readIndex_ + 1) & 0xFF);
  return code;
}

std::optional<std::uint8_t> BuiltInConsoleModule::TakeAnswer() {
  if (!online_) return std::nullopt;
  return dos_.machine().terminal().TakeAnswer();
}

void BuiltInConsoleModule::Clear() {
  video_.ScrollUp(0, kBlankAttribute, platform::pc::Window{0, 0, 24, 79});
  video_.SetCursor(0, {0, 0});
}

void BuiltInConsoleModule::Output(std::uint8_t c) { dos_.DirectConsoleOutput(c); }

void BuiltInConsoleModule::ScreenCommand(ScreenOp op) {
  // The menus have a screen of their own, so that going back online shows
  // the session as it was, with the host terminal's scrollback.
  switch (op) {
    case ScreenOp::MenuScreen:
      video_.SelectPage(kMenuPage);
      Clear();
      return;
    case ScreenOp::TerminalScreen:
      video_.SelectPage(kOnlinePage);
      return;
    case ScreenOp::Clear:
      Clear();
      return;
    case ScreenOp::HighlightOn:
    case ScreenOp::HighlightOff:
      return;
  }
}

}  // namespace core
