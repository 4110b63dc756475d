// serial/serial.h: drives the 8250 UART and the 8259 through their ports,
// keeps the receive ring filled by the program's own interrupt handler, and
// gives the program its time base: calibrated delays and the timed receive.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/texts.h"
#include "platform/pc/machine.h"

namespace core {
struct App;
}

namespace serial {

inline constexpr std::size_t kRingSize = 1024;
inline constexpr std::uint16_t kXoffThreshold = 960;
inline constexpr std::uint16_t kXonThreshold = 64;
// Bytes a burst from the host may put in the ring while the program reads.
inline constexpr std::uint16_t kBurstLimit = 512;
// How long a program must leave the ring alone to count as busy.
inline constexpr platform::LoopCount kBusyProgram = platform::Milliseconds(20);
inline constexpr std::uint8_t kXoff = 0x13;
inline constexpr std::uint8_t kXon = 0x11;
inline constexpr std::uint16_t kWaitForEver = 0xFFFF;

struct ReceiveRing {
  std::array<std::uint8_t, kRingSize> data{};
  std::uint16_t writeIndex = 0;
  std::uint16_t readIndex = 0;
  std::uint16_t count = 0;
  bool xoffSent = false;
};

// The driver's state, one per program.
struct SerialState {
  ReceiveRing ring;
  platform::pc::FarAddress savedVector{};
  bool handlerInstalled = false;
  platform::pc::FarAddress handlerAddress{};
  bool handlerRegistered = false;
  bool xonHeld = false;  // see HoldXon
  // The burst limit at work (see ReceiveInterrupt).
  bool holding = false;
  std::uint64_t holdingSince = 0;
  bool readSinceLook = false;  // SerialGet ran since the handler last looked
};

// UART register offsets from PortBase.
inline constexpr std::uint8_t kRegData = 0;
inline constexpr std::uint8_t kRegInterruptEnable = 1;
inline constexpr std::uint8_t kRegLineControl = 3;
inline constexpr std::uint8_t kRegModemControl = 4;
inline constexpr std::uint8_t kRegLineStatus = 5;
inline constexpr std::uint8_t kRegModemStatus = 6;

// --- line set-up ---
void SerialOpen(core::App& app);
void SerialClose(core::App& app);
// False, with the UART and the line unchanged, for a speed that is none
// (settings::IsLineSpeed) or one the host line cannot run at.
[[nodiscard]] bool SetBaudRate(core::App& app, std::uint32_t baud);
void SetDataBits(core::App& app, std::uint8_t code);
void SetParity(core::App& app, std::uint8_t code);
void SetStopBits(core::App& app, std::uint8_t code);
void SetDtr(core::App& app, bool on);
// Drops DTR and nothing else; online mode, the dialer or SerialOpen raise it again.
void HangUp(core::App& app);
void SetBreak(core::App& app, bool on);
[[nodiscard]] std::uint16_t DivisorFor(std::uint32_t baud);

// --- bytes ---
// A received byte as text: with 7 data bits bit 7 is the parity's or noise
// and is cleared; with 8 it is data (PC glyphs, UTF-8) and is kept.
[[nodiscard]] std::uint8_t LineText(const core::App& app, std::uint8_t byte);
[[nodiscard]] bool SerialAvailable(core::App& app);
// SerialAvailable after a full look at the host line: whether the far end has
// already sent more (a protocol deciding whether the other side is waiting).
[[nodiscard]] bool SerialPending(core::App& app);
std::uint8_t SerialGet(core::App& app);       // callers test SerialAvailable first
// SerialGet for as many bytes as the ring holds, up to out.size(), at once
// (XON as SerialGet sends it); answers how many were taken.
std::size_t SerialGetMany(core::App& app, std::span<std::uint8_t> out);
[[nodiscard]] bool SerialTxReady(core::App& app);
void SerialPut(core::App& app, std::uint8_t byte);
void SendByte(core::App& app, std::uint8_t byte);
// SendByte for each byte in turn, fed to the UART a FIFO at a time: the
// way a streaming protocol sends.
void SendBytes(core::App& app, std::span<const std::uint8_t> bytes);
// SendByte, then out to the host at once instead of with the gathered
// output: for a stop character that must reach a busy sender now.
void SendByteAtOnce(core::App& app, std::uint8_t byte);
// While the capture holds the sender with its own stop character, the ring
// must not send XON as it drains: that would restart the sender mid-drain.
// Releasing sends the XON the ring still owes, if it is due.
void HoldXon(core::App& app, bool hold);
// Carrier, two ways. SerialCarrier is the UART's carrier-detect line itself:
// the dialer and the wait for a call look at it, as a direct connection is
// no call coming up. CarrierPresent also counts a direct connection
// (directConnect on) as carrier: whatever must stop when a call is lost
// (sending, the timed receive, the online loop, the status line) asks it.
[[nodiscard]] bool SerialCarrier(core::App& app);
[[nodiscard]] bool CarrierPresent(core::App& app);

// --- time ---
void Delay1ms(core::App& app);
void Delay100ms(core::App& app);
void DelayTenths(core::App& app, std::uint8_t tenths);
void DelayMs(core::App& app, unsigned ms);   // ms times Delay1ms, as one wait
void PacingTicks(core::App& app, unsigned ticks);
// The shared time-out (app.state.receiveTimeout): set by a screen, inherited
// by what it calls, which pass it to ReceiveTimed.
void SetReceiveTimeout(core::App& app, std::uint16_t ms);

struct Received {
  bool ok;             // false: time-out, ESC or carrier lost
  std::uint8_t value;  // the byte; on failure ESC for ESC, else 0
  [[nodiscard]] bool Escaped() const { return !ok && value == core::kEsc; }
};
// ESC typed at the keyboard, for every wait that ESC ends: reads a waiting
// key (any other key is thrown away) and compares its low 7 bits.
[[nodiscard]] bool EscapeTyped(core::App& app);
// Waits up to timeoutMs (kWaitForEver: no limit) for a byte.
[[nodiscard]] Received ReceiveTimed(core::App& app, std::uint16_t timeoutMs);

// --- modem strings ---
void ModemSendString(core::App& app, std::string_view text);  // up to a NUL
void ModemDial(core::App& app, std::string_view number);
void WaitLineQuiet(core::App& app);

// The interrupt handler's body, for tests that drive it directly.
void ReceiveInterrupt(core::App& app);

}  // namespace serial
