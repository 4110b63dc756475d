// core/texts.h: texts that several subsystems print.
#pragma once

#include <cstdint>
#include <string_view>

namespace core {

// Each text is written once; where it is also printed as a line of its own
// or after a new line, the other form is a view of the same text.
inline constexpr std::string_view kIllegalValueLine = "{Illegal Value}\r\n";
inline constexpr std::string_view kIllegalValue = kIllegalValueLine.substr(0, kIllegalValueLine.size() - 2);
inline constexpr std::string_view kCommandError = "{Command Error}";
inline constexpr std::string_view kFilenameErrorLine = "{Filename Error}\r\n";
inline constexpr std::string_view kFilenameError = kFilenameErrorLine.substr(0, kFilenameErrorLine.size() - 2);
inline constexpr std::string_view kEnterFilename = "\r\n{Enter Filename:} ";
inline constexpr std::string_view kEnterFilenameHere = kEnterFilename.substr(2);  // on the line in use
inline constexpr std::string_view kEnterNewValue = "\r\nEnter new value: ";
inline constexpr std::string_view kEnterNewValueHere = kEnterNewValue.substr(2);
inline constexpr std::string_view kNoSuchFile = "{No Such File(s)}\r\n";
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
