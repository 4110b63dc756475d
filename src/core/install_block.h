// core/install_block.h: the installation record: UART, vector slot, module
// arguments, default triggers and emulation, and the host side of the port.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core {

struct DriveMapping {
  char letter;
  std::string directory;
};

// What bytes 80h-FFh from the line mean on the screen.
enum class CharsetChoice : std::uint8_t {
  Auto,  // per sequence: valid UTF-8 is text, any other byte its PC glyph
  Cp437,
  Utf8,
  Raw,
};

struct InstallBlock {
  std::uint16_t portBase = 0;       // 0: not installed
  std::uint16_t irqVectorSlot = 0;
  std::uint8_t moduleArg1 = 0x07;
  std::uint8_t moduleArg2 = 0x70;
  std::uint8_t moduleArg3 = 0x00;
  std::uint8_t moduleArg4 = 0x00;
  // The triggers are keys taken from the remote side, so they are the
  // control keys no common shell, editor or multiplexer of the remote (or
  // local) side needs: ^J is Enter, ^K kill-line, ^B the tmux prefix and
  // page-back in vi and less. ^] leaves, as in telnet clients (vim's tag
  // jump is the one user); ^\ opens the prompt, easy to reach and harmless
  // when hit by mistake (it costs the remote its quit signal and nano's
  // replace, which has M-R too); ^^, bound nowhere but vim's alternate file
  // and nano's mark (M-A too), sends a line break, whose mistaken use costs
  // most. ^_ is undo in readline and emacs. Records written before keep the
  // triggers they hold.
  std::uint8_t defaultEscapeTrigger = 0x1D;   // ^]
  std::uint8_t defaultCommandTrigger = 0x1C;  // ^\ (FS)
  std::uint8_t defaultBreakTrigger = 0x1E;    // ^^ (RS)
  // Blank: the built-in console, which needs no module file beside the program.
  std::array<char, 8> defaultEmulationName{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  // Installation-only field copied into the record's installConnectType.
  std::uint8_t installConnectType = 0;
  // The host side.
  std::string line;                 // LINE form; empty: none given
  std::vector<DriveMapping> drives; // beyond A:
  // The drive a caller in the answer role works on, selected for the length
  // of the call; 0: the user's current drive.
  char callersDrive = 0;
  std::string printer;              // SINK form; empty: a file in A:'s root
  CharsetChoice charset = CharsetChoice::Auto;
  // Where the record was read from (never written into it); empty: nowhere.
  std::string recordFile;
};

}  // namespace core
