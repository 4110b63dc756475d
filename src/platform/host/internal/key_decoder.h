// platform/host/internal/key_decoder.h: host keyboard bytes (xterm and Linux
// console sequences, UTF-8) into what DOS direct console input reports: an
// ordinary byte, or 00h followed by the PC scan code of an extended key.
//
// What the terminal sends of its own accord or because it was asked (cursor
// position and device reports, focus events, paste brackets, mouse reports,
// OSC and DCS strings) is dropped: a remote host can make the terminal send
// those, so they must never become keys.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/io/key_bursts.h"

namespace platform::host::internal {

// What typed bytes from 80h up are: passed on as they are, UTF-8 or Latin-1
// text to be turned into the PC character (one without a PC code is
// dropped), or Latin-1 text to be sent as UTF-8.
enum class KeyboardText : std::uint8_t { Bytes, Utf8, Latin1, Latin1AsUtf8 };

class KeyDecoder {
 public:
  explicit KeyDecoder(KeyboardText text = KeyboardText::Bytes) : text_(text) {}

  // One byte as the host terminal sent it.
  void Feed(std::uint8_t byte);
  // No byte followed within the ESC wait: a lone ESC is the ESC key, and a
  // sequence cut short is taken as the keys typed.
  void Expire();
  // A sequence (or a UTF-8 character, or a bracketed paste) has begun and is
  // not complete; Expire() is due if nothing follows soon. A terminal sends
  // a paste at once: one whose end never came (a terminal cut off) must not
  // make every key after it a pasted one.
  [[nodiscard]] bool Pending() const { return state_ != State::Ground || keys_.Pasting(); }

  // Watches what goes to the terminal for requests of a cursor position
  // report (ESC [ 6 n): while one is outstanding, ESC [ 1 ; c R is its answer
  // and not a modified F3; and of the device attributes (ESC [ c, ESC [ 0 c).
  // True when `byte` completed such a request.
  bool NoteOutput(std::uint8_t byte);
  [[nodiscard]] bool WatchingOutput() const { return request_ != Request::None; }
  // The terminal did not answer in time: a later ESC [ 1 ; c R is F3 again.
  void ForgetReportRequests() {
    reportsExpected_ = 0;
    attributesExpected_ = 0;
  }
  // The terminal's answers to the requests seen (a cursor position report,
  // the device attributes), byte by byte: they are the remote side's, which
  // asked, and never keys.
  [[nodiscard]] std::optional<std::uint8_t> TakeAnswer();

  [[nodiscard]] bool HasKey() { return keys_.HasKey(); }
  [[nodiscard]] std::optional<std::uint8_t> Take() { return keys_.Take(); }
  // The terminal's reads: each that follows the last after a pause begins
  // a burst of its own. A bracketed paste (ESC [ 200 ~ ... ESC [ 201 ~) is
  // one burst, its keys marked as pasted.
  void NewBurst() { keys_.NewBurst(); }
  void SetKeyUse(io::KeyUse use) { keys_.SetUse(use); }
  [[nodiscard]] io::KeyUse keyUse() const { return keys_.use(); }
  void DropRestOfBurst() { keys_.DropRestOfBurst(); }
  [[nodiscard]] bool Pasting() const { return keys_.Pasting(); }

 private:
  enum class State : std::uint8_t {
    Ground, Escape, Csi, LinuxFunction, Ss3, Utf8,
    Mouse,         // the three bytes of an X10 mouse report
    DcsOrAlt,      // ESC P: a DCS reply, or Alt-P
    String,        // an OSC, DCS, APC or PM string, up to BEL or ST
    StringEscape,  // an ESC inside one: ST, or the string was cut
  };
  // Where the watch of the output stands in ESC [ ? 6 n.
  enum class Request : std::uint8_t { None, Escape, Csi, Six, Zero };

  void Plain(std::uint8_t byte);
  void Extended(std::uint8_t scanCode);
  void AltOrEscape(std::uint8_t byte);
  void FinishCsi(std::uint8_t final);
  void FinishSs3(std::uint8_t final);
  void Abandon();
  void KeepAnswer(std::uint8_t final);
  [[nodiscard]] bool IsReport() const;


  KeyboardText text_;
  State state_ = State::Ground;
  std::string sequence_;  // bytes after ESC, or of a UTF-8 character so far
  unsigned utf8Left_ = 0;
  unsigned mouseLeft_ = 0;
  bool overlong_ = false;  // a sequence too long for any key: a report
  unsigned reportsExpected_ = 0;
  unsigned attributesExpected_ = 0;
  std::deque<std::uint8_t> answers_;
  Request request_ = Request::None;
  io::KeyBursts keys_;
};

}  // namespace platform::host::internal
