// Numbers from text, and the template fillers.
#include "formats/formats.h"

namespace formats {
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

std::size_t Put(std::span<char> tmpl, std::size_t at, std::string_view word) {
  for (const char c : word) {
    if (at < tmpl.size()) tmpl[at] = c;
    ++at;
  }
  return at;
}

struct WordPlace {
  std::uint8_t offset, length;
};
constexpr WordPlace kWordPlaces[] = {
    {0, 3}, {3, 3}, {6, 4}, {10, 4}, {14, 4}, {18, 4}, {22, 4}, {26, 3}, {29, 3}, {32, 7}, {39, 7}, {46, 7},
};

}  // namespace

std::optional<std::uint16_t> ParseNumber(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  // An empty text has no last character to take the radix from: it fails.
  if (text.empty()) return std::nullopt;
  unsigned radix = 0;
  const char last = static_cast<char>(ToUpper(static_cast<std::uint8_t>(text.back())));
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
    const char c = static_cast<char>(ToUpper(static_cast<std::uint8_t>(raw)));
    if (IsRadixLetter(c, radix)) break;
    const std::optional<unsigned> digit = DigitValue(c, radix);
    if (!digit) return std::nullopt;
    value = static_cast<std::uint16_t>(value * radix + *digit);  // wraps in 16 bits, as written
  }
  return negative ? static_cast<std::uint16_t>(-value) : value;
}

std::optional<std::uint32_t> ParseSpeed(std::string_view text) {
  std::string_view digits = text.substr(0, text.find('\0'));
  if (!digits.empty() && (digits.back() == 'D' || digits.back() == 'd')) digits.remove_suffix(1);
  if (!digits.empty() && digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint32_t value = 0;
    for (const char c : digits) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 0xFFFF) return value;
  }
  return ParseNumber(text);
}

std::string_view Word(const DisplayWords& words, DisplayWord word) {
  const WordPlace place = kWordPlaces[static_cast<std::size_t>(word)];
  return {words.data() + place.offset, place.length};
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

std::size_t FillOnOff(const DisplayWords& words, std::span<char> tmpl, std::size_t at, std::uint8_t value) {
  return Put(tmpl, at, Word(words, value == 0 ? DisplayWord::Off : DisplayWord::On));
}

std::size_t FillDuplex(const DisplayWords& words, std::span<char> tmpl, std::size_t at, std::uint8_t value) {
  return Put(tmpl, at, Word(words, value == 0 ? DisplayWord::Half : DisplayWord::Full));
}

std::size_t FillRole(const DisplayWords& words, std::span<char> tmpl, std::size_t at, std::uint8_t value) {
  return Put(tmpl, at, Word(words, value == 1 ? DisplayWord::Answer : DisplayWord::Originate));
}

std::size_t FillParity(const DisplayWords& words, std::span<char> tmpl, std::size_t at, std::uint8_t value) {
  const DisplayWord word = value == 0 ? DisplayWord::None : value == 1 ? DisplayWord::Odd : DisplayWord::Even;
  return Put(tmpl, at, Word(words, word));
}

std::string DisplaySafe(std::string_view text) {
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<std::uint8_t>(ch);
    if (c < 0x20 || c == 0x7F) {
      shown += '^';
      shown += static_cast<char>(c ^ 0x40);
    } else if (c >= 0x80 && c <= 0x9F) {
      shown += "\\x";
      shown += kHexDigits[c >> 4];
      shown += kHexDigits[c & 0x0F];
    } else {
      shown += ch;
    }
  }
  return shown;
}

std::size_t FillCharDisplay(std::span<char> tmpl, std::size_t at, std::uint8_t c) {
  const char shown[2] = {c < 0x20 ? '^' : static_cast<char>(c), c < 0x20 ? static_cast<char>(c + 0x40) : ' '};
  return Put(tmpl, at, std::string_view(shown, 2));
}

std::size_t FillTemplate(std::span<char> tmpl, std::size_t at, std::span<const char> field, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const char c = i < field.size() ? field[i] : '\0';
    if (at < tmpl.size()) tmpl[at] = c == '\0' ? ' ' : c;
    ++at;
  }
  return at;
}

std::size_t CopyTextToTemplate(std::span<char> tmpl, std::size_t at, std::string_view text, std::size_t n) {
  return Put(tmpl, at, text.substr(0, n));
}

void FillNumber(std::string& line, std::size_t at, std::size_t width, std::uint64_t value) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  line.replace(at, width, digits);
}

void FillTwoDigits(std::string& line, std::size_t at, unsigned value, bool blankLeadingZero) {
  line[at] = (blankLeadingZero && value < 10) ? ' ' : static_cast<char>('0' + value / 10 % 10);
  line[at + 1] = static_cast<char>('0' + value % 10);
}

}  // namespace formats
