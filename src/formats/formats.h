// formats/formats.h: the pure conversions the whole program shares: numbers
// from text, and the template fillers that put numbers, words and fields
// into a screen's template. Nothing here needs the program's working storage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace formats {

[[nodiscard]] constexpr std::uint8_t ToUpper(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 0x20) : c;
}

// A 16-bit value with an optional sign and a radix letter at the end: none or
// D decimal, H hexadecimal, O or Q octal, B binary. Wraps on overflow.
[[nodiscard]] std::optional<std::uint16_t> ParseNumber(std::string_view text);
// A line speed: ParseNumber's rules, except that a plain decimal number (no
// sign, an optional D) may go past 16 bits, as 115200 does.
[[nodiscard]] std::optional<std::uint32_t> ParseSpeed(std::string_view text);

// The fixed words a parameter record carries (its displayWords field), in
// their order; the defaults are kDefaultDisplayWords.
using DisplayWords = std::array<char, 53>;
inline constexpr std::string_view kDefaultDisplayWords = "OFFON HALFFULLNONEODD EVENANSORGDIRECT ONLINE OFFLINE";
static_assert(kDefaultDisplayWords.size() == std::tuple_size_v<DisplayWords>);
enum class DisplayWord : std::uint8_t {
  Off, On, Half, Full, None, Odd, Even, Answer, Originate, Direct, Online, Offline
};
[[nodiscard]] std::string_view Word(const DisplayWords& words, DisplayWord word);

// Text that came from outside (a caller's command, a parameter file) as it
// may be shown on the local screen, where it must never act: a control
// character as "^" and its letter ("^?" for DEL), a byte 80h-9Fh (a C1
// control on an 8-bit screen) as "\xNN" in upper-case hex, the rest as it is.
[[nodiscard]] std::string DisplaySafe(std::string_view text);

// Template fillers: write into a template at `at`, returning the position
// after. The word fillers take the record's displayWords.
std::size_t FillDecimal5(std::span<char> tmpl, std::size_t at, std::uint16_t value);
std::size_t FillDecimal3(std::span<char> tmpl, std::size_t at, std::uint8_t value);
std::size_t FillHexByte(std::span<char> tmpl, std::size_t at, std::uint8_t value);
std::size_t FillOnOff(const DisplayWords& words, std::span<char> tmpl, std::size_t at, std::uint8_t value);
std::size_t FillDuplex(const DisplayWords& words, std::span<char> tmpl, std::size_t at, std::uint8_t value);
std::size_t FillRole(const DisplayWords& words, std::span<char> tmpl, std::size_t at, std::uint8_t value);
std::size_t FillParity(const DisplayWords& words, std::span<char> tmpl, std::size_t at, std::uint8_t value);
std::size_t FillCharDisplay(std::span<char> tmpl, std::size_t at, std::uint8_t c);
// n characters of field, a NUL or the end of the field shown as a blank.
std::size_t FillTemplate(std::span<char> tmpl, std::size_t at, std::span<const char> field, std::size_t n);
std::size_t CopyTextToTemplate(std::span<char> tmpl, std::size_t at, std::string_view text, std::size_t n);

// For lines built as strings: right-aligned with leading blanks; a number
// too wide for its field widens the field rather than lose digits, so such
// lines are filled from the right and a widened field moves nothing filled.
void FillNumber(std::string& line, std::size_t at, std::size_t width, std::uint64_t value);
// Two digits, the leading zero shown as a blank when asked.
void FillTwoDigits(std::string& line, std::size_t at, unsigned value, bool blankLeadingZero);

}  // namespace formats
