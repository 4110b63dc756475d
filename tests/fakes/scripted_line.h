// tests/fakes/scripted_line.h: the far end of the line as a small script on
// the virtual timeline. It records what the program sends and reacts to it:
//
//   peer.On("ATDT5551234\r").Reply("CONNECT\r\n").RaiseCarrierAfter(platform::Seconds(2));
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/line.h"
#include "tests/fakes/virtual_clock.h"

namespace fakes {

class ScriptedLine;

// One reaction, run when the program has sent `trigger`.
class Rule {
 public:
  Rule& Reply(std::string_view bytes, platform::LoopCount after = {});
  Rule& RaiseCarrierAfter(platform::LoopCount after);
  Rule& DropCarrierAfter(platform::LoopCount after);
  Rule& Then(std::function<void()> action);
  Rule& Repeatedly();  // fire on every match, not only the first

 private:
  friend class ScriptedLine;
  explicit Rule(ScriptedLine& line, std::string trigger) : line_(&line), trigger_(std::move(trigger)) {}
  ScriptedLine* line_;
  std::string trigger_;
  std::vector<std::function<void()>> actions_;
  bool repeat_ = false;
  bool fired_ = false;
  std::size_t searchFrom_ = 0;
};

class ScriptedLine final : public platform::io::Line {
 public:
  explicit ScriptedLine(VirtualClock& clock) : clock_(clock) {}

  // --- the script ---
  // Bytes that arrive at the program now (or after a delay).
  void Send(std::string_view bytes, platform::LoopCount after = {});
  void SendBytes(std::span<const std::uint8_t> bytes, platform::LoopCount after = {});
  Rule& On(std::string_view sent);
  void SetCarrier(bool on) { carrier_ = on; }
  void NeverRaiseCarrier() { carrier_ = false; }
  // Echo every byte the program sends back to it (a full-duplex host).
  void SetEcho(bool on) { echo_ = on; }
  // Called with each byte the program sends.
  void OnByte(std::function<void(std::uint8_t)> handler) { onByte_ = std::move(handler); }

  // --- what happened ---
  [[nodiscard]] const std::string& sent() const { return sent_; }
  void ClearSent() { sent_.clear(); }
  [[nodiscard]] bool dtr() const { return dtr_; }
  [[nodiscard]] const std::vector<bool>& dtrChanges() const { return dtrChanges_; }
  [[nodiscard]] const std::vector<bool>& breakChanges() const { return breakChanges_; }
  [[nodiscard]] const platform::io::LineSettings& settings() const { return settings_; }
  [[nodiscard]] std::size_t unreadBytes() const { return incoming_.size(); }
  // Host writes (Flush calls that moved bytes), for batching checks.
  [[nodiscard]] std::size_t writeCalls() const { return writeCalls_; }

  // --- Line ---
  std::size_t Read(std::span<std::uint8_t> out) override;
  void Write(std::span<const std::uint8_t> bytes) override;
  void Flush() override;
  std::size_t PendingOutput() const override { return pending_.size(); }
  bool Carrier() override { return carrier_; }
  void SetDtr(bool on) override;
  void SetBreak(bool on) override { breakChanges_.push_back(on); }
  bool Configure(const platform::io::LineSettings& s) override {
    if (s.baud > fastestSpeed) return false;
    settings_ = s;
    return true;
  }
  unsigned fastestSpeed = 4000000;  // speeds above it are refused, as a device would
  int WaitDescriptor() const override { return -1; }
  std::string Describe() const override { return "scripted"; }

  VirtualClock& clock() { return clock_; }

 private:
  void Deliver(std::uint8_t byte);
  void CheckRules();

  VirtualClock& clock_;
  std::deque<std::uint8_t> incoming_;
  std::vector<std::uint8_t> pending_;
  std::string sent_;
  std::deque<Rule> rules_;
  std::function<void(std::uint8_t)> onByte_;
  bool carrier_ = true;
  bool echo_ = false;
  bool dtr_ = false;
  std::vector<bool> dtrChanges_;
  std::vector<bool> breakChanges_;
  platform::io::LineSettings settings_{};
  std::size_t writeCalls_ = 0;
};

}  // namespace fakes
