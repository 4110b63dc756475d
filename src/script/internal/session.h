// script/internal/session.h: what a running script holds between calls:
// the text read from the line and not yet matched, the waits, and the
// console captured while a command or a transfer runs.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/emulation_module.h"
#include "script/script.h"

namespace script::internal {

// The received text kept for expect and before: the last 64 KiB. A flood
// longer than that loses its oldest text, never the memory's bound.
inline constexpr std::size_t kKeptLimit = 64 * 1024;
// A match is looked for in the text that came since the last look and this
// much before it, so a flood is not searched again from its start with each
// chunk: a match may be up to 8 KiB long.
inline constexpr std::size_t kMatchReach = 8 * 1024;

// How a wait ended.
enum class WaitEnd : std::uint8_t { Data, TimedOut, Escape, CarrierLost, Stop };

// Passes everything to the module in force and keeps a copy of what is
// printed; headless, nothing reaches the screen.
class CapturingConsole final : public core::EmulationModule {
 public:
  CapturingConsole(core::EmulationModule& inner, bool pass) : inner_(inner), pass_(pass) {}
  void Initialise(core::ModuleArguments args) override { inner_.Initialise(args); }
  std::uint8_t KeyStatus() override { return inner_.KeyStatus(); }
  std::uint8_t ReadKey() override { return inner_.ReadKey(); }
  void Output(std::uint8_t c) override {
    captured_.push_back(static_cast<char>(c));
    if (pass_) inner_.Output(c);
  }
  void ScreenCommand(core::ScreenOp op) override {
    if (pass_) inner_.ScreenCommand(op);
  }
  void OnlineKeys(bool on) override { inner_.OnlineKeys(on); }
  std::optional<std::uint8_t> TakeAnswer() override { return inner_.TakeAnswer(); }
  bool LastKeyTyped() const override { return inner_.LastKeyTyped(); }
  [[nodiscard]] const std::string& captured() const { return captured_; }

 private:
  core::EmulationModule& inner_;
  bool pass_;
  std::string captured_;
};

// Puts the capturing console in force for its scope.
class ConsoleCapture {
 public:
  ConsoleCapture(core::App& app, bool pass);
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  [[nodiscard]] const std::string& text() const { return console_->captured(); }

 private:
  core::App& app_;
  core::EmulationModule* saved_;
  std::unique_ptr<CapturingConsole> console_;
};

class Session {
 public:
  Session(core::App& app, const ScriptOptions& options) : app_(app), options_(options) {}

  core::App& app() { return app_; }
  [[nodiscard]] bool headless() const { return options_.console == Console::Headless; }

  // Waits until the clock reaches `deadline` for a received byte (or ESC,
  // the trigger, a carrier loss), and moves what the ring holds into the
  // kept text.
  [[nodiscard]] WaitEnd WaitForText(std::uint64_t deadline);
  // Moves what the ring holds now into the kept text, showing it.
  void TakeReceived();
  [[nodiscard]] std::uint64_t Now() const;
  [[nodiscard]] std::uint64_t DeadlineIn(double seconds) const;

  // The kept text not yet matched, and where the next look begins.
  [[nodiscard]] const std::string& kept() const { return kept_; }
  [[nodiscard]] std::size_t searchFrom() const {
    return kept_.size() > unlooked_ + kMatchReach ? kept_.size() - unlooked_ - kMatchReach : 0;
  }
  void Looked() { unlooked_ = 0; }
  // A new expect looks at all the kept text once: its patterns are new.
  void LookAgain() { unlooked_ = kept_.size(); }
  // A match at [start, end): before() is what preceded it, the kept text
  // what follows.
  void Matched(std::size_t start, std::size_t end);
  [[nodiscard]] const std::string& before() const { return before_; }

  // Text of the script's own (print, log): headless to stdout or stderr, on
  // the screen with a terminal.
  void Print(std::string_view text);
  void Log(std::string_view text);

  // What stops the script for good: once set, every call and the count hook
  // raise an error again, so a pcall cannot keep it running.
  void Stop(ScriptEnd end) {
    if (!stopping_) stopEnd_ = std::move(end);
    stopping_ = true;
  }
  [[nodiscard]] bool stopping() const { return stopping_; }
  [[nodiscard]] const ScriptEnd& stopEnd() const { return stopEnd_; }
  // An exception of the program's (a signal's end, a mode switch) met while
  // the script was inside a call; thrown on after the script.
  void Hold(std::exception_ptr e) {
    if (!held_) held_ = e;
    Stop({ScriptEnd::Kind::Stopped, 0, {}});
  }
  [[nodiscard]] std::exception_ptr held() const { return held_; }

 private:
  void Show(std::string_view text);
  core::App& app_;
  ScriptOptions options_;
  std::string kept_;
  std::size_t unlooked_ = 0;  // bytes at the end of kept_ no look has seen
  std::string before_;
  bool stopping_ = false;
  ScriptEnd stopEnd_;
  std::exception_ptr held_;
};

}  // namespace script::internal
