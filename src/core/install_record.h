// core/install_record.h: the installation record as a small text file of
// `key = value` lines, written by zarn-install and read at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/install_block.h"

namespace core {

struct InstallRecordError {
  std::string message;  // names the problem and the line
};

// Parses the text of a record. Unknown keys and bad values are errors.
[[nodiscard]] InstallBlock ParseInstallRecord(std::string_view text, std::string_view fileName);
[[nodiscard]] std::string FormatInstallRecord(const InstallBlock& block);

// Reads FILE; throws InstallRecordError when it cannot be read or parsed.
[[nodiscard]] InstallBlock ReadInstallRecord(const std::filesystem::path& file);
// Writes atomically (a temporary file renamed over the old one).
void WriteInstallRecord(const std::filesystem::path& file, const InstallBlock& block);

// Where the record is: --install FILE, then $ZARN_INSTALL, then
// $XDG_CONFIG_HOME/zarn/install (~/.config/zarn/install).
[[nodiscard]] std::filesystem::path LocateInstallRecord(std::optional<std::string> explicitFile);

// A character as the character prompts take it: ^K, 27, 1BH, or a letter.
[[nodiscard]] std::optional<std::uint8_t> ParseCharValue(std::string_view text);
[[nodiscard]] std::string FormatCharValue(std::uint8_t c);
// cp437, utf8 (or utf-8), raw, or auto (by the line), in either case.
[[nodiscard]] std::optional<CharsetChoice> ParseCharsetName(std::string_view text);
[[nodiscard]] std::string_view CharsetName(CharsetChoice choice);
// COM1-COM4 or a number such as 0x3F8 or 3F8H.
[[nodiscard]] std::optional<std::uint16_t> ParsePortBase(std::string_view text);
// The vector slot a PC gives the UART at a port: 30h (IRQ4) or 2Ch (IRQ3).
[[nodiscard]] std::uint16_t DefaultVectorSlot(std::uint16_t portBase);

}  // namespace core
