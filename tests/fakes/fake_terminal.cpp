#include "tests/fakes/fake_terminal.h"

namespace fakes {

void FakeTerminal::Type(std::string_view keys) {
  for (const char c : keys) {
    keys_.NewBurst();
    keys_.Push(static_cast<std::uint8_t>(c));
  }
}

void FakeTerminal::TypeBurst(std::string_view keys) {
  keys_.NewBurst();
  for (const char c : keys) keys_.Push(static_cast<std::uint8_t>(c));
}

void FakeTerminal::Paste(std::string_view text) {
  keys_.BeginPaste();
  for (const char c : text) keys_.Push(static_cast<std::uint8_t>(c));
  keys_.EndPaste();
}

void FakeTerminal::TypeExtended(std::uint8_t scanCode) {
  keys_.NewBurst();
  keys_.Push(0);
  keys_.Push(scanCode);
}

std::optional<std::uint8_t> FakeTerminal::ReadKeyByte() { return keys_.Take(); }

}  // namespace fakes
