// platform/host/internal/modem.h: `modem`, a virtual Hayes modem between the
// program and the network. Dialling a host calls it over telnet (or raw TCP);
// callers are taken from a listening socket and rung through as RING.
//
// Dial strings: ATDT HOST[:PORT] calls HOST by telnet (port 23 unless given);
// ATDT tcp:HOST:PORT calls it over raw TCP (telnet:HOST:PORT names telnet
// explicitly); ATDT NUMBER looks the digits up in the phone book, whose lines
// read `digits = host:port` (or `= tcp:host:port`). A number not in the book
// gets NO CARRIER, as a number that does not answer.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/internal/fd.h"
#include "platform/host/internal/net_connection.h"
#include "platform/host/internal/sometimes.h"
#include "platform/host/line.h"

namespace platform::host::internal {

struct ModemOptions {
  std::optional<HostPort> listen;  // where callers come in; host 127.0.0.1 unless given
  std::string phoneBookPath;       // empty: $ZARN_PHONEBOOK, if set
  unsigned autoAnswerRings = 0;    // S0 at power-on and after ATZ
  // Empty (answer=auto): telnet is offered, and a caller that does not
  // answer it is taken as raw TCP.
  std::optional<Protocol> answerProtocol;
};

// How long an answered caller has to answer our telnet offer.
inline constexpr std::chrono::milliseconds kTelnetAnswerWindow{1500};

// The text after `modem:`: options separated by commas: listen=PORT,
// listen=ADDRESS:PORT, phonebook=FILE, autoanswer=RINGS,
// answer=auto|telnet|raw.
// Throws LineError.
[[nodiscard]] ModemOptions ParseModemOptions(std::string_view text);

// Dialled digits to host:port (with an optional tcp: or telnet: in front).
class PhoneBook {
 public:
  PhoneBook() = default;
  static PhoneBook Load(const std::string& path);  // throws LineError naming the line
  [[nodiscard]] std::optional<std::string> Find(std::string_view dialled) const;
  [[nodiscard]] bool empty() const { return entries_.empty(); }

 private:
  std::map<std::string, std::string> entries_;
};

// The digits of a number as dialled ("555-1234" -> "5551234").
[[nodiscard]] std::string DialledDigits(std::string_view number);

// What the modem's telnet calls tell the far end the terminal is, when no
// module names it.
inline constexpr std::string_view kModemTerminalType = "ANSI";

enum class ResultCode : std::uint8_t { Ok = 0, Connect = 1, Ring = 2, NoCarrier = 3, Error = 4, Busy = 7 };

class ModemLine final : public io::Line {
 public:
  explicit ModemLine(ModemOptions options);  // throws LineError (phone book, listening port)

  std::size_t Read(std::span<std::uint8_t> out) override;
  void Write(std::span<const std::uint8_t> bytes) override;
  void Flush() override { call_.Flush(); }
  std::size_t PendingOutput() const override { return call_.PendingOutput(); }
  bool Carrier() override { return (mode_ == Mode::Online || mode_ == Mode::OnlineCommand) && call_.connected(); }
  void SetDtr(bool on) override;
  void SetBreak(bool on) override {
    if (on && mode_ == Mode::Online) call_.SendBreak();
  }
  bool Configure(const io::LineSettings& settings) override { return settings.baud <= io::kFastestPcSpeed; }
  void DescribeTerminal(const io::TerminalDescription& terminal) override {
    // A modem's caller is a PC terminal to the far end (a bulletin board):
    // ANSI, unless a module names what it is.
    call_.SetTerminal({terminal.module ? terminal.type : std::string(kModemTerminalType), terminal.columns,
                       terminal.rows});
  }
  int WaitDescriptor() const override;
  int OutputDescriptor() const override { return call_.fd(); }
  void Tick() override;
  int MillisUntilTick() const override;
  std::string Describe() const override { return "modem"; }

  // The port callers reach (useful when listen=0 let the system choose).
  [[nodiscard]] int listenPort() const { return listenPort_; }

 private:
  enum class Mode : std::uint8_t { Command, Dialing, Online, OnlineCommand };
  using Clock = std::chrono::steady_clock;

  // Command mode.
  void TakeCommandByte(std::uint8_t byte);
  [[nodiscard]] bool Reflected(std::uint8_t byte);
  void Execute(std::string_view line);
  void Dial(std::string_view dialString);
  void Answer();
  void Reset();
  // Online.
  void TakeOnlineByte(std::uint8_t byte, Clock::time_point now);
  void EndCall(bool tellDte);
  // Background work.
  void DoTick(Clock::time_point now);
  void TakeCallers(Clock::time_point now);
  void Ring(Clock::time_point now);

  void ToDte(std::string_view text);
  void LineEndToDte();  // S3 S4, CR LF unless changed
  void Result(ResultCode code);
  [[nodiscard]] Clock::duration GuardTime() const;

  ModemOptions options_;
  PhoneBook phoneBook_;
  std::array<std::uint8_t, 256> registers_{};
  bool echo_ = true;
  bool verbose_ = true;
  bool quiet_ = false;
  bool dtr_ = true;
  Mode mode_ = Mode::Command;
  unsigned selectedRegister_ = 0;

  // The command line being typed.
  bool sawA_ = false;
  bool inLine_ = false;
  std::string line_;
  std::string lastLine_;
  std::string reflection_;  // result texts sent, as they would come back
  bool reflecting_ = false;  // what the terminal sends may still be our results
  Clock::time_point reflectUntil_{};  // online, the CONNECT may still come back until then

  // The call.
  NetConnection call_;
  Clock::time_point dialStarted_{};
  // The escape sequence: guard time, three escape characters, guard time.
  Clock::time_point lastOnlineByte_{};
  Clock::time_point lastEscapeChar_{};
  unsigned escapeCount_ = 0;

  // Callers.
  UniqueFd listener_;
  int listenPort_ = -1;
  UniqueFd caller_;  // ringing, not yet answered
  Clock::time_point nextRing_{};

  std::deque<std::uint8_t> toDte_;
  mutable Sometimes tickWork_;  // a clock about to block makes the next Tick work at once
};

}  // namespace platform::host::internal
