#include "serial/serial.h"

#include <algorithm>

#include "core/app.h"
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

std::uint16_t Port(core::App& app, std::uint8_t reg) { return static_cast<std::uint16_t>(app.install.portBase + reg); }
std::uint8_t In(core::App& app, std::uint8_t reg) { return app.machine.PortIn(Port(app, reg)); }
void Out(core::App& app, std::uint8_t reg, std::uint8_t value) { app.machine.PortOut(Port(app, reg), value); }

void ChangeBits(core::App& app, std::uint8_t reg, std::uint8_t clear, std::uint8_t set) {
  const std::uint8_t value = In(app, reg);
  Out(app, reg, static_cast<std::uint8_t>((value & ~clear) | set));
}

std::uint64_t LoopsPerMs(core::App& app) { return app.params.msLoopConstant.Get(); }

// Waits for a received byte at most `loops`; answers the time that passed.
// A key the caller does not read would end every WaitForInput at once, so
// then the wait goes on in short delays.
std::uint64_t WaitForByte(core::App& app, std::uint64_t loops) {
  const platform::LoopCount waited = app.clock().WaitForInput({loops});
  if (waited.iterations > 0 || app.serial.ring.count != 0 || SerialAvailable(app)) return waited.iterations;
  const std::uint64_t step = std::min<std::uint64_t>(loops, kPacingTickLoops * 10);
  app.clock().Delay({step});
  return step;
}

void WaitTxReady(core::App& app) {
  while (!SerialTxReady(app)) app.clock().Delay({kPacingTickLoops});
}

}  // namespace

std::uint16_t DivisorFor(std::uint32_t baud) { return static_cast<std::uint16_t>(57850U / (baud / 2U)); }

namespace {

// The burst limit at work: the byte goes in the ring, or waits in the UART.
[[gnu::noinline]] void TakeOrHoldBack(core::App& app) {
  SerialState& s = app.serial;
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
      holdBack = app.clock().Now() - s.holdingSince < kBusyProgram.iterations;
    }
  } else if (ring.count >= kBurstLimit && ring.count < kRingSize) {
    s.holding = true;
    s.holdingSince = app.clock().Now();
    s.readSinceLook = false;
    holdBack = true;
  }
  // A full ring leaves the byte in the UART too: the request stays pending
  // and the line is not read further until SerialGet makes room, so nothing
  // is lost (the PC original emptied the ring here).
  if (!holdBack && ring.count < kRingSize) {
    ring.data[ring.writeIndex] = app.machine.InDataRegister();
    ring.writeIndex = static_cast<std::uint16_t>((ring.writeIndex + 1) % kRingSize);
    ++ring.count;
    if (ring.count >= kXoffThreshold && !ring.xoffSent) {
      SerialPut(app, kXoff);
      ring.xoffSent = true;
    }
  }
  app.machine.OutEndOfInterrupt();
}

}  // namespace

void ReceiveInterrupt(core::App& app) {
  SerialState& s = app.serial;
  ReceiveRing& ring = s.ring;
  // Run for every byte of a stream: the common case, a ring with room and
  // no burst held back, goes first and short.
  static_assert(kBurstLimit <= kXoffThreshold, "a ring below the burst limit needs no XOFF");
  const std::uint16_t count = ring.count;
  if (s.holding || count >= kBurstLimit) [[unlikely]] {
    TakeOrHoldBack(app);
    return;
  }
  const std::uint16_t at = ring.writeIndex;
  ring.data[at] = app.machine.InDataRegister();
  ring.writeIndex = static_cast<std::uint16_t>((at + 1) % kRingSize);
  ring.count = static_cast<std::uint16_t>(count + 1);
  app.machine.OutEndOfInterrupt();
}

void SerialOpen(core::App& app) {
  Out(app, kRegLineControl, kLcrDlab);
  Out(app, kRegData, 0x80);
  Out(app, kRegInterruptEnable, 0x01);
  Out(app, kRegLineControl, 0x1A);
  Out(app, kRegModemControl, 0x0B);

  SerialState& s = app.serial;
  if (!s.handlerRegistered) {
    s.handlerAddress = app.machine.RegisterHandler([&app] { ReceiveInterrupt(app); });
    s.handlerRegistered = true;
  }
  if (!s.handlerInstalled) {
    s.savedVector = app.machine.ReadVector(app.install.irqVectorSlot);
    s.handlerInstalled = true;
  }
  app.machine.WriteVector(app.install.irqVectorSlot, s.handlerAddress);
  Out(app, kRegInterruptEnable, 0x01);

  s.ring.writeIndex = 0;
  s.ring.readIndex = 0;
  s.ring.count = 0;
  s.ring.xoffSent = false;
  s.holding = false;

  const std::uint8_t mask = app.machine.PortIn(platform::pc::kPicMaskPort);
  app.machine.PortOut(platform::pc::kPicMaskPort, static_cast<std::uint8_t>(mask & ~kIrq3And4));

  (void)SetBaudRate(app, settings::BaudRate(app.params));
  SetDataBits(app, app.params.dataBitsCode);
  SetParity(app, app.params.parityCode);
  SetStopBits(app, app.params.stopBitsCode);
  if (app.params.modemInitString[0] != ' ') ModemSendString(app, settings::TextField(app.params.modemInitString));
}

void SerialClose(core::App& app) {
  Out(app, kRegInterruptEnable, 0x00);
  const std::uint8_t mask = app.machine.PortIn(platform::pc::kPicMaskPort);
  app.machine.PortOut(platform::pc::kPicMaskPort, static_cast<std::uint8_t>(mask | kIrq3And4));
  if (app.serial.handlerInstalled) {
    app.machine.WriteVector(app.install.irqVectorSlot, app.serial.savedVector);
    app.serial.handlerInstalled = false;
  }
  app.machine.FlushOutput();
}

bool SetBaudRate(core::App& app, std::uint32_t baud) {
  if (!settings::IsLineSpeed(baud)) return false;
  // Up to 115,200 the 8250's own divisor; beyond, the rate in hundreds.
  const bool rated = baud > platform::host::kFastestPcSpeed;
  const std::uint16_t latch = rated ? static_cast<std::uint16_t>(baud / kRateUnit) : DivisorFor(baud);
  ChangeBits(app, kRegLineControl, 0, kLcrDlab);
  Out(app, kRegInterruptEnable, static_cast<std::uint8_t>(latch >> 8));
  Out(app, kRegData, static_cast<std::uint8_t>(latch));
  ChangeBits(app, kRegModemControl, rated ? 0 : kMcrRateMode, rated ? kMcrRateMode : 0);
  ChangeBits(app, kRegLineControl, kLcrDlab, 0);  // the line takes the speed here, or keeps its own
  // A speed the host refuses leaves the old divisor in the latch.
  ChangeBits(app, kRegLineControl, 0, kLcrDlab);
  const auto now = static_cast<std::uint16_t>(In(app, kRegInterruptEnable) << 8 | In(app, kRegData));
  ChangeBits(app, kRegLineControl, kLcrDlab, 0);
  return now == latch && ((In(app, kRegModemControl) & kMcrRateMode) != 0) == rated;
}

void SetDataBits(core::App& app, std::uint8_t code) {
  ChangeBits(app, kRegLineControl, code == 0 ? kLcrEightBits : 0, code == 0 ? 0 : kLcrEightBits);
}

void SetParity(core::App& app, std::uint8_t code) {
  if (code == 0) {
    ChangeBits(app, kRegLineControl, kLcrParityEnable, 0);
  } else if (code == 1) {
    ChangeBits(app, kRegLineControl, kLcrEvenParity, kLcrParityEnable);
  } else {
    ChangeBits(app, kRegLineControl, 0, kLcrEvenParity | kLcrParityEnable);
  }
}

void SetStopBits(core::App& app, std::uint8_t code) {
  ChangeBits(app, kRegLineControl, code == 0 ? kLcrTwoStopBits : 0, code == 0 ? 0 : kLcrTwoStopBits);
}

void SetDtr(core::App& app, bool on) { ChangeBits(app, kRegModemControl, on ? 0 : kMcrDtr, on ? kMcrDtr : 0); }

void HangUp(core::App& app) { SetDtr(app, false); }

void SetBreak(core::App& app, bool on) {
  ChangeBits(app, kRegLineControl, on ? 0 : kLcrBreak, on ? kLcrBreak : 0);
  app.machine.FlushOutput();  // the bytes before a break go out before it
}

std::uint8_t LineText(const core::App& app, std::uint8_t byte) {
  return app.params.dataBitsCode == 0 ? static_cast<std::uint8_t>(byte & 0x7F) : byte;
}

bool SerialAvailable(core::App& app) {
  // Polling an empty ring is where received bytes come in: pump the PC.
  if (app.serial.ring.count == 0) app.machine.Poll();
  return app.serial.ring.count != 0;
}

bool SerialPending(core::App& app) {
  if (app.serial.ring.count == 0) app.machine.Pump();
  return app.serial.ring.count != 0;
}

std::uint8_t SerialGet(core::App& app) {
  ReceiveRing& ring = app.serial.ring;
  if (ring.count == 0) return 0;
  const std::uint8_t byte = ring.data[ring.readIndex];
  ring.readIndex = static_cast<std::uint16_t>((ring.readIndex + 1) % kRingSize);
  --ring.count;
  app.serial.readSinceLook = true;
  if (app.serial.holding && ring.count < kBurstLimit / 2) app.serial.holding = false;
  if (ring.xoffSent && !app.serial.xonHeld && ring.count < kXonThreshold) {
    SerialPut(app, kXon);
    ring.xoffSent = false;
  }
  return byte;
}

std::size_t SerialGetMany(core::App& app, std::span<std::uint8_t> out) {
  ReceiveRing& ring = app.serial.ring;
  const std::size_t n = std::min<std::size_t>(ring.count, out.size());
  for (std::size_t done = 0; done < n;) {
    const std::size_t run = std::min<std::size_t>(n - done, kRingSize - ring.readIndex);
    std::copy_n(ring.data.begin() + ring.readIndex, run, out.begin() + static_cast<std::ptrdiff_t>(done));
    ring.readIndex = static_cast<std::uint16_t>((ring.readIndex + run) % kRingSize);
    done += run;
  }
  if (n == 0) return 0;
  ring.count = static_cast<std::uint16_t>(ring.count - n);
  app.serial.readSinceLook = true;
  if (app.serial.holding && ring.count < kBurstLimit / 2) app.serial.holding = false;
  if (ring.xoffSent && !app.serial.xonHeld && ring.count < kXonThreshold) {
    SerialPut(app, kXon);
    ring.xoffSent = false;
  }
  return n;
}

void HoldXon(core::App& app, bool hold) {
  app.serial.xonHeld = hold;
  ReceiveRing& ring = app.serial.ring;
  if (!hold && ring.xoffSent && ring.count < kXonThreshold) {
    SerialPut(app, kXon);
    ring.xoffSent = false;
  }
}

bool SerialTxReady(core::App& app) { return (In(app, kRegLineStatus) & kLsrThrEmpty) != 0; }

void SerialPut(core::App& app, std::uint8_t byte) { Out(app, kRegData, byte); }

void SendByte(core::App& app, std::uint8_t byte) {
  while (!SerialTxReady(app) && CarrierPresent(app)) app.clock().Delay({kPacingTickLoops});
  SerialPut(app, byte);
}

void SendBytes(core::App& app, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    while (!SerialTxReady(app) && CarrierPresent(app)) app.clock().Delay({kPacingTickLoops});
    bytes = bytes.subspan(app.machine.TransmitBurst(bytes));
  }
}

void SendByteAtOnce(core::App& app, std::uint8_t byte) {
  SendByte(app, byte);
  app.machine.FlushOutput();
}

bool SerialCarrier(core::App& app) { return (In(app, kRegModemStatus) & kMsrCarrier) != 0; }

bool CarrierPresent(core::App& app) { return app.params.directConnect != 0 || SerialCarrier(app); }

void Delay1ms(core::App& app) { app.clock().Delay({LoopsPerMs(app)}); }
void Delay100ms(core::App& app) { app.clock().Delay({100 * LoopsPerMs(app)}); }
void DelayTenths(core::App& app, std::uint8_t tenths) { app.clock().Delay({tenths * 100 * LoopsPerMs(app)}); }
void DelayMs(core::App& app, unsigned ms) { app.clock().Delay({ms * LoopsPerMs(app)}); }
void PacingTicks(core::App& app, unsigned ticks) { app.clock().Delay({static_cast<std::uint64_t>(ticks) * kPacingTickLoops}); }

void SetReceiveTimeout(core::App& app, std::uint16_t ms) { app.state.receiveTimeout = ms; }

bool EscapeTyped(core::App& app) {
  if (app.module->KeyStatus() == 0) return false;
  return (app.module->ReadKey() & 0x7F) == core::kEsc;
}

Received ReceiveTimed(core::App& app, std::uint16_t timeoutMs) {
  // The countdown runs on time really waited, so a byte never waits for a
  // delay to run out, yet the time-out keeps its length.
  const bool forever = timeoutMs == kWaitForEver;
  std::uint64_t remaining = static_cast<std::uint64_t>(timeoutMs) * LoopsPerMs(app);
  for (;;) {
    if (EscapeTyped(app)) return {false, core::kEsc};
    if (SerialAvailable(app)) return {true, SerialGet(app)};
    if (!CarrierPresent(app)) return {false, 0};
    if (forever) {
      app.clock().WaitForInput(kForeverSlice);
      continue;
    }
    if (remaining == 0) return {false, 0};
    const platform::LoopCount waited = app.clock().WaitForInput({std::min<std::uint64_t>(remaining, kForeverSlice.iterations)});
    remaining -= std::min(remaining, waited.iterations);
    if (remaining == 0 && !SerialAvailable(app)) return {false, 0};
  }
}

void WaitLineQuiet(core::App& app) {
  std::uint64_t remaining = kQuietTicks * kPacingTickLoops;
  while (remaining > 0) {
    if (SerialAvailable(app)) {
      (void)SerialGet(app);
      remaining = kQuietTicks * kPacingTickLoops;
      continue;
    }
    remaining -= std::min(remaining, WaitForByte(app, remaining));
  }
}

namespace {

// Sends one character of a modem string; false at the string's end.
void SendPaced(core::App& app, std::uint8_t c) {
  WaitTxReady(app);
  SerialPut(app, c);
  PacingTicks(app, kModemCharTicks);
  if (c == kCarriageReturn) WaitLineQuiet(app);
}

void SendCaretText(core::App& app, std::string_view text) {
  for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    std::uint8_t c = static_cast<std::uint8_t>(text[i]);
    if (c == '^') {
      if (i + 1 >= text.size() || text[i + 1] == '\0') return;
      c = static_cast<std::uint8_t>(text[++i]) & 0x1F;
    }
    SendPaced(app, c);
  }
}

}  // namespace

void ModemSendString(core::App& app, std::string_view text) { SendCaretText(app, text); }

void ModemDial(core::App& app, std::string_view number) {
  // The whole prefix field as stored, blanks included.
  SendCaretText(app, std::string_view(app.params.dialPrefix.data(), settings::kDialPrefixWidth));
  SendCaretText(app, number);
  WaitTxReady(app);
  SerialPut(app, kCarriageReturn);
}

}  // namespace serial
