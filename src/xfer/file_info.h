// xfer/file_info.h: the file header that YMODEM batch (block 0) and ZMODEM
// (the ZFILE subpacket) share: the name, a NUL, then in ASCII the length in
// decimal, the modification time in octal seconds since 1970 and more
// fields we do not use, separated by blanks. No I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace xfer {

struct FileInfo {
  std::string name;                     // as the peer sent it, untrusted
  std::optional<std::uint32_t> length;  // absent, or absurd (past 4 GiB), reads as unknown
  std::optional<std::uint32_t> modified;
};

// nullopt when the name is empty (YMODEM's end of batch) or has no NUL.
[[nodiscard]] std::optional<FileInfo> ParseFileInfo(std::span<const std::uint8_t> bytes);
// name NUL length [modified mode serial filesLeft bytesLeft] NUL.
[[nodiscard]] std::vector<std::uint8_t> FormatFileInfo(std::string_view name, std::uint32_t length,
                                                       std::optional<std::uint32_t> modified,
                                                       std::uint32_t filesLeft = 0, std::uint64_t bytesLeft = 0);
// A DOS packed date and time (local time taken as UTC) as seconds since 1970.
[[nodiscard]] std::uint32_t DosTimeToUnix(std::uint16_t date, std::uint16_t time);
struct DosDateTime {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};
// The other way: nullopt for a time DOS cannot hold (before 1980 or after
// 2107), which is also what a sender that knows none puts there (0).
[[nodiscard]] std::optional<DosDateTime> UnixToDosTime(std::uint32_t seconds);

}  // namespace xfer
