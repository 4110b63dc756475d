// Numbers from text and into templates.
#include "files/numbers.h"

#include "core/console.h"

namespace files {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// The letter that names a radix, which also ends the number wherever it stands.
bool IsRadixLetter(char c, unsigned radix) {
  switch (radix) {
    case 10: return c == 'D';
    case 16: return c == 'H';
    case 8: return c == 'O' || c == 'Q';
    case 2: return c == 'B';
    default: return false;
  }
}

std::optional<unsigned> DigitValue(char c, unsigned radix) {
  const std::size_t at = kHexDigits.find(c);
  if (at == std::string_view::npos || at >= radix) return std::nullopt;
  return static_cast<unsigned>(at);
}

// Right-aligned, leading zeros as blanks, the units digit always shown.
std::size_t FillDecimal(std::span<char> tmpl, std::size_t at, unsigned value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) {
    tmpl[at + i] = (value != 0 || i == width - 1) ? static_cast<char>('0' + value % 10) : ' ';
    value /= 10;
  }
  return at + width;
}

}  // namespace

std::optional<std::uint16_t> ParseNumber(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  // An empty text has no last character to take the radix from: it fails.
  if (text.empty()) return std::nullopt;
  unsigned radix = 0;
  const char last = static_cast<char>(core::ToUpper(static_cast<std::uint8_t>(text.back())));
  if ((last >= '0' && last <= '9') || last == 'D') {
    radix = 10;
  } else if (last == 'H') {
    radix = 16;
  } else if (last == 'O' || last == 'Q') {
    radix = 8;
  } else if (last == 'B') {
    radix = 2;
  } else {
    return std::nullopt;
  }
  bool negative = false;
  if (text.front() == '+') {
    text.remove_prefix(1);
  } else if (text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  std::uint16_t value = 0;
  for (const char raw : text) {
    const char c = static_cast<char>(core::ToUpper(static_cast<std::uint8_t>(raw)));
    if (IsRadixLetter(c, radix)) break;
    const std::optional<unsigned> digit = DigitValue(c, radix);
    if (!digit) return std::nullopt;
    value = static_cast<std::uint16_t>(value * radix + *digit);  // wraps in 16 bits, as written
  }
  return negative ? static_cast<std::uint16_t>(-value) : value;
}

std::size_t FillDecimal5(std::span<char> tmpl, std::size_t at, std::uint16_t value) {
  return FillDecimal(tmpl, at, value, 5);
}

std::size_t FillDecimal3(std::span<char> tmpl, std::size_t at, std::uint8_t value) {
  return FillDecimal(tmpl, at, value, 3);
}

std::size_t FillHexByte(std::span<char> tmpl, std::size_t at, std::uint8_t value) {
  tmpl[at] = kHexDigits[value >> 4];
  tmpl[at + 1] = kHexDigits[value & 0x0F];
  return at + 2;
}

void PrintHexByte(core::App& app, std::uint8_t value) {
  core::PutChar(app, static_cast<std::uint8_t>(kHexDigits[value >> 4]));
  core::PutChar(app, static_cast<std::uint8_t>(kHexDigits[value & 0x0F]));
}

}  // namespace files
