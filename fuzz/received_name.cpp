// Fuzzes the names a batch sender gives: the cleaning (xfer::
// CleanLongReceivedName) must leave a name that is safe on the host, and a
// file received under it on a scratch drive must land inside the drive,
// never under a name ZARN loads.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/file_layer.h"
#include "files/own_files.h"
#include "fuzz/fuzz_rig.h"
#include "xfer/received_name.h"

namespace {

constexpr std::size_t kHostNameLimit = 255;

bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > s.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

bool SafeHostName(std::string_view name) {
  if (name.empty() || name.size() > kHostNameLimit || !ValidUtf8(name)) return false;
  if (name.front() == '.' || name.front() == ' ' || name.back() == '.' || name.back() == ' ') return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"';
  });
}

// Every file below `root`, and nothing else anywhere: the scratch directory
// holds only the drives.
std::size_t FilesBelow(const std::filesystem::path& root) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view peerName(reinterpret_cast<const char*>(data), size);
  if (const std::optional<std::string> cleaned = xfer::CleanLongReceivedName(peerName)) {
    if (!SafeHostName(*cleaned)) __builtin_trap();
  }

  fakes::Rig rig;
  core::App& app = rig.app();
  const std::filesystem::path drive = rig.DriveDir();
  const std::filesystem::path outside = drive.parent_path();
  const std::size_t before = FilesBelow(outside);
  files::FileRecord record;
  if (xfer::NameReceivedFile(app, peerName, record)) {
    if (files::IsOwnFile(app, record)) return 0;  // the receive skips it here
    std::array<std::uint8_t, 128> buffer{};
    if (files::FileTryCreate(app, record, buffer, files::FileMode::Binary)) {
      files::FileCloseWrite(app, record);
      // The one new file is in the drive's own directory.
      if (FilesBelow(outside) != before + 1 || FilesBelow(drive) < 1) __builtin_trap();
      for (const auto& entry : std::filesystem::directory_iterator(drive)) {
        if (files::IsOwnFile(app, entry.path().filename().string())) __builtin_trap();
      }
    }
  }
  return 0;
}
