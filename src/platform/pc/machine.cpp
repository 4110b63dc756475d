#include "platform/pc/machine.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace platform::pc {
namespace {

// 8250 register numbers and bits.
// A module draws on the PC text screen, whatever the host window is.
constexpr std::uint16_t kModuleColumns = 80;
constexpr std::uint16_t kModuleRows = 25;
constexpr std::uint8_t kLcrDlab = Uart::kLcrDlab;
constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrThrEmpty = 0x20;
constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;
constexpr std::uint8_t kMsrCarrier = 0x80;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrRateMode = 0x80;
constexpr unsigned kRateUnit = 100;
constexpr std::uint8_t kIirNoInterrupt = 0x01;
constexpr std::uint8_t kIirReceivedData = 0x04;

constexpr unsigned kStandardSpeeds[] = {50,   75,   110,  134,   150,   200,   300,   600,    1200,
                                        1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace

unsigned Uart::BaudForDivisor(std::uint16_t divisor) {
  if (divisor == 0) return 115200;
  const double wanted = 115200.0 / divisor;
  unsigned best = kStandardSpeeds[0];
  double bestError = 1e18;
  for (unsigned speed : kStandardSpeeds) {
    const double error = wanted > speed ? wanted / speed : speed / wanted;
    if (error < bestError) {
      bestError = error;
      best = speed;
    }
  }
  return best;
}

io::LineSettings Uart::Settings() const {
  io::LineSettings s;
  s.baud = rateMode() ? divisor() * kRateUnit : BaudForDivisor(divisor());
  s.dataBits = 5 + (lcr_ & 0x03);
  s.stopBits = (lcr_ & 0x04) ? 2 : 1;
  if ((lcr_ & 0x08) == 0) {
    s.parity = io::Parity::None;
  } else {
    s.parity = (lcr_ & 0x10) ? io::Parity::Even : io::Parity::Odd;
  }
  return s;
}

void Uart::ApplyLineSettings() {
  if (lcr_ & kLcrDlab) return;  // the divisor is being written; wait for the latch to close
  const io::LineSettings wanted = Settings();
  if (appliedOnce_ && wanted == applied_) return;
  if (!line_.Configure(wanted)) {
    // The host cannot run at that speed: the line keeps the one it has, and
    // so does the divisor latch, where the program reads the refusal.
    dll_ = appliedDll_;
    dlm_ = appliedDlm_;
    mcr_ = static_cast<std::uint8_t>((mcr_ & ~kMcrRateMode) | appliedRateMode_);
    return;
  }
  applied_ = wanted;
  appliedOnce_ = true;
  appliedDll_ = dll_;
  appliedDlm_ = dlm_;
  appliedRateMode_ = static_cast<std::uint8_t>(mcr_ & kMcrRateMode);
}

std::uint8_t Uart::ReadRegister(std::uint8_t reg) {
  switch (reg) {
    case 0:
      return ReadDataRegister();
    case 1:
      return (lcr_ & kLcrDlab) ? dlm_ : ier_;
    case 2:
      return (dataReady_ && (ier_ & 0x01)) ? kIirReceivedData : kIirNoInterrupt;
    case 3:
      return lcr_;
    case 4:
      return mcr_;
    case 5: {
      std::uint8_t lsr = dataReady_ ? kLsrDataReady : 0;
      // The host takes what is written; only a long backlog makes the
      // transmitter look busy, which is the back-pressure a slow line needs.
      if (line_.PendingOutput() < kTransmitBacklog) lsr |= kLsrThrEmpty | kLsrTransmitterEmpty;
      return lsr;
    }
    case 6: {
      std::uint8_t msr = kMsrDsr | kMsrCts;
      if (line_.Carrier()) msr |= kMsrCarrier;
      return msr;
    }
    case 7:
      return scratch_;
    default:
      return 0xFF;
  }
}

void Uart::Write(std::uint8_t reg, std::uint8_t value) {
  switch (reg) {
    case 0:
      if (lcr_ & kLcrDlab) {
        dll_ = value;
      } else {
        line_.Write(std::span<const std::uint8_t>(&value, 1));
      }
      return;
    case 1:
      if (lcr_ & kLcrDlab) {
        dlm_ = value;
      } else {
        ier_ = value & 0x0F;
      }
      return;
    case 3: {
      const bool breakWas = breakOn();
      lcr_ = value;
      if (breakOn() != breakWas) line_.SetBreak(breakOn());
      ApplyLineSettings();
      return;
    }
    case 4: {
      const std::uint8_t was = mcr_;
      mcr_ = value & (0x1F | kMcrRateMode);
      if ((was ^ mcr_) & kMcrDtr) line_.SetDtr(dtr());
      if ((was ^ mcr_) & kMcrRts) line_.SetRts((mcr_ & kMcrRts) != 0);
      if ((was ^ mcr_) & kMcrRateMode) ApplyLineSettings();
      return;
    }
    case 7:
      scratch_ = value;
      return;
    default:
      return;  // IIR, LSR and MSR are read-only here
  }
}

Machine::Machine(io::Line& line, io::Terminal& terminal, io::ScreenSink& display, std::uint16_t portBase)
    : line_(line),
      terminal_(terminal),
      display_(display),
      portBase_(portBase),
      irq_((portBase == 0x3F8 || portBase == 0x3E8) ? 4U : 3U),
      uart_(line) {}

std::uint8_t Machine::PicPortIn(std::uint16_t port) const {
  if (port == kPicMaskPort) return picMask_;
  if (port == kPicCommandPort) return 0;
  return 0xFF;  // nothing answers there
}

void Machine::UartPortOut(std::uint16_t port, std::uint8_t value) {
  const auto reg = static_cast<std::uint8_t>(port - portBase_);
  if (reg != 0) ++setupChanges_;  // the enables, OUT2 or DLAB may change
  uart_.Write(reg, value);
  if (receivedCount_ > receivedPos_ || uart_.DataReady()) DeliverInterrupts();
}

void Machine::PicMaskOut(std::uint8_t value) {
  picMask_ = value;
  ++setupChanges_;
  DeliverInterrupts();
}

std::size_t Machine::TransmitBurst(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  if ((uart_.lcr() & kLcrDlab) != 0) {
    PortOut(static_cast<std::uint16_t>(portBase_), bytes[0]);  // the divisor latch: one byte, as written
    return 1;
  }
  const std::size_t n = std::min(bytes.size(), kTransmitFifo);
  line_.Write(bytes.first(n));
  // A FIFO's worth goes to the host now, as a UART would be shifting it out:
  // a streaming sender that only waits when its window is full keeps the
  // far end busy meanwhile, instead of handing it all over at the wait.
  if (line_.PendingOutput() >= kTransmitFifo) line_.Flush();
  if (receivedCount_ > receivedPos_ || uart_.DataReady()) DeliverInterrupts();
  return n;
}

FarAddress Machine::ReadVector(std::uint16_t slotAddress) const {
  assert(slotAddress + 3U < vectorTable_.size());
  return {static_cast<std::uint16_t>(vectorTable_[slotAddress] | vectorTable_[slotAddress + 1] << 8),
          static_cast<std::uint16_t>(vectorTable_[slotAddress + 2] | vectorTable_[slotAddress + 3] << 8)};
}

void Machine::WriteVector(std::uint16_t slotAddress, FarAddress address) {
  assert(slotAddress + 3U < vectorTable_.size());
  vectorTable_[slotAddress] = static_cast<std::uint8_t>(address.offset);
  vectorTable_[slotAddress + 1] = static_cast<std::uint8_t>(address.offset >> 8);
  vectorTable_[slotAddress + 2] = static_cast<std::uint8_t>(address.segment);
  vectorTable_[slotAddress + 3] = static_cast<std::uint8_t>(address.segment >> 8);
  irqHandlerKnown_ = false;
  ++setupChanges_;
}

FarAddress Machine::RegisterHandler(std::function<void()> handler, BulkReceiver bulk) {
  handlers_.push_back({std::move(handler), std::move(bulk)});
  irqHandlerKnown_ = false;  // the handlers may have moved
  ++setupChanges_;
  return {static_cast<std::uint16_t>(handlers_.size() * 4), kNativeHandlerSegment};
}

Machine::NativeHandler* Machine::FindIrqHandler() {
  const FarAddress vector = ReadVector(irqVectorSlot());
  const bool runnable = vector.segment == kNativeHandlerSegment && vector.offset != 0 && vector.offset % 4 == 0 &&
                        vector.offset / 4 <= handlers_.size();
  irqHandler_ = runnable ? &handlers_[vector.offset / 4 - 1] : nullptr;
  irqHandlerKnown_ = true;
  return irqHandler_;
}

void Machine::DeliverInterrupts() {
  if (inHandler_) return;  // the handler's own port accesses must not nest it
  stalled_ = false;
  for (;;) {
    if (!uart_.DataReady()) {
      if (receivedPos_ >= receivedCount_) return;
      if (NativeHandler* handler = IrqHandler(); handler != nullptr && handler->bulk) {
        DeliverInBulk(*handler);
        if (receivedPos_ >= receivedCount_) return;
      }
      uart_.Receive(received_[receivedPos_++]);
    }
    const bool unmasked = (picMask_ & (1U << irq_)) == 0;
    if (!uart_.InterruptRequested() || !unmasked) return;
    NativeHandler* handler = IrqHandler();
    if (handler == nullptr) return;  // the vector leads nowhere we can run; the request stays pending
    // One byte an interrupt, as on the 8250, the handler run for each. What
    // decided that it runs is looked at again only once the handler has
    // changed some of it (the mask, the vector, the UART's enables).
    const std::uint64_t setup = setupChanges_;
    const bool bulk = static_cast<bool>(handler->bulk);
    do {
      inHandler_ = true;
      handler->perByte();
      inHandler_ = false;
      // Level-triggered: a handler that left the byte in the receiver buffer
      // (its ring was full) is asked again at the next pump, not now.
      if (uart_.DataReady()) {
        stalled_ = true;
        return;
      }
      arrived_ = true;
      if (receivedPos_ >= receivedCount_) return;
      if (bulk) break;  // the rest may go in bulk again
      uart_.Receive(received_[receivedPos_++]);
    } while (setupChanges_ == setup);
  }
}

void Machine::DeliverInBulk(NativeHandler& handler) {
  const bool unmasked = (picMask_ & (1U << irq_)) == 0;
  if (!unmasked || !uart_.ReceiverReadable()) return;
  inHandler_ = true;
  const std::size_t taken =
      handler.bulk(std::span<const std::uint8_t>(received_).subspan(receivedPos_, receivedCount_ - receivedPos_));
  inHandler_ = false;
  if (taken == 0) return;
  // As if each byte had passed through the receiver buffer, read there, and
  // had its interrupt ended.
  assert(taken <= receivedCount_ - receivedPos_);
  receivedPos_ += taken;
  uart_.PassedThrough(received_[receivedPos_ - 1]);
  eoiCount_ += taken;
  arrived_ = true;
}

void Machine::Poll() {
  // While bytes read from the host are still to be handed over, a poll only
  // hands them over. An empty host read is a system call; while the line is
  // quiet, tight polling loops look at it only every so often. Waits pump in
  // full.
  if (receivedPos_ < receivedCount_ || (hostQuiet_ && ++quietPolls_ < kQuietPollInterval)) {
    DeliverInterrupts();
    return;
  }
  PumpHost();
}

void Machine::Pump() {
  // A wait has begun: what the program has sent goes out before the line is
  // read for the answer, so the peer works on it meanwhile.
  if (line_.PendingOutput() > 0) line_.Flush();
  PumpHost();
}

void Machine::SetConsoleModule(std::optional<std::string> moduleName) {
  consoleModule_ = std::move(moduleName);
  consoleChanged_ = true;
}

void Machine::DescribeConsole() {
  consoleChanged_ = false;
  resizesSeen_ = terminal_.ResizeCount();
  io::TerminalDescription now;
  if (consoleModule_) {
    now = {*consoleModule_, kModuleColumns, kModuleRows, true};
  } else {
    const io::WindowSize size = terminal_.Size();
    now = {terminal_.Type(), size.columns, size.rows};
  }
  if (now == described_) return;
  described_ = now;
  line_.DescribeTerminal(now);
}

void Machine::PumpHost() {
  quietPolls_ = 0;
  if (pumpHook_) pumpHook_();
  if (consoleChanged_ || terminal_.ResizeCount() != resizesSeen_) DescribeConsole();
  line_.Tick();
  terminal_.Tick();
  if (receivedPos_ >= receivedCount_) {
    // Read the host only once what was read before is in the UART: while
    // the program's ring is full the bytes wait in the kernel and the peer.
    receivedCount_ = line_.Read(received_);
    receivedPos_ = 0;
    hostQuiet_ = receivedCount_ < received_.size();  // a short read took all there was
  }
  stalled_ = false;
  DeliverInterrupts();
  if (line_.PendingOutput() >= kTransmitBacklog / 2) line_.Flush();
}

bool Machine::InputPending() {
  // A byte the handler took since the last look is news, even when the
  // pump that brought it ran inside the wait (a modem's reply has no
  // descriptor to wake on).
  if (arrived_) {
    arrived_ = false;
    return true;
  }
  // Bytes held back by a full ring are not news: the program has them in
  // the ring already, and waking for them would spin.
  const bool lineInput = !stalled_ && (uart_.DataReady() || receivedPos_ < receivedCount_);
  return lineInput || terminal_.KeyWaiting();
}

void Machine::FlushOutput() {
  if (flushHook_) flushHook_();
  line_.Flush();
  terminal_.Flush();
}

void Machine::FlushBeforeWait() {
  if (flushHook_) flushHook_();
  line_.Flush();
  terminal_.FlushSoon();
}

}  // namespace platform::pc
