#include "serial/serial.h"

#include <algorithm>

#include "settings/line_speed.h"

namespace serial {
namespace {

constexpr std::uint8_t kLcrDlab = 0x80;
constexpr std::uint8_t kLcrBreak = 0x40;
constexpr std::uint8_t kLcrEvenParity = 0x10;
constexpr std::uint8_t kLcrParityEnable = 0x08;
constexpr std::uint8_t kLcrTwoStopBits = 0x04;
constexpr std::uint8_t kLcrEightBits = 0x01;
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kLsrThrEmpty = 0x20;
constexpr std::uint8_t kMsrCarrier = 0x80;
constexpr std::uint8_t kIrq3And4 = 0x18;
constexpr std::uint8_t kCarriageReturn = 0x0D;

constexpr std::uint8_t kMcrRateMode = 0x80;  // the virtual UART's rate mode (platform/pc/machine.h)
constexpr std::uint32_t kRateUnit = 100;
constexpr unsigned kPacingTickLoops = 80;
constexpr unsigned kModemCharTicks = 2 * 100;
constexpr unsigned kQuietTicks = 500;
// A wait for ever still wakes now and then to look at the keyboard and carrier.
constexpr platform::LoopCount kForeverSlice = platform::Milliseconds(100);

std::uint16_t Port(Driver& driver, std::uint8_t reg) {
  return static_cast<std::uint16_t>(driver.install.portBase + reg);
}
std::uint8_t In(Driver& driver, std::uint8_t reg) { return driver.machine.PortIn(Port(driver, reg)); }
void Out(Driver& driver, std::uint8_t reg, std::uint8_t value) { driver.machine.PortOut(Port(driver, reg), value); }

void ChangeBits(Driver& driver, std::uint8_t reg, std::uint8_t clear, std::uint8_t set) {
  const std::uint8_t value = In(driver, reg);
  Out(driver, reg, static_cast<std::uint8_t>((value & ~clear) | set));
}

// Waits for a received byte at most `loops`; answers the time that passed.
// A key the caller does not read would end every WaitForInput at once, so
// then the wait goes on in short delays.
std::uint64_t WaitForByte(Driver& driver, std::uint64_t loops) {
  const platform::LoopCount waited = driver.clock().WaitForInput({loops});
  if (waited.iterations > 0 || driver.state.ring.count != 0 || SerialAvailable(driver)) return waited.iterations;
  const std::uint64_t step = std::min<std::uint64_t>(loops, kPacingTickLoops * 10);
  driver.clock().Delay({step});
  return step;
}

void WaitTxReady(Driver& driver) {
  while (!SerialTxReady(driver)) driver.clock().Delay({kPacingTickLoops});
}

}  // namespace

std::uint16_t DivisorFor(std::uint32_t baud) { return static_cast<std::uint16_t>(57850U / (baud / 2U)); }

namespace {

// The burst limit at work: the byte goes in the ring, or waits in the UART.
[[gnu::noinline]] void TakeOrHoldBack(Driver& driver) {
  SerialState& s = driver.state;
  ReceiveRing& ring = s.ring;
  // The host hands bytes over in bursts, far faster than a line delivers
  // them, and a program that is reading keeps a real ring nearly empty. So
  // once the ring holds the burst limit, bytes wait in the UART until the
  // program has read it down to half of that, unless the program leaves the
  // ring alone for a while: XOFF then goes out when the program is really
  // busy, not in the middle of every 1K XMODEM block. The clock is read once
  // a burst and while the program is not reading, never per byte.
  bool holdBack = false;
  if (s.holding && ring.count < kRingSize) {
    if (s.readSinceLook) {
      s.readSinceLook = false;
      holdBack = true;
    } else {
      holdBack = driver.clock().Now() - s.holdingSince < kBusyProgram.iterations;
    }
  } else if (ring.count >= kBurstLimit && ring.count < kRingSize) {
    s.holding = true;
    s.holdingSince = driver.clock().Now();
    s.readSinceLook = false;
    holdBack = true;
  }
  // A full ring leaves the byte in the UART too: the request stays pending
  // and the line is not read further until SerialGet makes room, so nothing
  // is lost (the PC original emptied the ring here).
  if (!holdBack && ring.count < kRingSize) {
    ring.data[ring.writeIndex] = driver.machine.InDataRegister();
    ring.writeIndex = static_cast<std::uint16_t>((ring.writeIndex + 1) % kRingSize);
    ++ring.count;
    if (ring.count >= kXoffThreshold && !ring.xoffSent) {
      SerialPut(driver, kXoff);
      ring.xoffSent = true;
    }
  }
  driver.machine.OutEndOfInterrupt();
}

}  // namespace

void ReceiveInterrupt(Driver& driver) {
  SerialState& s = driver.state;
  ReceiveRing& ring = s.ring;
  // Run for every byte of a stream: the common case, a ring with room and
  // no burst held back, goes first and short.
  static_assert(kBurstLimit <= kXoffThreshold, "a ring below the burst limit needs no XOFF");
  const std::uint16_t count = ring.count;
  if (s.holding || count >= kBurstLimit) [[unlikely]] {
    TakeOrHoldBack(driver);
    return;
  }
  const std::uint16_t at = ring.writeIndex;
  ring.data[at] = driver.machine.InDataRegister();
  ring.writeIndex = static_cast<std::uint16_t>((at + 1) % kRingSize);
  ring.count = static_cast<std::uint16_t>(count + 1);
  driver.machine.OutEndOfInterrupt();
}

std::size_t ReceiveInBulk(Driver& driver, std::span<const std::uint8_t> bytes) {
  SerialState& s = driver.state;
  ReceiveRing& ring = s.ring;
  // How far ReceiveInterrupt would take bytes without a decision of its
  // own: below the burst limit while no burst is held back; or, held back
  // but left alone past kBusyProgram by a program that has not read since,
  // up to the full ring. Where it would start or keep holding back, or find
  // the ring full, the byte goes to it through the UART.
  std::size_t room = 0;
  if (!s.holding) {
    room = ring.count < kBurstLimit ? kBurstLimit - ring.count : 0;
  } else if (!s.readSinceLook && ring.count < kRingSize &&
             driver.clock().Now() - s.holdingSince >= kBusyProgram.iterations) {
    room = kRingSize - ring.count;
  }
  const std::size_t n = std::min(room, bytes.size());
  for (std::size_t done = 0; done < n;) {
    const std::size_t run = std::min<std::size_t>(n - done, kRingSize - ring.writeIndex);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(done), run, ring.data.begin() + ring.writeIndex);
    ring.writeIndex = static_cast<std::uint16_t>((ring.writeIndex + run) % kRingSize);
    done += run;
  }
  ring.count = static_cast<std::uint16_t>(ring.count + n);
  if (n != 0 && ring.count >= kXoffThreshold && !ring.xoffSent) {
    SerialPut(driver, kXoff);
    ring.xoffSent = true;
  }
  return n;
}

void SerialOpen(Driver& driver) {
  Out(driver, kRegLineControl, kLcrDlab);
  Out(driver, kRegData, 0x80);
  Out(driver, kRegInterruptEnable, 0x01);
  Out(driver, kRegLineControl, 0x1A);
  Out(driver, kRegModemControl, 0x0B);

  SerialState& s = driver.state;
  if (!s.handlerRegistered) {
    s.handlerAddress = driver.machine.RegisterHandler(
        [&driver] { ReceiveInterrupt(driver); },
        [&driver](std::span<const std::uint8_t> bytes) { return ReceiveInBulk(driver, bytes); });
    s.handlerRegistered = true;
  }
  if (!s.handlerInstalled) {
    s.savedVector = driver.machine.ReadVector(driver.install.irqVectorSlot);
    s.handlerInstalled = true;
  }
  driver.machine.WriteVector(driver.install.irqVectorSlot, s.handlerAddress);
  Out(driver, kRegInterruptEnable, 0x01);

  s.ring.writeIndex = 0;
  s.ring.readIndex = 0;
  s.ring.count = 0;
  s.ring.xoffSent = false;
  s.holding = false;

  const std::uint8_t mask = driver.machine.PortIn(platform::pc::kPicMaskPort);
  driver.machine.PortOut(platform::pc::kPicMaskPort, static_cast<std::uint8_t>(mask & ~kIrq3And4));

  (void)SetBaudRate(driver, settings::BaudRate(driver.params));
  SetDataBits(driver, driver.params.dataBitsCode);
  SetParity(driver, driver.params.parityCode);
  SetStopBits(driver, driver.params.stopBitsCode);
  if (driver.params.modemInitString[0] != ' ') {
    ModemSendString(driver, settings::TextField(driver.params.modemInitString));
  }
}

void SerialClose(Driver& driver) {
  Out(driver, kRegInterruptEnable, 0x00);
  const std::uint8_t mask = driver.machine.PortIn(platform::pc::kPicMaskPort);
  driver.machine.PortOut(platform::pc::kPicMaskPort, static_cast<std::uint8_t>(mask | kIrq3And4));
  if (driver.state.handlerInstalled) {
    driver.machine.WriteVector(driver.install.irqVectorSlot, driver.state.savedVector);
    driver.state.handlerInstalled = false;
  }
  driver.machine.FlushOutput();
}

bool SetBaudRate(Driver& driver, std::uint32_t baud) {
  if (!settings::IsLineSpeed(baud)) return false;
  // Up to 115,200 the 8250's own divisor; beyond, the rate in hundreds.
  const bool rated = baud > platform::io::kFastestPcSpeed;
  const std::uint16_t latch = rated ? static_cast<std::uint16_t>(baud / kRateUnit) : DivisorFor(baud);
  ChangeBits(driver, kRegLineControl, 0, kLcrDlab);
  Out(driver, kRegInterruptEnable, static_cast<std::uint8_t>(latch >> 8));
  Out(driver, kRegData, static_cast<std::uint8_t>(latch));
  ChangeBits(driver, kRegModemControl, rated ? 0 : kMcrRateMode, rated ? kMcrRateMode : 0);
  ChangeBits(driver, kRegLineControl, kLcrDlab, 0);  // the line takes the speed here, or keeps its own
  // A speed the host refuses leaves the old divisor in the latch.
  ChangeBits(driver, kRegLineControl, 0, kLcrDlab);
  const auto now = static_cast<std::uint16_t>(In(driver, kRegInterruptEnable) << 8 | In(driver, kRegData));
  ChangeBits(driver, kRegLineControl, kLcrDlab, 0);
  return now == latch && ((In(driver, kRegModemControl) & kMcrRateMode) != 0) == rated;
}

void SetDataBits(Driver& driver, std::uint8_t code) {
  ChangeBits(driver, kRegLineControl, code == 0 ? kLcrEightBits : 0, code == 0 ? 0 : kLcrEightBits);
}

void SetParity(Driver& driver, std::uint8_t code) {
  if (code == 0) {
    ChangeBits(driver, kRegLineControl, kLcrParityEnable, 0);
  } else if (code == 1) {
    ChangeBits(driver, kRegLineControl, kLcrEvenParity, kLcrParityEnable);
  } else {
    ChangeBits(driver, kRegLineControl, 0, kLcrEvenParity | kLcrParityEnable);
  }
}

void SetStopBits(Driver& driver, std::uint8_t code) {
  ChangeBits(driver, kRegLineControl, code == 0 ? kLcrTwoStopBits : 0, code == 0 ? 0 : kLcrTwoStopBits);
}

void SetDtr(Driver& driver, bool on) {
  // A call ends with DTR down and starts with it up: no call is lost yet.
  driver.state.lineCarrierSeen = false;
  ChangeBits(driver, kRegModemControl, on ? 0 : kMcrDtr, on ? kMcrDtr : 0);
}

void HangUp(Driver& driver) { SetDtr(driver, false); }

void SetBreak(Driver& driver, bool on) {
  ChangeBits(driver, kRegLineControl, on ? 0 : kLcrBreak, on ? kLcrBreak : 0);
  driver.machine.FlushOutput();  // the bytes before a break go out before it
}

std::uint8_t LineText(const Driver& driver, std::uint8_t byte) {
  return driver.params.dataBitsCode == 0 ? static_cast<std::uint8_t>(byte & 0x7F) : byte;
}

bool SerialAvailable(Driver& driver) {
  // Polling an empty ring is where received bytes come in: pump the PC.
  if (driver.state.ring.count == 0) driver.machine.Poll();
  return driver.state.ring.count != 0;
}

bool SerialPending(Driver& driver) {
  if (driver.state.ring.count == 0) driver.machine.Pump();
  return driver.state.ring.count != 0;
}

std::uint8_t SerialGet(Driver& driver) {
  ReceiveRing& ring = driver.state.ring;
  if (ring.count == 0) return 0;
  const std::uint8_t byte = ring.data[ring.readIndex];
  ring.readIndex = static_cast<std::uint16_t>((ring.readIndex + 1) % kRingSize);
  --ring.count;
  driver.state.readSinceLook = true;
  if (driver.state.holding && ring.count < kBurstLimit / 2) driver.state.holding = false;
  if (ring.xoffSent && !driver.state.xonHeld && ring.count < kXonThreshold) {
    SerialPut(driver, kXon);
    ring.xoffSent = false;
  }
  return byte;
}

std::size_t SerialGetMany(Driver& driver, std::span<std::uint8_t> out) {
  ReceiveRing& ring = driver.state.ring;
  const std::size_t n = std::min<std::size_t>(ring.count, out.size());
  for (std::size_t done = 0; done < n;) {
    const std::size_t run = std::min<std::size_t>(n - done, kRingSize - ring.readIndex);
    std::copy_n(ring.data.begin() + ring.readIndex, run, out.begin() + static_cast<std::ptrdiff_t>(done));
    ring.readIndex = static_cast<std::uint16_t>((ring.readIndex + run) % kRingSize);
    done += run;
  }
  if (n == 0) return 0;
  ring.count = static_cast<std::uint16_t>(ring.count - n);
  driver.state.readSinceLook = true;
  if (driver.state.holding && ring.count < kBurstLimit / 2) driver.state.holding = false;
  if (ring.xoffSent && !driver.state.xonHeld && ring.count < kXonThreshold) {
    SerialPut(driver, kXon);
    ring.xoffSent = false;
  }
  return n;
}

void HoldXon(Driver& driver, bool hold) {
  driver.state.xonHeld = hold;
  ReceiveRing& ring = driver.state.ring;
  if (!hold && ring.xoffSent && ring.count < kXonThreshold) {
    SerialPut(driver, kXon);
    ring.xoffSent = false;
  }
}

bool SerialTxReady(Driver& driver) { return (In(driver, kRegLineStatus) & kLsrThrEmpty) != 0; }

void SerialPut(Driver& driver, std::uint8_t byte) { Out(driver, kRegData, byte); }

void SendByte(Driver& driver, std::uint8_t byte) {
  while (!SerialTxReady(driver) && !CallLost(driver)) driver.clock().Delay({kPacingTickLoops});
  SerialPut(driver, byte);
}

void SendBytes(Driver& driver, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    while (!SerialTxReady(driver) && !CallLost(driver)) driver.clock().Delay({kPacingTickLoops});
    bytes = bytes.subspan(driver.machine.TransmitBurst(bytes));
  }
}

void SendByteAtOnce(Driver& driver, std::uint8_t byte) {
  SendByte(driver, byte);
  driver.machine.FlushOutput();
}

bool SerialCarrier(Driver& driver) {
  const bool on = (In(driver, kRegModemStatus) & kMsrCarrier) != 0;
  if (on) driver.state.lineCarrierSeen = true;
  return on;
}

bool CarrierPresent(Driver& driver) { return driver.params.directConnect != 0 || SerialCarrier(driver); }

bool CallLost(Driver& driver) {
  const bool on = SerialCarrier(driver);
  return !on && (driver.params.directConnect == 0 || driver.state.lineCarrierSeen);
}

std::uint64_t LoopsPerMs(const Driver& driver) {
  return std::max<std::uint64_t>(driver.params.msLoopConstant.Get(), 1);
}

void Delay1ms(Driver& driver) { DelayMs(driver, 1); }
void Delay100ms(Driver& driver) { DelayMs(driver, 100); }
void DelayTenths(Driver& driver, std::uint8_t tenths) { DelayMs(driver, tenths * 100U); }

void DelayMs(Driver& driver, unsigned ms) {
  // As long as the delay lasts at the exact calibration it is a pure wait.
  // What a larger constant adds (a file from a faster machine, or FFFFh,
  // which makes a 2-second pause eleven minutes) may be cut short with ESC;
  // a key read then is used up, as ReceiveTimed uses it up.
  const std::uint64_t total = ms * LoopsPerMs(driver);
  const std::uint64_t exact = std::min(total, platform::Milliseconds(ms).iterations);
  driver.clock().Delay({exact});
  for (std::uint64_t stretch = total - exact; stretch > 0;) {
    if (EscapeTyped(driver)) return;
    const std::uint64_t step = std::min(stretch, kForeverSlice.iterations);
    driver.clock().Delay({step});
    stretch -= step;
  }
}
void PacingTicks(Driver& driver, unsigned ticks) {
  driver.clock().Delay({static_cast<std::uint64_t>(ticks) * kPacingTickLoops});
}

void SetReceiveTimeout(Driver& driver, std::uint16_t ms) { driver.receiveTimeout = ms; }

bool EscapeTyped(Driver& driver) {
  if (driver.keys.KeyStatus() == 0) return false;
  return (driver.keys.ReadKey() & 0x7F) == kEsc;
}

Received ReceiveTimed(Driver& driver, std::uint16_t timeoutMs) {
  // The countdown runs on time really waited, so a byte never waits for a
  // delay to run out, yet the time-out keeps its length.
  const bool forever = timeoutMs == kWaitForEver;
  std::uint64_t remaining = static_cast<std::uint64_t>(timeoutMs) * LoopsPerMs(driver);
  for (;;) {
    if (EscapeTyped(driver)) return {false, kEsc};
    if (SerialAvailable(driver)) return {true, SerialGet(driver)};
    if (CallLost(driver)) return {false, 0};
    if (forever) {
      driver.clock().WaitForInput(kForeverSlice);
      continue;
    }
    if (remaining == 0) return {false, 0};
    const platform::LoopCount waited =
        driver.clock().WaitForInput({std::min<std::uint64_t>(remaining, kForeverSlice.iterations)});
    remaining -= std::min(remaining, waited.iterations);
    if (remaining == 0 && !SerialAvailable(driver)) return {false, 0};
  }
}

void WaitLineQuiet(Driver& driver) {
  std::uint64_t remaining = kQuietTicks * kPacingTickLoops;
  while (remaining > 0) {
    if (SerialAvailable(driver)) {
      (void)SerialGet(driver);
      remaining = kQuietTicks * kPacingTickLoops;
      continue;
    }
    remaining -= std::min(remaining, WaitForByte(driver, remaining));
  }
}

namespace {

// Sends one character of a modem string; false at the string's end.
void SendPaced(Driver& driver, std::uint8_t c) {
  WaitTxReady(driver);
  SerialPut(driver, c);
  PacingTicks(driver, kModemCharTicks);
  if (c == kCarriageReturn) WaitLineQuiet(driver);
}

void SendCaretText(Driver& driver, std::string_view text) {
  for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    std::uint8_t c = static_cast<std::uint8_t>(text[i]);
    if (c == '^') {
      if (i + 1 >= text.size() || text[i + 1] == '\0') return;
      c = static_cast<std::uint8_t>(text[++i]) & 0x1F;
    }
    SendPaced(driver, c);
  }
}

}  // namespace

void ModemSendString(Driver& driver, std::string_view text) { SendCaretText(driver, text); }

void ModemDial(Driver& driver, std::string_view number) {
  // The whole prefix field as stored, blanks included.
  SendCaretText(driver, std::string_view(driver.params.dialPrefix.data(), settings::kDialPrefixWidth));
  SendCaretText(driver, number);
  WaitTxReady(driver);
  SerialPut(driver, kCarriageReturn);
}

}  // namespace serial
