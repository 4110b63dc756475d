// platform/io/line.h: the host end of the serial line, behind the virtual 8250.
//
// A backend moves raw bytes and the modem signals. It never blocks: reads take
// what is there, writes are gathered and written out when the program waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform::io {

enum class Parity : std::uint8_t { None, Odd, Even };

struct LineSettings {
  unsigned baud = 300;
  unsigned dataBits = 7;  // 5 to 8
  Parity parity = Parity::Even;
  unsigned stopBits = 1;  // 1 or 2
  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// The console the far end is shown on: telnet's TERMINAL-TYPE and window
// size, a pty's window size.
struct TerminalDescription {
  std::string type;            // "xterm-256color", a module's name; empty: not known
  std::uint16_t columns = 0;   // 0: not known
  std::uint16_t rows = 0;
  bool module = false;         // the type is a loaded emulation module's name
  friend bool operator==(const TerminalDescription&, const TerminalDescription&) = default;
};

// The fastest speed of the PC's own UART clock. Lines without a speed of
// their own (sockets, programs, the virtual modem) take any speed up to it;
// only a real tty goes beyond, as far as its driver does.
inline constexpr unsigned kFastestPcSpeed = 115200;

class Line {
 public:
  virtual ~Line() = default;

  // Takes up to out.size() received bytes; 0 when none are there now.
  virtual std::size_t Read(std::span<std::uint8_t> out) = 0;
  // Queues bytes to send, in order. They go out by Flush() at the latest.
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  // Writes out what Write() gathered, as far as the host takes it now.
  virtual void Flush() = 0;
  // Bytes written but not yet taken by the host (back-pressure for the UART).
  [[nodiscard]] virtual std::size_t PendingOutput() const = 0;

  // MSR bit 7.
  [[nodiscard]] virtual bool Carrier() = 0;
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) { (void)on; }
  virtual void SetBreak(bool on) = 0;
  // False, with the line as it was, when the host cannot run at the speed.
  [[nodiscard]] virtual bool Configure(const LineSettings& settings) = 0;
  // The console has changed (at start, a module loaded, the window resized).
  virtual void DescribeTerminal(const TerminalDescription& terminal) { (void)terminal; }

  // A descriptor to wait on for received bytes (poll POLLIN), or -1.
  [[nodiscard]] virtual int WaitDescriptor() const = 0;
  // A descriptor that polls POLLOUT when the host takes more of what
  // PendingOutput() counts, or -1. A wait with output pending wakes on it,
  // so that the last of a stream goes out as soon as the far end reads,
  // not at the wait's end.
  [[nodiscard]] virtual int OutputDescriptor() const { return -1; }
  // Time passes: backends with timers of their own (the virtual modem's guard
  // time, telnet negotiation) do their work here. Called at every pump.
  virtual void Tick() {}
  // How soon Tick() has timed work to do, in milliseconds (0: now), or -1
  // when it has none; a clock that blocks wakes up by then.
  [[nodiscard]] virtual int MillisUntilTick() const { return -1; }
  // True when no byte is lost or changed on the way (a network, a local
  // program, a pty); a real serial device is not. Protocols that can stream
  // without acknowledgements offer it only then.
  [[nodiscard]] virtual bool Reliable() const { return true; }
  // A short description for messages, e.g. "tty:/dev/ttyUSB0".
  [[nodiscard]] virtual std::string Describe() const = 0;
};

}  // namespace platform::io
