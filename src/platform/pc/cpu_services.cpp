// The BIOS and DOS services a module may use: video (int 10h) on the text
// screen, the keyboard (int 16h) from the host terminal, and the DOS console
// functions (int 21h) on both.
#include <utility>

#include "platform/pc/cpu_impl.h"

namespace platform::pc {
namespace {

// An idle wait for a key sleeps this long at most between looks.
constexpr LoopCount kKeyWaitSlice = Milliseconds(50);
constexpr std::uint8_t kDollar = '$';
constexpr std::uint8_t kDosNoCharacter = 0xFF;  // function 06h: DL = FFh asks for input
constexpr std::uint16_t kCursorShape = 0x0607;  // the colour adapter's underline cursor
constexpr std::uint8_t kTextMode = 0x03;

std::uint32_t Linear(std::uint16_t segment, std::uint16_t offset) {
  return (static_cast<std::uint32_t>(segment) << 4) + offset;
}

}  // namespace

void ModuleCpu::Impl::VideoService() {
  auto& r = emu->x86;
  const Window window{r.R_CH, r.R_CL, r.R_DH, r.R_DL};
  switch (r.R_AH) {
    case 0x00:  // set mode: every text mode is this one
      screen.Clear();
      return;
    case 0x02:
      screen.SetCursor(r.R_BH, {r.R_DH, r.R_DL});
      return;
    case 0x03: {
      const CursorPosition at = screen.ReadCursor(r.R_BH);
      r.R_DX = static_cast<std::uint16_t>(at.row << 8 | at.column);
      r.R_CX = kCursorShape;
      return;
    }
    case 0x06:
      screen.ScrollUp(r.R_AL, r.R_BH, window);
      return;
    case 0x07:
      screen.ScrollDown(r.R_AL, r.R_BH, window);
      return;
    case 0x08:
      r.R_AX = screen.ReadCharAttribute();
      return;
    case 0x09:
      screen.WriteCharAttribute(r.R_AL, r.R_BL, r.R_CX);
      return;
    case 0x0A:
      screen.WriteChar(r.R_AL, r.R_CX);
      return;
    case 0x0E:
      screen.Teletype(r.R_AL);
      return;
    case 0x0F:
      r.R_AX = static_cast<std::uint16_t>(kScreenColumns << 8 | kTextMode);
      r.R_BH = 0;
      return;
    default:
      return;  // cursor shape, pages, palette: nothing to do on this screen
  }
}

std::optional<std::uint16_t> ModuleCpu::Impl::PeekKey() {
  if (heldKey) return heldKey;
  machine.Poll();
  io::Terminal& terminal = machine.terminal();
  const std::optional<std::uint8_t> first = terminal.ReadKeyByte();
  if (!first) return std::nullopt;
  if (*first != 0) {
    heldKey = *first;
  } else {
    // An extended key: the scan code follows at once.
    const std::optional<std::uint8_t> scan = terminal.ReadKeyByte();
    heldKey = static_cast<std::uint16_t>(scan.value_or(0) << 8);
  }
  return heldKey;
}

std::uint16_t ModuleCpu::Impl::WaitKey() {
  for (;;) {
    if (const std::optional<std::uint16_t> key = PeekKey()) {
      heldKey.reset();
      ++keysTaken;
      lastKeyTaken = *key;
      return *key;
    }
    machine.clock().WaitForInput(kKeyWaitSlice);
  }
}

void ModuleCpu::Impl::KeyboardService() {
  auto& r = emu->x86;
  switch (r.R_AH) {
    case 0x00:
    case 0x10:
      r.R_AX = WaitKey();
      return;
    case 0x01:
    case 0x11: {
      const std::optional<std::uint16_t> key = PeekKey();
      SetZeroFlag(!key);
      if (key) r.R_AX = *key;
      return;
    }
    case 0x02:
    case 0x12:
      r.R_AL = 0;  // no shift key is held
      return;
    default:
      return;
  }
}

std::optional<std::uint8_t> ModuleCpu::Impl::DosKey() {
  if (dosScanCode) return std::exchange(dosScanCode, std::nullopt);
  if (!PeekKey()) return std::nullopt;
  const std::uint16_t key = *std::exchange(heldKey, std::nullopt);
  ++keysTaken;
  lastKeyTaken = key;
  const auto character = static_cast<std::uint8_t>(key & 0xFF);
  if (character == 0) dosScanCode = static_cast<std::uint8_t>(key >> 8);
  return character;
}

std::uint8_t ModuleCpu::Impl::DosWaitKey() {
  for (;;) {
    if (const std::optional<std::uint8_t> c = DosKey()) return *c;
    machine.clock().WaitForInput(kKeyWaitSlice);
  }
}

void ModuleCpu::Impl::DosService() {
  auto& r = emu->x86;
  switch (r.R_AH) {
    case 0x01:
      r.R_AL = DosWaitKey();
      screen.Teletype(r.R_AL);
      return;
    case 0x02:
      screen.Teletype(r.R_DL);
      return;
    case 0x06:
      if (r.R_DL != kDosNoCharacter) {
        screen.Teletype(r.R_DL);
        return;
      }
      if (const std::optional<std::uint8_t> c = DosKey()) {
        r.R_AL = *c;
        SetZeroFlag(false);
      } else {
        r.R_AL = 0;
        SetZeroFlag(true);
      }
      return;
    case 0x07:
    case 0x08:
      r.R_AL = DosWaitKey();
      return;
    case 0x09: {
      // The text ends at "$", or at the end of its segment.
      for (std::uint32_t offset = r.R_DX; offset <= 0xFFFF; ++offset) {
        const std::uint8_t c = memory[Linear(r.R_DS, static_cast<std::uint16_t>(offset)) & (kMemoryBytes - 1)];
        if (c == kDollar) break;
        screen.Teletype(c);
      }
      return;
    }
    case 0x0B:
      r.R_AL = (dosScanCode || PeekKey()) ? 0xFF : 0x00;
      return;
    default:
      Refuse(ModuleFault::DosFunction);  // files, memory, vectors, ending the program: not for a module
  }
}

}  // namespace platform::pc
