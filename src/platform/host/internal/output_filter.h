// platform/host/internal/output_filter.h: keeps what a remote host sends from
// reaching past the screen. Received text streams to the host terminal (an
// xterm, a multiplexer), which also obeys control strings that write the
// user's clipboard, redefine colours and fonts, or are handed through a
// multiplexer to the terminal outside it. Those are dropped here:
//  - OSC (ESC ], or 9Dh) strings, but for a window title (OSC 0 and 2) of
//    printable ASCII, which passes, cut to kMaxTitle characters;
//  - DCS, SOS, PM and APC strings (ESC P, ESC X, ESC ^, ESC _ and their C1
//    forms), and the window-name string of the multiplexers (ESC k).
// Everything else passes as it came, a byte at a time: text, controls,
// CSI sequences (cursor movement, SGR), the other escape sequences.
//
// The string states follow the VT500 parser (as libvterm's does): a string
// ends at ST (ESC \ or 9Ch) and an OSC also at BEL; CAN and SUB cancel it;
// an ESC that is not the start of ST ends it and begins a new sequence.
// A C0 control inside an escape sequence is obeyed by the terminal and
// leaves the sequence going on, so it is passed and the sequence followed.
#pragma once

#include <utility>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::host::internal {

// Whether the screen takes bytes 80h-9Fh as C1 controls (an 8-bit screen
// shown the stream's bytes unchanged) or as text.
enum class C1Controls : std::uint8_t { Text, Obeyed };

class OutputFilter {
 public:
  // A title is shown in a window's frame or a tab: a line's worth is enough.
  static constexpr std::size_t kMaxTitle = 80;

  explicit OutputFilter(C1Controls c1 = C1Controls::Text) : c1_(c1) {}

  // One byte of the stream; returns what the screen gets now: usually the
  // byte, nothing while a sequence is held or dropped, several bytes when
  // a held ESC or a whole title goes out. Valid until the next call.
  [[nodiscard]] std::string_view Feed(std::uint8_t byte);
  // Nothing is under way: the next byte is text unless it starts a sequence.
  [[nodiscard]] bool Idle() const { return state_ == State::Ground; }
  // The stream's own output ends here (the program's text follows): what
  // was held is dropped.
  void Reset() { state_ = State::Ground; }
  // The stream has set a scroll region or origin mode, which a reset can
  // only put back by moving the cursor home.
  [[nodiscard]] bool marginsMoved() const { return marginsMoved_; }
  // The sequence just passed switched bracketed paste off (or restored it):
  // the program keeps it on, as it tells a paste from typing by it. Cleared
  // by the call.
  [[nodiscard]] bool TakePasteModeChanged() { return std::exchange(pasteModeChanged_, false); }

 private:
  enum class State : std::uint8_t {
    Ground,
    Escape,        // after ESC: held until the next byte says what it starts
    Csi,           // passed through, its parameters followed
    OscNumber,     // after ESC ]: the number says whether it is a title
    Title,         // OSC 0 or 2: gathered, sent whole at its end
    DropOsc,       // any other OSC: ends at BEL or ST
    DropString,    // DCS, SOS, PM, APC: end at ST
    StringEscape,  // ESC inside a string: ST, or the start of something new
  };

  std::string_view Ground(std::uint8_t byte);
  std::string_view Escape(std::uint8_t byte);
  std::string_view Csi(std::uint8_t byte);
  std::string_view InString(std::uint8_t byte);
  std::string_view EndTitle();
  std::string_view One(std::uint8_t byte);
  std::string_view Two(std::uint8_t first, std::uint8_t second);

  C1Controls c1_;
  State state_ = State::Ground;
  bool titleWanted_ = false;  // the string StringEscape is in is a title
  unsigned oscNumber_ = 0;
  // The CSI sequence under way: whether it is private (ESC [ ?), has an
  // intermediate, and the parameter being read; whether a 6 came already.
  bool csiPrivate_ = false;
  bool csiIntermediate_ = false;
  bool csiHasSix_ = false;
  bool csiHasPaste_ = false;  // the bracketed paste mode, 2004, is among its parameters
  bool pasteModeChanged_ = false;
  unsigned csiParameter_ = 0;
  bool marginsMoved_ = false;
  std::size_t titleSize_ = 0;
  // A title with its introducer and BEL; a byte or two of anything else.
  std::array<char, kMaxTitle + 8> title_{};
  std::array<char, 2> pass_{};
};

}  // namespace platform::host::internal
