// platform/pc/machine.h: the virtual PC the program is written for: port I/O
// with an 8250 UART and an 8259 interrupt controller, the interrupt vector
// table at segment 0, and the pump that moves bytes between it and the host.
//
// One thread: received bytes reach the UART, and its interrupt handler runs,
// only when the program polls or waits (PortIn, a delay, a DOS call).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/io/line.h"
#include "platform/io/screen_sink.h"
#include "platform/io/terminal.h"

namespace platform::pc {

inline constexpr std::uint16_t kPicCommandPort = 0x20;
inline constexpr std::uint16_t kPicMaskPort = 0x21;
inline constexpr std::uint8_t kEndOfInterrupt = 0x20;

// A far pointer as the vector table holds it: offset word, then segment word.
struct FarAddress {
  std::uint16_t offset = 0;
  std::uint16_t segment = 0;
  friend bool operator==(FarAddress, FarAddress) = default;
};

// The 8250's registers, kept as written; the line backend follows them.
//
// Beyond the 8250: the divisor of its 1.8432 MHz clock reaches 115,200 baud
// at most, so MCR bit 7 (unused on the 8250) selects rate mode, in which the
// divisor latch holds the speed in units of 100 baud (230,400 is 2304), for
// the fast rates of a host's serial device. A speed the host refuses leaves
// the line, the divisor latch and that bit as they were.
class Uart {
 public:
  explicit Uart(io::Line& line) : line_(line) {}

  static constexpr std::uint8_t kLcrDlab = 0x80;

  // The data register, read for every byte received, is read inline.
  std::uint8_t Read(std::uint8_t reg) { return reg == 0 ? ReadDataRegister() : ReadRegister(reg); }
  // The receiver buffer, or with DLAB set the divisor latch's low byte.
  std::uint8_t ReadDataRegister() {
    const bool latch = (lcr_ & kLcrDlab) != 0;
    if (!latch) dataReady_ = false;
    return latch ? dll_ : rbr_;
  }
  void Write(std::uint8_t reg, std::uint8_t value);

  // The receiver buffer holds a byte the program has not read yet.
  [[nodiscard]] bool DataReady() const { return dataReady_; }
  // Offers one byte from the host; false while the receiver buffer is full.
  bool Receive(std::uint8_t byte) {
    if (dataReady_) return false;
    rbr_ = byte;
    dataReady_ = true;
    return true;
  }
  // What the receiver buffer holds once bytes taken in bulk have passed it,
  // each read by the handler: the last of them, read.
  void PassedThrough(std::uint8_t lastByte) {
    rbr_ = lastByte;
    dataReady_ = false;
  }
  // IER bit 0 and OUT2 (which gates the interrupt line on the PC).
  [[nodiscard]] bool InterruptRequested() const { return dataReady_ && InterruptEnabled(); }
  // A received byte would interrupt, and a handler's read of the data
  // register would take it (with DLAB set it reads the divisor latch).
  [[nodiscard]] bool ReceiverReadable() const { return InterruptEnabled() && (lcr_ & kLcrDlab) == 0; }

  // What the registers say, for tests and for the line.
  [[nodiscard]] std::uint16_t divisor() const { return static_cast<std::uint16_t>(dlm_ << 8 | dll_); }
  [[nodiscard]] std::uint8_t lcr() const { return lcr_; }
  [[nodiscard]] std::uint8_t mcr() const { return mcr_; }
  [[nodiscard]] std::uint8_t ier() const { return ier_; }
  [[nodiscard]] bool dtr() const { return (mcr_ & 0x01) != 0; }
  [[nodiscard]] bool breakOn() const { return (lcr_ & 0x40) != 0; }
  [[nodiscard]] bool rateMode() const { return (mcr_ & 0x80) != 0; }
  [[nodiscard]] io::LineSettings Settings() const;
  // The standard host speed nearest to what a divisor gives.
  static unsigned BaudForDivisor(std::uint16_t divisor);

 private:
  [[nodiscard]] bool InterruptEnabled() const {
    constexpr std::uint8_t kIerReceivedData = 0x01;
    constexpr std::uint8_t kMcrOut2 = 0x08;
    return (ier_ & kIerReceivedData) && (mcr_ & kMcrOut2);
  }
  std::uint8_t ReadRegister(std::uint8_t reg);
  void ApplyLineSettings();

  io::Line& line_;
  std::uint8_t rbr_ = 0;
  bool dataReady_ = false;
  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t scratch_ = 0;
  std::uint8_t dll_ = 0x0C;
  std::uint8_t dlm_ = 0;
  io::LineSettings applied_{};
  bool appliedOnce_ = false;
  std::uint8_t appliedDll_ = 0x0C;  // the latch and rate mode of applied_
  std::uint8_t appliedDlm_ = 0;
  std::uint8_t appliedRateMode_ = 0;
};

// Limits on what the UART gathers before it reports the transmitter busy.
inline constexpr std::size_t kTransmitBacklog = 64 * 1024;
// The transmitter FIFO of TransmitBurst.
inline constexpr std::size_t kTransmitFifo = 4096;

class Machine final : public WaitTarget {
 public:
  // portBase: where the UART answers (3F8h, 2F8h, 3E8h, 2E8h). Its IRQ is 4 for
  // 3F8h and 3E8h, 3 for the others, as on the PC. `display` shows the text
  // screen an emulation module draws on; the host built it for `terminal`.
  Machine(io::Line& line, io::Terminal& terminal, io::ScreenSink& display, std::uint16_t portBase);

  void AttachClock(Clock& clock) { clock_ = &clock; }
  [[nodiscard]] Clock& clock() { return *clock_; }
  [[nodiscard]] io::Line& line() { return line_; }
  [[nodiscard]] io::Terminal& terminal() { return terminal_; }
  [[nodiscard]] io::ScreenSink& display() { return display_; }
  [[nodiscard]] Uart& uart() { return uart_; }
  [[nodiscard]] std::uint16_t portBase() const { return portBase_; }

  // Port I/O. PortIn pumps the host first, as polling the UART does. The
  // receive handler reads the data register and ends its interrupt for
  // every byte received: those two are taken here.
  std::uint8_t PortIn(std::uint16_t port) {
    if (!inHandler_) Poll();  // the handler's own reads are not polls
    if (IsUartPort(port)) return uart_.Read(static_cast<std::uint8_t>(port - portBase_));
    return PicPortIn(port);
  }
  void PortOut(std::uint16_t port, std::uint8_t value) {
    if (IsUartPort(port)) {
      UartPortOut(port, value);
    } else if (port == kPicCommandPort) {
      if (value == kEndOfInterrupt) OutEndOfInterrupt();
    } else if (port == kPicMaskPort) {
      PicMaskOut(value);
    }
  }
  // What a native receive handler does for every byte, without decoding a
  // port number each time: IN from the data register, OUT of the end of
  // interrupt to the PIC. The same as PortIn(portBase) and
  // PortOut(kPicCommandPort, kEndOfInterrupt) from within the handler.
  std::uint8_t InDataRegister() { return uart_.ReadDataRegister(); }
  void OutEndOfInterrupt() { ++eoiCount_; }
  // Writes to the transmitter holding register, byte after byte, as many
  // of `bytes` as the transmitter FIFO takes once the LSR has said it is
  // empty (the way a 16550 is fed); answers how many were taken. A stream
  // then costs one LSR read a FIFO, not one a byte.
  std::size_t TransmitBurst(std::span<const std::uint8_t> bytes);

  // The interrupt vector table: 256 far pointers at 0000:0000. slotAddress is a
  // byte address in segment 0 (30h for INT 0Ch).
  [[nodiscard]] FarAddress ReadVector(std::uint16_t slotAddress) const;
  void WriteVector(std::uint16_t slotAddress, FarAddress address);

  // Takes received bytes from the front of `bytes` exactly as the receive
  // handler it goes with would, one interrupt each (reading the data
  // register, ending the interrupt), and answers how many it took. It may
  // stop early anywhere, and must before a byte whose handling would be
  // more than taking it: the handler then gets that byte the usual way.
  using BulkReceiver = std::function<std::size_t(std::span<const std::uint8_t> bytes)>;

  // Native code that an interrupt vector can point at. The returned address is
  // unique; writing it into a vector slot makes the interrupt call `handler`.
  // With `bulk`, received bytes the host hands over at once reach it instead
  // of going through the receiver buffer one by one, but only while the
  // UART's vector leads to `handler`: whoever puts another handler there
  // gets every byte through the UART.
  FarAddress RegisterHandler(std::function<void()> handler, BulkReceiver bulk = {});

  // What the console is, for a line that tells the far end (telnet, a
  // pty's window): the host terminal with its type and window, followed as
  // it is resized; or, with a module's name, that module on its own 80x25
  // screen.
  void SetConsoleModule(std::optional<std::string> moduleName);

  // Runs at every pump: the host checks for a termination signal here.
  void SetPumpHook(std::function<void()> hook) { pumpHook_ = std::move(hook); }
  // Runs first in FlushOutput, so that what is drawn for the host goes out
  // with it (the text screen's renderer).
  void SetFlushHook(std::function<void()> hook) { flushHook_ = std::move(hook); }

  // A poll by the program (PortIn, a DOS console call): pumps, but looks at a
  // quiet host line only every few calls.
  void Poll();

  // WaitTarget.
  void Pump() override;
  [[nodiscard]] bool InputPending() override;
  void FlushBeforeWait() override;
  // Writes out everything gathered for the host (terminal and line) now.
  void FlushOutput();

  // The IRQ line the UART uses and the vector slot it reaches.
  [[nodiscard]] unsigned irq() const { return irq_; }
  [[nodiscard]] std::uint16_t irqVectorSlot() const { return static_cast<std::uint16_t>((8 + irq_) * 4); }
  [[nodiscard]] std::uint8_t picMask() const { return picMask_; }
  // Ends of interrupt written to port 20h, for tests.
  [[nodiscard]] std::uint64_t endOfInterruptCount() const { return eoiCount_; }

 private:
  [[nodiscard]] bool IsUartPort(std::uint16_t port) const { return port >= portBase_ && port < portBase_ + 8; }
  std::uint8_t PicPortIn(std::uint16_t port) const;
  void UartPortOut(std::uint16_t port, std::uint8_t value);
  void PicMaskOut(std::uint8_t value);
  struct NativeHandler {
    std::function<void()> perByte;
    BulkReceiver bulk;
  };
  void DeliverInterrupts();
  // Hands the bytes read from the host to the handler's bulk receiver, as
  // many as it takes, when the receive interrupt would reach that handler.
  void DeliverInBulk(NativeHandler& handler);
  // The native handler the UART's vector leads to, or nullptr. Asked for
  // every byte received: the vector is read again only after it or the
  // handlers changed.
  NativeHandler* IrqHandler() { return irqHandlerKnown_ ? irqHandler_ : FindIrqHandler(); }
  NativeHandler* FindIrqHandler();
  // Timers, one read of the host line once the last is handed over, and the
  // interrupts that are due: a pump without the wait's flush.
  void PumpHost();

  io::Line& line_;
  io::Terminal& terminal_;
  io::ScreenSink& display_;
  Clock* clock_ = nullptr;
  std::uint16_t portBase_;
  unsigned irq_;
  Uart uart_;
  std::array<std::uint8_t, 1024> vectorTable_{};
  std::vector<NativeHandler> handlers_;
  NativeHandler* irqHandler_ = nullptr;
  bool irqHandlerKnown_ = false;
  // Counts the writes that can change whether and where an interrupt goes.
  std::uint64_t setupChanges_ = 0;
  std::uint8_t picMask_ = 0xB8;  // what a PC BIOS leaves: timer, keyboard, cascade... unmasked
  std::uint64_t eoiCount_ = 0;
  std::array<std::uint8_t, 4096> received_{};  // read from the host: [receivedPos_, receivedCount_) not yet in the UART
  std::size_t receivedCount_ = 0;
  std::size_t receivedPos_ = 0;
  bool inHandler_ = false;
  bool stalled_ = false;
  bool arrived_ = false;  // the handler took a byte since InputPending last said so
  std::function<void()> pumpHook_;
  std::function<void()> flushHook_;
  void DescribeConsole();
  std::optional<std::string> consoleModule_;
  bool consoleChanged_ = true;  // the line has not been told yet
  unsigned resizesSeen_ = 0;
  io::TerminalDescription described_{};
  bool hostQuiet_ = false;
  unsigned quietPolls_ = 0;
  // Polls between host reads while the line is quiet. A block sent byte by
  // byte polls at each LSR read; a few hundred polls are microseconds.
  static constexpr unsigned kQuietPollInterval = 512;
};

// Native handlers live in this segment of the vector table's address space.
inline constexpr std::uint16_t kNativeHandlerSegment = 0xF800;

}  // namespace platform::pc
