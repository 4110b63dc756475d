#include "platform/pc/cpu.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "platform/pc/cpu_impl.h"

namespace platform::pc {
namespace {

constexpr std::uint32_t Linear(std::uint16_t segment, std::uint16_t offset) {
  return (static_cast<std::uint32_t>(segment) << 4) + offset;
}

// A near call returns to a HLT just before the module area.
constexpr std::uint16_t kReturnStubOffset = kModuleAreaOffset - 1;
constexpr std::uint8_t kHlt = 0xF4;
constexpr std::uint32_t kAddressMask = kMemoryBytes - 1;  // the 8086 wraps at 1 MB
constexpr unsigned kCallsBetweenLooks = 32;  // at 1 MB/s, one look at the clock every 32 us

ModuleCpu::Impl& Of(x86emu_t* emu) { return *static_cast<ModuleCpu::Impl*>(emu->_private); }

std::uint32_t Read(const std::uint8_t* memory, std::uint32_t address, unsigned bytes) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(memory[(address + i) & kAddressMask]) << (8 * i);
  return value;
}

void Write(std::uint8_t* memory, std::uint32_t address, std::uint32_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) memory[(address + i) & kAddressMask] = static_cast<std::uint8_t>(value >> (8 * i));
}

unsigned Width(unsigned type) {
  switch (type & 0xFF) {
    case X86EMU_MEMIO_16:
      return 2;
    case X86EMU_MEMIO_32:
      return 4;
    default:
      return 1;
  }
}

// Every memory and port access of the module comes here: memory is the flat
// megabyte, code runs only from the module area, ports do not exist.
unsigned OnAccess(x86emu_t* emu, u32 address, u32* value, unsigned type) {
  ModuleCpu::Impl& cpu = Of(emu);
  std::uint8_t* memory = cpu.memory.data();
  // The common cases first: this runs for every byte of every instruction.
  switch (type) {
    case X86EMU_MEMIO_X | X86EMU_MEMIO_8:
      if (address - cpu.codeStart < cpu.codeEnd - cpu.codeStart) {
        *value = memory[address];
        return 0;
      }
      break;
    case X86EMU_MEMIO_X | X86EMU_MEMIO_16:
      if (address - cpu.codeStart < cpu.codeEnd - cpu.codeStart - 1) {
        *value = static_cast<u32>(memory[address] | memory[address + 1] << 8);
        return 0;
      }
      break;
    case X86EMU_MEMIO_R | X86EMU_MEMIO_8:
      *value = memory[address & kAddressMask];
      return 0;
    case X86EMU_MEMIO_W | X86EMU_MEMIO_8:
      memory[address & kAddressMask] = static_cast<std::uint8_t>(*value);
      return 0;
    case X86EMU_MEMIO_R | X86EMU_MEMIO_16:
      if (address < kMemoryBytes - 1) {
        *value = static_cast<u32>(memory[address] | memory[address + 1] << 8);
        return 0;
      }
      break;
    case X86EMU_MEMIO_W | X86EMU_MEMIO_16:
      if (address < kMemoryBytes - 1) {
        memory[address] = static_cast<std::uint8_t>(*value);
        memory[address + 1] = static_cast<std::uint8_t>(*value >> 8);
        return 0;
      }
      break;
    default:
      break;
  }
  switch (type & ~0xFFU) {
    case X86EMU_MEMIO_X:
      if (address >= cpu.codeStart && address + Width(type) <= cpu.codeEnd) {
        *value = Read(memory, address, Width(type));
        return 0;
      }
      cpu.Refuse(ModuleFault::CodeOutsideArea);
      *value = kHlt;
      return 0;
    case X86EMU_MEMIO_R:
      *value = Read(memory, address, Width(type));
      return 0;
    case X86EMU_MEMIO_W:
      Write(memory, address, *value, Width(type));
      return 0;
    case X86EMU_MEMIO_I:
      *value = 0xFFFFFFFF;
      cpu.Refuse(ModuleFault::PortAccess);
      return 0;
    default:
      cpu.Refuse(ModuleFault::PortAccess);
      return 0;
  }
}

int OnInterrupt(x86emu_t* emu, u8 number, unsigned type) {
  ModuleCpu::Impl& cpu = Of(emu);
  if ((type & 0xFF) != INTR_TYPE_SOFT) {
    cpu.Refuse(ModuleFault::Interrupt);  // divide error, invalid opcode and the like
    return 1;
  }
  // The services reach the virtual PC, which may end the program (a signal,
  // the end of a test script): that waits until the module has stopped.
  try {
    cpu.Interrupt(number);
  } catch (...) {
    cpu.raised = std::current_exception();
    x86emu_stop(emu);
  }
  return 1;
}

}  // namespace

ModuleCpu::Impl::Impl(Machine& m) : machine(m), memory(kMemoryBytes), screen(memory.span()), display(m.display()) {
  emu = x86emu_new(0, 0);
  emu->_private = this;
  x86emu_set_memio_handler(emu, OnAccess);
  x86emu_set_intr_handler(emu, OnInterrupt);
  codeStart = Linear(kCodeGroupSegment, kReturnStubOffset);
  codeEnd = Linear(kCodeGroupSegment, kModuleAreaOffset) + static_cast<std::uint32_t>(kModuleAreaSize);
  memory[codeStart] = kHlt;
}

ModuleCpu::Impl::~Impl() { x86emu_done(emu); }

void ModuleCpu::Impl::Refuse(ModuleFault why) {
  if (fault == ModuleFault::None) fault = why;
  x86emu_stop(emu);
}

void ModuleCpu::Impl::SetZeroFlag(bool on) {
  if (on) {
    emu->x86.R_FLG |= F_ZF;
  } else {
    emu->x86.R_FLG &= ~static_cast<u32>(F_ZF);
  }
}

void ModuleCpu::Impl::Interrupt(std::uint8_t number) {
  switch (number) {
    case 0x10:
      VideoService();
      return;
    case 0x16:
      KeyboardService();
      return;
    case 0x21:
      DosService();
      return;
    default:
      Refuse(ModuleFault::Interrupt);
  }
}

void ModuleCpu::Impl::Render() {
  const unsigned continues = machine.terminal().ContinueCount();
  if (continues != continuesSeen) {
    continuesSeen = continues;
    display.Invalidate();
  }
  const CursorPosition cursor = screen.cursor();
  display.Render({screen.cells(), cursor.row, cursor.column, screen.TakeBells()});
  drawingSince.reset();
}

ModuleCpu::ModuleCpu(Machine& machine) : impl_(std::make_unique<Impl>(machine)) {}

ModuleCpu::~ModuleCpu() { ShowScreen(false); }

void ModuleCpu::InstallImage(std::span<const std::uint8_t, kModuleAreaSize> image) {
  std::memcpy(moduleArea().data(), image.data(), image.size());
}

std::span<std::uint8_t, kModuleAreaSize> ModuleCpu::moduleArea() {
  return std::span<std::uint8_t, kModuleAreaSize>(impl_->memory.data() + Linear(kCodeGroupSegment, kModuleAreaOffset),
                                                  kModuleAreaSize);
}

ModuleCall ModuleCpu::Call(ModuleEntry entry, std::uint16_t ax, std::uint16_t bx) {
  Impl& cpu = *impl_;
  assert(!cpu.running && "a module call inside a module call");
  x86emu_t* emu = cpu.emu;
  cpu.fault = ModuleFault::None;
  // A module that keeps its registers leaves the segments as they were.
  const auto segment = [emu](sel_t* which, std::uint16_t value) {
    if (which->sel != value || which->base != Linear(value, 0)) x86emu_set_seg_register(emu, which, value);
  };
  segment(emu->x86.R_CS_SEL, kCodeGroupSegment);
  segment(emu->x86.R_DS_SEL, kDataGroupSegment);
  segment(emu->x86.R_ES_SEL, kDataGroupSegment);
  segment(emu->x86.R_SS_SEL, kDataGroupSegment);
  emu->x86.R_EAX = ax;
  emu->x86.R_EBX = bx;
  emu->x86.R_EFLG = F_ALWAYS_ON | F_IF;
  // The near call: the return address on the stack, then the entry.
  const std::uint16_t sp = kStackTop - 2;
  Write(cpu.memory.data(), Linear(kDataGroupSegment, sp), kReturnStubOffset, 2);
  emu->x86.R_ESP = sp;
  emu->x86.R_EIP = static_cast<std::uint16_t>(kModuleAreaOffset + static_cast<std::uint16_t>(entry));
  emu->x86.mode &= ~static_cast<u32>(_MODE_HALTED);
  emu->max_instr = emu->x86.R_TSC + kInstructionBudget;

  cpu.running = true;
  const unsigned stopped = x86emu_run(emu, X86EMU_RUN_MAX_INSTR);
  cpu.running = false;
  if (cpu.raised) std::rethrow_exception(std::exchange(cpu.raised, nullptr));

  ModuleCall result{static_cast<std::uint8_t>(emu->x86.R_EAX & 0xFF),
                    static_cast<std::uint8_t>((emu->x86.R_EAX >> 8) & 0xFF), cpu.fault};
  // Returned: the HLT of the return stub ran (the address after it is also
  // the first entry's, where a loop may have been stopped).
  const bool returned = (emu->x86.mode & _MODE_HALTED) != 0 && (stopped & X86EMU_RUN_MAX_INSTR) == 0 &&
                        emu->x86.R_CS == kCodeGroupSegment && emu->x86.R_IP == kReturnStubOffset + 1;
  if (result.fault == ModuleFault::None && !returned) {
    result.fault = (stopped & X86EMU_RUN_MAX_INSTR) ? ModuleFault::InstructionBudget : ModuleFault::CodeOutsideArea;
  }
  // Looking at the clock costs too; a few calls go by between looks.
  // A frame goes out one interval after the drawing began (or when the
  // program waits first), so a burst shorter than that is one frame.
  if (cpu.shown && ++cpu.callsSinceLook >= kCallsBetweenLooks) {
    cpu.callsSinceLook = 0;
    const std::uint64_t now = cpu.machine.clock().Now();
    if (!cpu.drawingSince) {
      cpu.drawingSince = now;
    } else if (now - *cpu.drawingSince >= kFrameInterval.iterations) {
      cpu.Render();
    }
  }
  return result;
}

void ModuleCpu::ShowScreen(bool on) {
  Impl& cpu = *impl_;
  if (on == cpu.shown) return;
  cpu.shown = on;
  if (on) {
    cpu.display.Invalidate();
    cpu.machine.SetFlushHook([&cpu] { cpu.Render(); });
  } else {
    cpu.machine.SetFlushHook(nullptr);
  }
}

void ModuleCpu::RenderNow() { impl_->Render(); }

TextScreen& ModuleCpu::screen() { return impl_->screen; }

std::uint64_t ModuleCpu::keysTaken() const { return impl_->keysTaken; }
std::uint16_t ModuleCpu::lastKeyTaken() const { return impl_->lastKeyTaken; }
bool ModuleCpu::KeyWaiting() {
  // Looked at without taking it from the terminal, which the built-in module
  // reads should this one be stopped.
  impl_->machine.Poll();
  return impl_->heldKey.has_value() || impl_->machine.terminal().KeyWaiting();
}

std::optional<std::uint16_t> ModuleCpu::PeekKey() { return impl_->PeekKey(); }
void ModuleCpu::TakePeekedKey() { impl_->heldKey.reset(); }

std::span<std::uint8_t> ModuleCpu::memory() { return impl_->memory.span(); }

}  // namespace platform::pc
