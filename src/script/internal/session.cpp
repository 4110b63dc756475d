#include "script/internal/session.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/console.h"
#include "serial/serial.h"
#include "text/capture.h"

namespace script::internal {

namespace {

// A wait looks at the keyboard and the carrier at least this often.
constexpr platform::LoopCount kLookEvery = platform::Milliseconds(100);

}  // namespace

ConsoleCapture::ConsoleCapture(core::App& app, bool pass)
    : app_(app), saved_(app.module), console_(std::make_unique<CapturingConsole>(*app.module, pass)) {
  app_.module = console_.get();
}

ConsoleCapture::~ConsoleCapture() {
  // A command that loaded a module put that one in force: it stays.
  if (app_.module == console_.get()) app_.module = saved_;
}

std::uint64_t Session::Now() const { return app_.machine.clock().Now(); }

std::uint64_t Session::DeadlineIn(double seconds) const {
  const double ms = std::clamp(seconds, 0.0, 1e9) * 1000.0;
  return Now() + platform::Milliseconds(static_cast<std::uint64_t>(ms)).iterations;
}

void Session::TakeReceived() {
  std::array<std::uint8_t, serial::kRingSize> chunk;
  while (serial::SerialAvailable(app_)) {
    const std::size_t n = serial::SerialGetMany(app_, chunk);
    if (n == 0) break;
    const std::string_view text(reinterpret_cast<const char*>(chunk.data()), n);
    Show(text);
    kept_.append(text);
    unlooked_ += n;
    if (kept_.size() > kKeptLimit) {
      kept_.erase(0, kept_.size() - kKeptLimit);
      unlooked_ = std::min(unlooked_, kept_.size());
    }
  }
}

void Session::Show(std::string_view text) {
  // As the online loop does: what is shown is captured too, so a capture
  // file opened with CAPT holds what the script read.
  for (const char c : text) text::CaptureChar(app_, static_cast<std::uint8_t>(c));
  if (options_.received == Received::Dropped) return;
  if (headless()) {
    app_.machine.terminal().OutputRaw(text);
    return;
  }
  for (const char c : text) core::PutChar(app_, static_cast<std::uint8_t>(c));
}

WaitEnd Session::WaitForText(std::uint64_t deadline) {
  for (;;) {
    if (stopping_) return WaitEnd::Stop;
    if (serial::SerialAvailable(app_)) {
      TakeReceived();
      return WaitEnd::Data;
    }
    if (!serial::CarrierPresent(app_)) return WaitEnd::CarrierLost;
    // Headless, what stdin brings is no keyboard: it is read and dropped,
    // so a pipe left open does not end every wait at once.
    while (app_.module->KeyStatus() != 0) {
      const std::uint8_t key = app_.module->ReadKey();
      if (headless()) continue;
      if (key != 0 && key == app_.params.escapeTrigger) {
        Stop({ScriptEnd::Kind::Stopped, 0, "stopped by the escape trigger"});
        return WaitEnd::Stop;
      }
      if ((key & 0x7F) == serial::kEsc) return WaitEnd::Escape;
    }
    const std::uint64_t now = Now();
    if (now >= deadline) return WaitEnd::TimedOut;
    app_.machine.clock().WaitForInput({std::min(deadline - now, kLookEvery.iterations)});
  }
}

void Session::Matched(std::size_t start, std::size_t end) {
  before_.assign(kept_, 0, start);
  kept_.erase(0, end);
  unlooked_ = kept_.size();
}

void Session::Print(std::string_view text) {
  if (headless()) {
    // Out at once: a script busy in Lua after it prints waits for nothing
    // that would write it out.
    app_.machine.terminal().OutputRaw(text);
    app_.machine.FlushOutput();
    return;
  }
  for (const char c : text) {
    if (c == '\n') core::PutChar(app_, '\r');
    core::PutChar(app_, static_cast<std::uint8_t>(c));
  }
}

void Session::Log(std::string_view text) {
  if (headless()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return;
  }
  core::HighlightOn(app_);
  Print(text);
  core::HighlightOff(app_);
  Print("\n");
}

}  // namespace script::internal
