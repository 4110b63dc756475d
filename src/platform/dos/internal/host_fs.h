// platform/dos/internal/host_fs.h: a drive's root directory on the host, and
// every host file operation the DOS stand-in makes, each one confined beneath
// that root.
//
// Names reach the host only as relative paths built from entries listed in
// the drive (never "." or ".."), and each open resolves them with openat2 and
// RESOLVE_BENEATH, so no symlink or rename race can lead outside the root.
// Where the kernel lacks openat2, the path is walked one component at a time
// with O_NOFOLLOW, and symlinks are not followed at all.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/internal/names.h"

namespace platform::dos::internal {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset();

 private:
  int fd_ = -1;
};

struct HostStat {
  bool directory = false;
  bool readOnly = false;  // the owner may not write it
  std::uint64_t size = 0;
  std::time_t mtime = 0;
};

// One entry of a drive directory that DOS can see.
struct HostEntry {
  std::string hostName;
  FcbName fcbName;
  HostStat stat;
};

// Host components of a directory below the root, joined with '/'; "" is the root.
using RelativePath = std::string;
[[nodiscard]] RelativePath Join(const RelativePath& directory, std::string_view name);

class HostRoot {
 public:
  explicit HostRoot(const std::filesystem::path& root);  // throws std::system_error

  // Opens beneath the root. O_CLOEXEC and O_NOCTTY are added; an invalid fd
  // means refused or failed (errno says which).
  [[nodiscard]] UniqueFd Open(const RelativePath& path, int flags, mode_t mode = 0) const;
  // The visible entries of a directory (regular files and directories of a
  // visible name, each with its DOS name: the 8.3 name or an alias; a
  // symlink only when it resolves beneath the root), sorted by DOS name, no
  // two alike. nullopt: the directory cannot be opened.
  [[nodiscard]] std::optional<std::vector<HostEntry>> List(const RelativePath& directory) const;
  [[nodiscard]] std::optional<HostStat> Stat(const RelativePath& path) const;

  // Single-component operations inside a directory of the drive.
  [[nodiscard]] bool Unlink(const RelativePath& directory, const std::string& name) const;
  [[nodiscard]] bool RemoveDirectory(const RelativePath& directory, const std::string& name) const;
  [[nodiscard]] bool MakeDirectory(const RelativePath& directory, const std::string& name) const;
  // Never replaces an existing name.
  [[nodiscard]] bool Rename(const RelativePath& directory, const std::string& from, const std::string& to) const;
  // Puts `from` in the place of `to` in one step, whether or not `to` exists.
  [[nodiscard]] bool Replace(const RelativePath& directory, const std::string& from, const std::string& to) const;

  struct Space {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
  };
  [[nodiscard]] std::optional<Space> FreeSpace() const;

 private:
  UniqueFd root_;
};

// Whole-file I/O on an open descriptor.
[[nodiscard]] std::optional<std::size_t> ReadAt(int fd, std::span<std::uint8_t> out, std::uint64_t offset);
[[nodiscard]] bool WriteAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);
[[nodiscard]] std::optional<std::size_t> ReadNext(int fd, std::span<std::uint8_t> out);
[[nodiscard]] std::optional<HostStat> StatFd(int fd);
// Cuts the file to `size` bytes.
[[nodiscard]] bool TruncateFd(int fd, std::uint64_t size);
// Sets the file's modification time, leaving its access time.
[[nodiscard]] bool SetModifiedFd(int fd, std::time_t when);

// Opens a regular file for one purpose (so callers need no host headers):
// ReadWrite falls back to reading when the file may not be written;
// CreateNew fails on any existing name; Truncate empties an existing file.
// Anything but a regular file is refused, without blocking on a FIFO.
enum class OpenFor : std::uint8_t { Read, ReadWrite, CreateNew, Truncate };
[[nodiscard]] UniqueFd OpenFile(const HostRoot& root, const RelativePath& path, OpenFor purpose);

// The component walk stands in for openat2 (tests force it to run it too).
void UseBeneathResolution(bool on);
[[nodiscard]] bool BeneathResolutionAvailable();

}  // namespace platform::dos::internal
