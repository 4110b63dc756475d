// Fuzzes files::FileParseName: any text, parsed as a list of names the way
// the command handlers and the file-list builder walk it, quoted names too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/file_layer.h"

namespace {

constexpr std::uint8_t kLastDrive = 26;  // Z:
constexpr std::uint8_t kFirstDevice = files::kDeviceCon;
constexpr std::uint8_t kLastDevice = files::kDeviceNul;

// A drive byte outside these would send a DOS call to a drive or device
// that does not exist.
bool DriveIsSound(std::uint8_t drive) {
  return drive <= kLastDrive || (drive >= kFirstDevice && drive <= kLastDevice);
}

bool NameBytesAreSound(const files::FileRecord& record) {
  for (const char c : record.fcb.fcb.name) {
    if (static_cast<std::uint8_t>(c) < 0x20 || static_cast<std::uint8_t>(c) >= 0x80) return false;
  }
  for (const char c : record.fcb.fcb.extension) {
    if (static_cast<std::uint8_t>(c) < 0x20 || static_cast<std::uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

// A long name never carries a path, a drive or a control byte to the drive.
bool LongNameIsSound(const files::FileRecord& record) {
  for (const char c : record.longName) {
    const auto u = static_cast<std::uint8_t>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  while (at < text.size()) {
    files::FileRecord record;
    const files::ParseResult result = files::FileParseName(text, at, record);
    if (result.next < at || result.next > text.size()) __builtin_trap();
    if (result.ok && (!DriveIsSound(record.drive()) || !NameBytesAreSound(record) || !LongNameIsSound(record))) {
      __builtin_trap();
    }
    // A parse that stops where it began met the end of the text (NUL or CR),
    // where a caller stops; step over it to parse what follows.
    at = result.next == at ? at + 1 : result.next;
  }
  return 0;
}
