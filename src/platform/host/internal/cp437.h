// platform/host/internal/cp437.h: the PC character set and UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host::internal {

// The Unicode character a CP437 byte shows on the PC screen (80h-FFh; below
// that the byte itself).
[[nodiscard]] char32_t Cp437ToUnicode(std::uint8_t byte);
// Appends the UTF-8 form of a CP437 byte 80h-FFh, or the byte as it is below.
void AppendCp437AsUtf8(std::uint8_t byte, std::string& out);
// The UTF-8 form of a CP437 byte 80h-FFh, from a table made at compile time.
[[nodiscard]] std::string_view Cp437AsUtf8(std::uint8_t byte);
// The CP437 byte (80h-FFh) that shows a Unicode character, if there is one.
[[nodiscard]] std::optional<std::uint8_t> UnicodeToCp437(char32_t character);

}  // namespace platform::host::internal
