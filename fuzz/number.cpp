// Fuzzes formats::ParseNumber and the template fillers that print numbers back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/formats.h"

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

std::string HexText(std::uint16_t value) {
  std::string text = "0";  // a leading digit, as a hex number starting with a letter needs
  for (int shift = 12; shift >= 0; shift -= 4) text.push_back(kHexDigits[(value >> shift) & 0xF]);
  text.push_back('H');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::uint16_t> parsed = formats::ParseNumber(text);

  // Whatever the text gave (or its first two bytes), the value prints and
  // reads back unchanged in decimal and in hex.
  std::uint16_t value = parsed.value_or(0);
  if (!parsed && size >= 2) value = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  if (formats::ParseNumber(std::to_string(value)) != value) __builtin_trap();
  if (formats::ParseNumber(HexText(value)) != value) __builtin_trap();

  std::array<char, 5> decimal5{};
  if (formats::FillDecimal5(decimal5, 0, value) != decimal5.size()) __builtin_trap();
  std::string_view shown(decimal5.data(), decimal5.size());
  shown.remove_prefix(shown.find_first_not_of(' '));
  if (formats::ParseNumber(shown) != value) __builtin_trap();

  std::array<char, 3> decimal3{};
  static_cast<void>(formats::FillDecimal3(decimal3, 0, static_cast<std::uint8_t>(value)));
  std::array<char, 2> hex{};
  static_cast<void>(formats::FillHexByte(hex, 0, static_cast<std::uint8_t>(value)));
  return 0;
}
