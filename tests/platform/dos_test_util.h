// tests/platform/dos_test_util.h: small helpers for the DOS stand-in's tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/io/sink.h"

namespace dostest {

// An FCB for "NAME    EXT" (exactly 11 characters), extended or plain.
inline platform::dos::ExtendedFcb Fcb(std::string_view name11, std::uint8_t drive = 0, bool extended = true,
                                      std::uint8_t attribute = 0) {
  platform::dos::ExtendedFcb x{};
  x.flag = extended ? platform::dos::kExtendedFcbFlag : 0;
  x.attribute = attribute;
  x.fcb.drive = drive;
  std::memcpy(x.fcb.name.data(), name11.data(), 8);
  std::memcpy(x.fcb.extension.data(), name11.data() + 8, 3);
  return x;
}

inline void Write(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets a file's modification time to a local date and time.
inline void SetLocalMtime(const std::filesystem::path& path, int year, int month, int day, int hour, int minute,
                          int second = 0) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);
  const timespec times[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline void MakeReadOnly(const std::filesystem::path& path) {
  std::filesystem::permissions(path, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
}

// Collects what a device sink is given.
class CaptureSink final : public platform::io::Sink {
 public:
  explicit CaptureSink(std::string& into) : into_(into) {}
  void Put(std::uint8_t byte) override { into_.push_back(static_cast<char>(byte)); }

 private:
  std::string& into_;
};

// "NAME    EXT" of the entry an FCB search left in the transfer area.
inline std::string FoundName(std::span<const std::uint8_t> dta, std::size_t entryAt) {
  const auto begin = dta.begin() + static_cast<std::ptrdiff_t>(entryAt);
  return std::string(begin, begin + 11);
}

}  // namespace dostest
