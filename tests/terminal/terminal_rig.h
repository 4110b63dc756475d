// tests/terminal/terminal_rig.h: a rig with the port open and the helpers
// the online, macro and dialer tests share.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/console.h"
#include "platform/io/sink.h"
#include "settings/parameter_block.h"
#include "tests/fakes/rig.h"

namespace terminal_test {

inline constexpr std::string_view kStatusScreen = "[status screen]\r\n";

// A rig with the start-up defaults and the port open, tabs shown as they are.
struct OpenRig {
  explicit OpenRig(fakes::RigOptions options = {}) : rig(options) {
    rig.OpenPort();
    app().params.expandTabsConsole = 0;
    rig.peer().ClearSent();
    rig.ClearScreen();
    // A loop that idles with nothing left to do ends the script soon.
    rig.clock().SetIdleLimit(platform::Seconds(5));
    // The status screen is the program top's; here a stand-in marks where it goes.
    app().hooks.showStatusScreen = [this] { core::PrintText(app(), kStatusScreen); };
  }
  core::App& app() { return rig.app(); }
  // What the program has sent on the line so far.
  std::string Sent() {
    rig.machine().FlushOutput();
    return rig.peer().sent();
  }
  fakes::Rig rig;
};

inline void SetMacro(core::App& app, std::size_t index, std::string_view text) {
  settings::MacroString& m = app.params.macros[index];
  m.text.fill('\0');
  text.copy(m.text.data(), std::min(text.size(), m.text.size() - 1));
  m.definedMark = settings::kMacroDefinedMark;
  m.lengthWithNul = static_cast<std::uint8_t>(text.size() + 1);
}

// LST: into a string.
class StringSink final : public platform::io::Sink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void Put(std::uint8_t byte) override { out_.push_back(static_cast<char>(byte)); }

 private:
  std::string& out_;
};

// LST: into a string, from a printer that is behind: each of its first
// lines keeps the writer waiting, as a full pipe to the print command does.
class SlowPrinter final : public platform::io::Sink {
 public:
  SlowPrinter(fakes::VirtualClock& clock, std::string& out, std::size_t slowLines, platform::LoopCount perLine)
      : slowLinesLeft(slowLines), clock_(clock), out_(out), perLine_(perLine) {}
  void Put(std::uint8_t byte) override {
    out_.push_back(static_cast<char>(byte));
    if (byte != '\n' || slowLinesLeft == 0) return;
    --slowLinesLeft;
    clock_.Delay(perLine_);
  }
  std::size_t slowLinesLeft;

 private:
  fakes::VirtualClock& clock_;
  std::string& out_;
  platform::LoopCount perLine_;
};

inline std::uint64_t Ms(std::uint64_t ms) { return platform::Milliseconds(ms).iterations; }

}  // namespace terminal_test
