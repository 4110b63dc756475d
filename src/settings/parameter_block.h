// settings/parameter_block.h: the whole user-settable configuration, one fixed
// 988-byte record. Its first 934 bytes are, byte for byte, the body of a
// parameter file, so this layout is a file format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "formats/formats.h"
#include "platform/dos/fcb.h"

namespace settings {

using platform::dos::LeU16;

// One of the ten macro records.
struct MacroString {
  std::uint8_t definedMark;     // '=' once defined, else 0
  std::uint8_t lengthWithNul;   // text length + 1; 0 = empty
  std::array<char, 62> text;    // NUL-terminated, at most 61 characters
};
static_assert(sizeof(MacroString) == 64);
static_assert(offsetof(MacroString, text) == 2);

inline constexpr std::uint8_t kMacroDefinedMark = '=';
inline constexpr std::size_t kMacroCount = 10;
inline constexpr std::size_t kFilterSlots = 10;
using FilterList = std::array<std::uint8_t, kFilterSlots>;

// Field widths of the text fields; each is followed by a NUL terminator byte.
inline constexpr std::size_t kSiteIdWidth = 60;
inline constexpr std::size_t kPhoneNumberWidth = 30;
inline constexpr std::size_t kModemInitWidth = 20;
inline constexpr std::size_t kDialPrefixWidth = 10;
inline constexpr std::size_t kModuleNameWidth = 8;

struct ParameterBlock {
  std::array<char, kSiteIdWidth + 1> siteId;                 // 000
  LeU16 baudRate;                                            // 03D
  std::uint8_t dataBitsCode;                                 // 03F 0 = 7, 1 = 8
  std::uint8_t parityCode;                                   // 040 0 none, 1 odd, 2 even
  std::uint8_t stopBitsCode;                                 // 041 0 = 1, 1 = 2
  std::uint8_t role;                                         // 042 0 originate, 1 answer
  std::uint8_t duplex;                                       // 043 0 half, 1 full
  std::uint8_t redialCount;                                  // 044
  std::array<char, kPhoneNumberWidth + 1> phoneNumber;       // 045
  std::array<char, kModemInitWidth + 1> modemInitString;     // 064
  std::array<char, kDialPrefixWidth + 1> dialPrefix;         // 079
  std::array<std::uint8_t, 10> reserved084;                  // 084
  std::uint8_t escapeTrigger;                                // 08E
  std::uint8_t macroTrigger;                                 // 08F
  std::uint8_t breakTrigger;                                 // 090
  std::uint8_t commandTrigger;                               // 091
  std::uint8_t remoteTrigger;                                // 092
  std::uint8_t capsLock;                                     // 093
  std::uint8_t autoLineFeed;                                 // 094
  std::uint8_t twxMode;                                      // 095
  std::uint8_t directConnect;                                // 096
  std::uint8_t expandTabsConsole;                            // 097
  std::uint8_t debugMode;                                    // 098
  std::array<std::uint8_t, 9> reserved099;                   // 099
  std::uint8_t interCharDelayMs;                             // 0A2
  std::uint8_t waitForEcho;                                  // 0A3
  std::uint8_t endOfLineDelay;                               // 0A4 tenths
  std::uint8_t endOfLineHandshake;                           // 0A5
  std::uint8_t turnaroundChar;                               // 0A6
  std::uint8_t garbageCount;                                 // 0A7
  std::uint8_t stripControl;                                 // 0A8
  std::uint8_t expandTabsUpload;                             // 0A9
  std::array<std::uint8_t, 10> reserved0AA;                  // 0AA
  std::uint8_t captureIndicator;                             // 0B4
  std::uint8_t printerEcho;                                  // 0B5
  std::uint8_t flowControl;                                  // 0B6
  std::uint8_t flowStartChar;                                // 0B7
  std::uint8_t flowStopChar;                                 // 0B8
  std::array<std::uint8_t, 10> reserved0B9;                  // 0B9
  std::uint8_t protocolCode;                                 // 0C3 0 XMODEM ... 9 ZMODEM (kProtocolCodeZmodem)
  std::uint8_t crcOption;                                    // 0C4
  std::uint8_t displayMethod;                                // 0C5 0 DOTS, 1 TEXT
  std::uint8_t nameConflict;                                 // 0C6 0 REPLACE, 1 BACKUP, 2 ENQUIRE, 3 IGNORE
  std::array<std::uint8_t, 9> reserved0C7;                   // 0C7
  std::array<MacroString, kMacroCount> macros;               // 0D0
  FilterList consoleFilter;                                  // 350
  FilterList uploadFilter;                                   // 35A
  FilterList downloadFilter;                                 // 364
  LeU16 breakDurationMs;                                     // 36E
  std::uint8_t dialTimeoutSec;                               // 370
  std::uint8_t redialTimeoutSec;                             // 371
  LeU16 msLoopConstant;                                      // 372
  std::array<char, kModuleNameWidth + 2> connectCommandName; // 374
  std::array<char, kModuleNameWidth + 2> emulationName;      // 37E
  std::array<std::uint8_t, 30> reserved388;                  // 388
  std::uint8_t installConnectType;                           // 3A6
  formats::DisplayWords displayWords;                        // 3A7
};

static_assert(sizeof(ParameterBlock) == 988);
static_assert(std::is_trivially_copyable_v<ParameterBlock>);
static_assert(offsetof(ParameterBlock, baudRate) == 0x03D);
static_assert(offsetof(ParameterBlock, dataBitsCode) == 0x03F);
static_assert(offsetof(ParameterBlock, redialCount) == 0x044);
static_assert(offsetof(ParameterBlock, phoneNumber) == 0x045);
static_assert(offsetof(ParameterBlock, modemInitString) == 0x064);
static_assert(offsetof(ParameterBlock, dialPrefix) == 0x079);
static_assert(offsetof(ParameterBlock, reserved084) == 0x084);
static_assert(offsetof(ParameterBlock, escapeTrigger) == 0x08E);
static_assert(offsetof(ParameterBlock, remoteTrigger) == 0x092);
static_assert(offsetof(ParameterBlock, debugMode) == 0x098);
static_assert(offsetof(ParameterBlock, interCharDelayMs) == 0x0A2);
static_assert(offsetof(ParameterBlock, expandTabsUpload) == 0x0A9);
static_assert(offsetof(ParameterBlock, captureIndicator) == 0x0B4);
static_assert(offsetof(ParameterBlock, flowStopChar) == 0x0B8);
static_assert(offsetof(ParameterBlock, protocolCode) == 0x0C3);
// The protocolCode of ZMODEM, the one a first run starts with.
inline constexpr std::uint8_t kProtocolCodeZmodem = 9;
static_assert(offsetof(ParameterBlock, nameConflict) == 0x0C6);
static_assert(offsetof(ParameterBlock, macros) == 0x0D0);
static_assert(offsetof(ParameterBlock, consoleFilter) == 0x350);
static_assert(offsetof(ParameterBlock, uploadFilter) == 0x35A);
static_assert(offsetof(ParameterBlock, downloadFilter) == 0x364);
static_assert(offsetof(ParameterBlock, breakDurationMs) == 0x36E);
static_assert(offsetof(ParameterBlock, dialTimeoutSec) == 0x370);
static_assert(offsetof(ParameterBlock, redialTimeoutSec) == 0x371);
static_assert(offsetof(ParameterBlock, msLoopConstant) == 0x372);
static_assert(offsetof(ParameterBlock, connectCommandName) == 0x374);
static_assert(offsetof(ParameterBlock, emulationName) == 0x37E);
static_assert(offsetof(ParameterBlock, reserved388) == 0x388);
static_assert(offsetof(ParameterBlock, installConnectType) == 0x3A6);
static_assert(offsetof(ParameterBlock, displayWords) == 0x3A7);

// The leading bytes a parameter file carries (offsets 000 to 3A5).
inline constexpr std::size_t kParameterFileBodySize = 934;
static_assert(offsetof(ParameterBlock, installConnectType) == kParameterFileBodySize);

// The default record kept with the program (before start-up puts the
// installed triggers into it).
[[nodiscard]] ParameterBlock MakeDefaultParameterBlock();

// The setters' rule for text fields: fill the width with spaces, then copy the
// text with its NUL when it is shorter; a longer text is cut to the width.
template <std::size_t N>
void SetTextField(std::array<char, N>& field, std::size_t width, std::string_view text) {
  static_assert(N >= 1);
  for (std::size_t i = 0; i < width && i < N; ++i) field[i] = ' ';
  std::size_t i = 0;
  for (; i < text.size() && i < width; ++i) field[i] = text[i];
  if (i < width) field[i] = '\0';
}

// A text field read up to its first NUL (or its whole width).
template <std::size_t N>
[[nodiscard]] std::string_view TextField(const std::array<char, N>& field) {
  std::size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return {field.data(), n};
}

}  // namespace settings
