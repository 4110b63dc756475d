#include "xfer/file_info.h"

#include <cstdio>

namespace xfer {
namespace {

constexpr std::uint64_t kMaxLength = 0xFFFFFFFFu;

// One number in the given base at `at`, blanks before it skipped; nullopt
// when there is none or it overflows 32 bits.
std::optional<std::uint32_t> Number(std::span<const std::uint8_t> bytes, std::size_t& at, unsigned base) {
  while (at < bytes.size() && bytes[at] == ' ') ++at;
  std::uint64_t value = 0;
  bool any = false;
  bool overflow = false;
  while (at < bytes.size()) {
    const std::uint8_t c = bytes[at];
    const unsigned digit = c - '0';
    if (c < '0' || digit >= base) break;
    value = value * base + digit;
    if (value > kMaxLength) overflow = true;
    any = true;
    ++at;
  }
  if (!any || overflow) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<FileInfo> ParseFileInfo(std::span<const std::uint8_t> bytes) {
  std::size_t nul = 0;
  while (nul < bytes.size() && bytes[nul] != 0) ++nul;
  if (nul == 0 || nul == bytes.size()) return std::nullopt;
  FileInfo info;
  info.name.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(nul));
  std::size_t at = nul + 1;
  info.length = Number(bytes, at, 10);
  if (info.length) info.modified = Number(bytes, at, 8);
  return info;
}

std::vector<std::uint8_t> FormatFileInfo(std::string_view name, std::uint32_t length,
                                         std::optional<std::uint32_t> modified, std::uint32_t filesLeft,
                                         std::uint64_t bytesLeft) {
  std::vector<std::uint8_t> out(name.begin(), name.end());
  out.push_back(0);
  char fields[96];
  const int n = std::snprintf(fields, sizeof fields, "%lu %lo 0 0 %lu %llu", static_cast<unsigned long>(length),
                              static_cast<unsigned long>(modified.value_or(0)), static_cast<unsigned long>(filesLeft),
                              static_cast<unsigned long long>(bytesLeft));
  out.insert(out.end(), fields, fields + (n > 0 ? n : 0));
  out.push_back(0);
  return out;
}

std::optional<DosDateTime> UnixToDosTime(std::uint32_t seconds) {
  // Days since 1970 to a civil date (the inverse of DaysFromCivil).
  const std::int64_t z = seconds / 86400 + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 1980 || year > 2107) return std::nullopt;
  const std::uint32_t inDay = seconds % 86400;
  return DosDateTime{static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day),
                     static_cast<std::uint16_t>((inDay / 3600) << 11 | (inDay / 60 % 60) << 5 | (inDay % 60) / 2)};
}

std::uint32_t DosTimeToUnix(std::uint16_t date, std::uint16_t time) {
  const int year = 1980 + (date >> 9);
  unsigned month = (date >> 5) & 0x0F;
  unsigned day = date & 0x1F;
  if (month < 1 || month > 12) month = 1;
  if (day < 1) day = 1;
  const std::int64_t days = DaysFromCivil(year, month, day);
  const std::int64_t seconds = days * 86400 + (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
  return seconds < 0 ? 0 : static_cast<std::uint32_t>(seconds);
}

}  // namespace xfer
