// core/emulation_module.h: the entries every console module offers. All
// screen output and keyboard input of the program passes through them.
#pragma once

#include <cstdint>
#include <optional>

namespace core {

// The program's own screen commands. They never share the output entry with
// text: every byte the output entry gets is a character. The values are the
// codes a module without the screen-command entry takes through its output
// entry instead, the contract such modules were written for.
enum class ScreenOp : std::uint8_t {
  Clear = 0xF0,
  HighlightOn = 0xF1,
  HighlightOff = 0xF2,
  MenuScreen = 0xF3,      // the menus begin: a clean screen of their own
  TerminalScreen = 0xF4,  // online mode resumes
};

struct ModuleArguments {
  std::uint8_t arg1, arg2, arg3, arg4;
};

class EmulationModule {
 public:
  virtual ~EmulationModule() = default;
  virtual void Initialise(ModuleArguments args) = 0;  // entry +0
  [[nodiscard]] virtual std::uint8_t KeyStatus() = 0; // entry +3: non-zero when a key waits
  virtual std::uint8_t ReadKey() = 0;                 // entry +6: only after KeyStatus said so
  virtual void Output(std::uint8_t c) = 0;            // entry +9: a character, any byte
  virtual void ScreenCommand(ScreenOp op) = 0;        // entry +26, or F0h-F4h through +9

  // The extended entries, which a module may lack (the calls then do
  // nothing). Online mode begins or ends: while it lasts keys go to the
  // line, and the keys the remote side knows by a sequence of bytes (the
  // cursor keys, F1-F12) come from ReadKey as that sequence.
  virtual void OnlineKeys(bool on) { (void)on; }                     // entry +16
  // The next byte the module wants sent on the line: its answer to what it
  // was shown, such as a cursor position report.
  virtual std::optional<std::uint8_t> TakeAnswer() { return std::nullopt; }  // entry +19

  // Whether the key ReadKey handed out last was a character typed as it is
  // (text for the line, all 8 bits of it), not a function-key code or a
  // byte of a key's sequence. No entry of the module's: the console that
  // runs it knows which keys it took.
  [[nodiscard]] virtual bool LastKeyTyped() const { return false; }
};

}  // namespace core
