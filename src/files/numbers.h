// files/numbers.h: the number and text conversions the whole program shares.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/app.h"

namespace files {

// A 16-bit value with an optional sign and a radix letter at the end: none or
// D decimal, H hexadecimal, O or Q octal, B binary. Wraps on overflow.
[[nodiscard]] std::optional<std::uint16_t> ParseNumber(std::string_view text);

// Write into a template at `at`, returning the position after.
std::size_t FillDecimal5(std::span<char> tmpl, std::size_t at, std::uint16_t value);
std::size_t FillDecimal3(std::span<char> tmpl, std::size_t at, std::uint8_t value);
std::size_t FillHexByte(std::span<char> tmpl, std::size_t at, std::uint8_t value);
void PrintHexByte(core::App& app, std::uint8_t value);

}  // namespace files
