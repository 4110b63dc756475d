// platform/host/internal/key_decoder.h: host keyboard bytes (xterm and Linux
// console sequences, UTF-8) into what DOS direct console input reports: an
// ordinary byte, or 00h followed by the PC scan code of an extended key.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace platform::host::internal {

enum class KeyboardText : std::uint8_t { Bytes, Utf8 };

class KeyDecoder {
 public:
  explicit KeyDecoder(KeyboardText text = KeyboardText::Bytes) : text_(text) {}

  // One byte as the host terminal sent it.
  void Feed(std::uint8_t byte);
  // No byte followed within the ESC wait: a lone ESC is the ESC key, and a
  // sequence cut short is taken as the keys typed.
  void Expire();
  // A sequence (or a UTF-8 character) has begun and is not complete; Expire()
  // is due if nothing follows soon.
  [[nodiscard]] bool Pending() const { return state_ != State::Ground; }

  [[nodiscard]] bool HasKey() const { return !keys_.empty(); }
  [[nodiscard]] std::optional<std::uint8_t> Take();

 private:
  enum class State : std::uint8_t { Ground, Escape, Csi, LinuxFunction, Ss3, Utf8 };

  void Plain(std::uint8_t byte);
  void Extended(std::uint8_t scanCode);
  void AltOrEscape(std::uint8_t byte);
  void FinishCsi(std::uint8_t final);
  void FinishSs3(std::uint8_t final);
  void Abandon();

  KeyboardText text_;
  State state_ = State::Ground;
  std::string sequence_;  // bytes after ESC, or of a UTF-8 character so far
  unsigned utf8Left_ = 0;
  std::deque<std::uint8_t> keys_;
};

}  // namespace platform::host::internal
