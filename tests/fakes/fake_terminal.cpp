#include "tests/fakes/fake_terminal.h"

namespace fakes {

void FakeTerminal::Type(std::string_view keys) {
  for (const char c : keys) keys_.push_back(static_cast<std::uint8_t>(c));
}

void FakeTerminal::TypeExtended(std::uint8_t scanCode) {
  keys_.push_back(0);
  keys_.push_back(scanCode);
}

std::optional<std::uint8_t> FakeTerminal::ReadKeyByte() {
  if (keys_.empty()) return std::nullopt;
  const std::uint8_t c = keys_.front();
  keys_.pop_front();
  return c;
}

}  // namespace fakes
