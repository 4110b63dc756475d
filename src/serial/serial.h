// serial/serial.h: drives the 8250 UART and the 8259 through their ports,
// keeps the receive ring filled by the program's own interrupt handler, and
// gives the program its time base: calibrated delays and the timed receive.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/install_block.h"
#include "platform/pc/machine.h"
#include "settings/parameter_block.h"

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
inline constexpr std::uint8_t kEsc = 0x1B;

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
  // The line's own carrier has been up since DTR last changed: with a
  // direct connection its fall is what tells a call is over.
  bool lineCarrierSeen = false;
};

// The keyboard, for the ESC that ends a wait: the console module in force.
class KeySource {
 public:
  virtual ~KeySource() = default;
  [[nodiscard]] virtual std::uint8_t KeyStatus() = 0;  // non-zero when a key waits
  virtual std::uint8_t ReadKey() = 0;
};

// What the driver works with, and nothing more of the program. The working
// storage (core::App) holds one and converts to it, so callers pass the App.
struct Driver {
  platform::pc::Machine& machine;
  const core::InstallBlock& install;
  const settings::ParameterBlock& params;
  SerialState& state;
  std::uint16_t& receiveTimeout;  // the shared one (see SetReceiveTimeout)
  KeySource& keys;
  [[nodiscard]] platform::Clock& clock() const { return machine.clock(); }
};

// UART register offsets from PortBase.
inline constexpr std::uint8_t kRegData = 0;
inline constexpr std::uint8_t kRegInterruptEnable = 1;
inline constexpr std::uint8_t kRegLineControl = 3;
inline constexpr std::uint8_t kRegModemControl = 4;
inline constexpr std::uint8_t kRegLineStatus = 5;
inline constexpr std::uint8_t kRegModemStatus = 6;

// --- line set-up ---
void SerialOpen(Driver& driver);
void SerialClose(Driver& driver);
// False, with the UART and the line unchanged, for a speed that is none
// (settings::IsLineSpeed) or one the host line cannot run at.
[[nodiscard]] bool SetBaudRate(Driver& driver, std::uint32_t baud);
void SetDataBits(Driver& driver, std::uint8_t code);
void SetParity(Driver& driver, std::uint8_t code);
void SetStopBits(Driver& driver, std::uint8_t code);
void SetDtr(Driver& driver, bool on);
// Drops DTR and nothing else; online mode, the dialer or SerialOpen raise it again.
void HangUp(Driver& driver);
void SetBreak(Driver& driver, bool on);
[[nodiscard]] std::uint16_t DivisorFor(std::uint32_t baud);

// --- bytes ---
// A received byte as text: with 7 data bits bit 7 is the parity's or noise
// and is cleared; with 8 it is data (PC glyphs, UTF-8) and is kept.
[[nodiscard]] std::uint8_t LineText(const Driver& driver, std::uint8_t byte);
[[nodiscard]] bool SerialAvailable(Driver& driver);
// SerialAvailable after a full look at the host line: whether the far end has
// already sent more (a protocol deciding whether the other side is waiting).
[[nodiscard]] bool SerialPending(Driver& driver);
std::uint8_t SerialGet(Driver& driver);       // callers test SerialAvailable first
// SerialGet for as many bytes as the ring holds, up to out.size(), at once
// (XON as SerialGet sends it); answers how many were taken.
std::size_t SerialGetMany(Driver& driver, std::span<std::uint8_t> out);
[[nodiscard]] bool SerialTxReady(Driver& driver);
void SerialPut(Driver& driver, std::uint8_t byte);
void SendByte(Driver& driver, std::uint8_t byte);
// SendByte for each byte in turn, fed to the UART a FIFO at a time: the
// way a streaming protocol sends.
void SendBytes(Driver& driver, std::span<const std::uint8_t> bytes);
// SendByte, then out to the host at once instead of with the gathered
// output: for a stop character that must reach a busy sender now.
void SendByteAtOnce(Driver& driver, std::uint8_t byte);
// While the capture holds the sender with its own stop character, the ring
// must not send XON as it drains: that would restart the sender mid-drain.
// Releasing sends the XON the ring still owes, if it is due.
void HoldXon(Driver& driver, bool hold);
// Carrier, two ways. SerialCarrier is the UART's carrier-detect line itself:
// the dialer and the wait for a call look at it, as a direct connection is
// no call coming up. CarrierPresent also counts a direct connection
// (directConnect on) as carrier: whatever must stop when a call is lost
// (the online loop, the status line) asks it.
[[nodiscard]] bool SerialCarrier(Driver& driver);
[[nodiscard]] bool CarrierPresent(Driver& driver);
// The call is over: no carrier, or with a direct connection a line whose
// own carrier was up and has fallen (a connection closed, a program ended,
// a caller hung up). A line that never shows a carrier (a cable without
// DCD) is never lost. Whatever waits on the far end (sending, the timed
// receive, a transfer, a caller's typing) ends on it.
[[nodiscard]] bool CallLost(Driver& driver);

// --- time ---
// The loops of one calibrated millisecond: msLoopConstant, with 0 counted
// as 1 so that a wait still passes time and a rate never divides by 0.
[[nodiscard]] std::uint64_t LoopsPerMs(const Driver& driver);
// Each delay is ms times the calibrated millisecond, as one wait. A constant
// above the exact calibration (200) stretches it, and ESC then ends it once
// its exact length is past.
void Delay1ms(Driver& driver);
void Delay100ms(Driver& driver);
void DelayTenths(Driver& driver, std::uint8_t tenths);
void DelayMs(Driver& driver, unsigned ms);
void PacingTicks(Driver& driver, unsigned ticks);
// The shared time-out (the App's state.receiveTimeout): set by a screen, inherited
// by what it calls, which pass it to ReceiveTimed.
void SetReceiveTimeout(Driver& driver, std::uint16_t ms);

struct Received {
  bool ok;             // false: time-out, ESC or carrier lost
  std::uint8_t value;  // the byte; on failure ESC for ESC, else 0
  [[nodiscard]] bool Escaped() const { return !ok && value == kEsc; }
};
// ESC typed at the keyboard, for every wait that ESC ends: reads a waiting
// key (any other key is thrown away) and compares its low 7 bits.
[[nodiscard]] bool EscapeTyped(Driver& driver);
// Waits up to timeoutMs (kWaitForEver: no limit) for a byte.
[[nodiscard]] Received ReceiveTimed(Driver& driver, std::uint16_t timeoutMs);

// --- modem strings ---
void ModemSendString(Driver& driver, std::string_view text);  // up to a NUL
void ModemDial(Driver& driver, std::string_view number);
void WaitLineQuiet(Driver& driver);

// The interrupt handler's body, for tests that drive it directly.
void ReceiveInterrupt(Driver& driver);
// The same handler for bytes the machine hands over in bulk: takes from the
// front of `bytes` what ReceiveInterrupt would take one by one, under the
// same rules (the burst limit, XOFF at kXoffThreshold, a full ring), and
// stops before a byte where a rule would decide more than "take it";
// answers how many it took.
std::size_t ReceiveInBulk(Driver& driver, std::span<const std::uint8_t> bytes);

}  // namespace serial
