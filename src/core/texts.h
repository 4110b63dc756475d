// core/texts.h: texts that several subsystems print.
#pragma once

#include <cstdint>
#include <string_view>

namespace core {

inline constexpr std::string_view kIllegalValue = "{Illegal Value}";
inline constexpr std::string_view kCommandError = "{Command Error}";
inline constexpr std::string_view kFilenameError = "{Filename Error}";
inline constexpr std::string_view kSystemCommandError = "System Command Error";
inline constexpr std::string_view kCrLf = "\r\n";
// The sign-on banner: the status screen's first line and a caller's greeting.
inline constexpr std::string_view kBanner = "ZARN Communications Program  Version " ZARN_VERSION "\r\n";

inline constexpr std::uint8_t kBell = 0x07;
inline constexpr std::uint8_t kBackspace = 0x08;
inline constexpr std::uint8_t kTab = 0x09;
inline constexpr std::uint8_t kLineFeed = 0x0A;
inline constexpr std::uint8_t kCarriageReturn = 0x0D;
inline constexpr std::uint8_t kCtrlZ = 0x1A;
inline constexpr std::uint8_t kEsc = 0x1B;
inline constexpr std::uint8_t kDel = 0x7F;

}  // namespace core
