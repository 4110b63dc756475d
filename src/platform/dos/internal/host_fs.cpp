// The only file of the DOS stand-in that talks to the host file system.
#include "platform/dos/internal/host_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace platform::dos::internal {
namespace {

// Unknown means no probe has run yet. The first probe settles on Available or Missing, and that
// answer is kept for the whole process, shared by every HostRoot.
enum class Beneath : int { Unknown, Available, Missing };
std::atomic<Beneath> beneathState{Beneath::Unknown};
std::atomic<bool> beneathForcedOff{false};

long OpenAt2(int directory, const char* path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  // openat2 fails with EINVAL when a mode comes without O_CREAT, where plain open would ignore it.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  // RESOLVE_BENEATH makes the kernel fail the open if "..", an absolute path or a symlink would
  // leave the directory. Links that stay beneath it are still followed.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return ::syscall(SYS_openat2, directory, path, &how, sizeof how);
}

bool UseOpenAt2(int root) {
  if (beneathForcedOff) return false;
  Beneath state = beneathState.load();
  if (state == Beneath::Unknown) {
    // Old kernels answer ENOSYS; some sandboxes refuse the call outright.
    const long fd = OpenAt2(root, ".", O_PATH | O_CLOEXEC, 0);
    // Any failure of the probe counts as Missing, whatever its errno, and selects the
    // component-by-component walk in Open.
    state = fd >= 0 ? Beneath::Available : Beneath::Missing;
    if (fd >= 0) ::close(static_cast<int>(fd));
    beneathState = state;
  }
  return state == Beneath::Available;
}

// Components of a relative path; refused if any could step out or is empty.
std::optional<std::vector<std::string>> Components(const RelativePath& path) {
  // "DIR/A.TXT" gives "DIR" (end is 3, so start becomes 4) and then "A.TXT". An empty path is the
  // root itself and gives an empty list, while a leading, doubled or trailing slash yields an
  // empty part and refuses the whole path.
  std::vector<std::string> out;
  if (path.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) return std::nullopt;
    out.push_back(std::move(part));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

bool IsSingleComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

HostStat FromStat(const struct stat& st) {
  HostStat out;
  out.directory = S_ISDIR(st.st_mode);
  // Read-only reflects the owner's write bit alone, not whether this process could write the file.
  out.readOnly = (st.st_mode & S_IWUSR) == 0;
  out.size = out.directory ? 0 : static_cast<std::uint64_t>(st.st_size);
  out.mtime = st.st_mtim.tv_sec;
  return out;
}

}  // namespace

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 keeps a second Reset from closing a number the system may have handed out
  // again.
  fd_ = -1;
}

RelativePath Join(const RelativePath& directory, std::string_view name) {
  // The root is the empty path, so no slash is put in front. A leading slash would make Components
  // refuse the result.
  if (directory.empty()) return std::string(name);
  return directory + "/" + std::string(name);
}

// The root stays open as a descriptor and every later open starts from it, so the drive keeps
// meaning the same directory even if its path is renamed.
HostRoot::HostRoot(const std::filesystem::path& root)
    : root_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!root_.valid()) throw std::system_error(errno, std::generic_category(), "drive root " + root.string());
}

UniqueFd HostRoot::Open(const RelativePath& path, int flags, mode_t mode) const {
  const std::optional<std::vector<std::string>> parts = Components(path);
  if (!parts) {
    // No system call has run here, so errno is set by hand for callers such as OpenFile that
    // examine it.
    errno = EACCES;
    return UniqueFd{};
  }
  // openat2 refuses O_PATH with any flag beyond these three.
  flags |= (flags & O_PATH) != 0 ? O_CLOEXEC : O_CLOEXEC | O_NOCTTY;
  if (UseOpenAt2(root_.get())) {
    const long fd = OpenAt2(root_.get(), path.empty() ? "." : path.c_str(), flags, mode);
    return UniqueFd{static_cast<int>(fd)};
  }
  // Without openat2: every directory on the way is opened without following
  // a symlink, so a link can never be a way out.
  if (parts->empty()) return UniqueFd{::openat(root_.get(), ".", flags, mode)};
  UniqueFd current{::openat(root_.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
  // For "A/B/C.TXT" the loop opens A and then B, each relative to the one before, and leaves C.TXT
  // for the final open with the caller's flags.
  for (std::size_t i = 0; i + 1 < parts->size() && current.valid(); ++i) {
    current = UniqueFd{::openat(current.get(), (*parts)[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  }
  if (!current.valid()) return UniqueFd{};
  return UniqueFd{::openat(current.get(), parts->back().c_str(), flags | O_NOFOLLOW, mode)};
}

std::optional<std::vector<HostEntry>> HostRoot::List(const RelativePath& directory) const {
  UniqueFd fd = Open(directory, O_RDONLY | O_DIRECTORY);
  if (!fd.valid()) return std::nullopt;
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return std::nullopt;
  // After fdopendir succeeds the stream owns the descriptor and closedir closes it, so fd must let
  // go. On the failure path above, fd still closes it.
  fd.Release();
  std::vector<HostEntry> entries;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (!IsVisibleHostName(name)) continue;
    struct stat st {};
    // The entry itself is examined, not its target, so that links can be recognised below. An
    // entry deleted since readdir returned it is skipped.
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      // A link is there only when it leads somewhere beneath the root.
      if (!UseOpenAt2(root_.get())) continue;
      // This overwrites st with the target's data, so a link is listed with the type, size and
      // time of what it leads to.
      const UniqueFd target = Open(Join(directory, name), O_PATH);
      if (!target.valid() || ::fstat(target.get(), &st) != 0) continue;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    entries.push_back({name, FcbName{}, FromStat(st)});
  }
  ::closedir(dir);
  // Every entry gets a DOS name of its own: its 8.3 name, or an alias.
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const HostEntry& e : entries) names.push_back(e.hostName);
  const std::vector<std::optional<FcbName>> dosNames = AssignDosNames(names);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].fcbName = *dosNames[i];
  // Sorting by DOS name, with the host name breaking ties, keeps the order independent of how
  // readdir returns entries.
  std::sort(entries.begin(), entries.end(), [](const HostEntry& a, const HostEntry& b) {
    const std::string da = FcbToDosName(a.fcbName);
    const std::string db = FcbToDosName(b.fcbName);
    return da != db ? da < db : a.hostName < b.hostName;
  });
  return entries;
}

std::optional<HostStat> HostRoot::Stat(const RelativePath& path) const {
  const UniqueFd fd = Open(path, O_PATH);
  if (!fd.valid()) return std::nullopt;
  return StatFd(fd.get());
}

bool HostRoot::Unlink(const RelativePath& directory, const std::string& name) const {
  // A name containing a slash or ".." would let unlinkat act outside the directory that Open
  // resolved.
  if (!IsSingleComponent(name)) return false;
  const UniqueFd fd = Open(directory, O_RDONLY | O_DIRECTORY);
  return fd.valid() && ::unlinkat(fd.get(), name.c_str(), 0) == 0;
}

bool HostRoot::RemoveDirectory(const RelativePath& directory, const std::string& name) const {
  if (!IsSingleComponent(name)) return false;
  const UniqueFd fd = Open(directory, O_RDONLY | O_DIRECTORY);
  // AT_REMOVEDIR removes only an empty directory; one with entries fails.
  return fd.valid() && ::unlinkat(fd.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

bool HostRoot::MakeDirectory(const RelativePath& directory, const std::string& name) const {
  if (!IsSingleComponent(name)) return false;
  const UniqueFd fd = Open(directory, O_RDONLY | O_DIRECTORY);
  return fd.valid() && ::mkdirat(fd.get(), name.c_str(), 0777) == 0;
}

bool HostRoot::Rename(const RelativePath& directory, const std::string& from, const std::string& to) const {
  if (!IsSingleComponent(from) || !IsSingleComponent(to)) return false;
  const UniqueFd fd = Open(directory, O_RDONLY | O_DIRECTORY);
  if (!fd.valid()) return false;
  if (::renameat2(fd.get(), from.c_str(), fd.get(), to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only EINVAL leads to the fallback. Other errors are final, among them EEXIST when the new name
  // is taken.
  if (errno != EINVAL) return false;
  // A file system without RENAME_NOREPLACE: a hard link never replaces either.
  if (::linkat(fd.get(), from.c_str(), fd.get(), to.c_str(), 0) != 0) return false;
  return ::unlinkat(fd.get(), from.c_str(), 0) == 0;
}

bool HostRoot::Replace(const RelativePath& directory, const std::string& from, const std::string& to) const {
  if (!IsSingleComponent(from) || !IsSingleComponent(to)) return false;
  const UniqueFd fd = Open(directory, O_RDONLY | O_DIRECTORY);
  // Unlike Rename, this takes over an existing target in one step, so the name never goes missing
  // in between.
  return fd.valid() && ::renameat(fd.get(), from.c_str(), fd.get(), to.c_str()) == 0;
}

std::optional<HostRoot::Space> HostRoot::FreeSpace() const {
  struct statvfs vfs {};
  if (::fstatvfs(root_.get(), &vfs) != 0) return std::nullopt;
  // Total comes first, then what unprivileged users may still take. Both count in f_frsize units:
  // 1000 blocks of 4096 bytes make 4096000.
  return Space{static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize,
               static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize};
}

// Keeps reading until the span is full or the file ends, without moving the file position. In a
// 200-byte file, 128 bytes asked at offset 128 return 72. An error discards the partial count.
std::optional<std::size_t> ReadAt(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool TruncateFd(int fd, std::uint64_t size) {
  for (;;) {
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool SetModifiedFd(int fd, std::time_t when) {
  // UTIME_OMIT leaves the access time as it is.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
  return ::futimens(fd, times) == 0;
}

// A short pwrite continues from where it stopped. When this returns false, earlier bytes may
// already be in the file.
bool WriteAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes one successful read at the file position and returns even a short count, so a caller isn't
// held until the span is full.
std::optional<std::size_t> ReadNext(int fd, std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t n = ::read(fd, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

std::optional<HostStat> StatFd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FromStat(st);
}

UniqueFd OpenFile(const HostRoot& root, const RelativePath& path, OpenFor purpose) {
  UniqueFd fd;
  switch (purpose) {
    case OpenFor::Read:
      // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the regular-file check
      // below then turns it away.
      fd = root.Open(path, O_RDONLY | O_NONBLOCK);
      break;
    case OpenFor::ReadWrite:
    case OpenFor::Truncate:
      fd = root.Open(path, O_RDWR | O_NONBLOCK);
      // A file that may not be written is still opened for reading. Truncate gets no such
      // fallback, since it needs write access.
      if (!fd.valid() && purpose == OpenFor::ReadWrite && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = root.Open(path, O_RDONLY | O_NONBLOCK);
      }
      break;
    case OpenFor::CreateNew:
      // O_EXCL makes the create fail when the name exists, even as a dangling link.
      fd = root.Open(path, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, 0666);
      break;
  }
  if (!fd.valid()) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd{};
  // Truncating waits until the file is known to be regular, which O_TRUNC in the open could not
  // do.
  if (purpose == OpenFor::Truncate && ::ftruncate(fd.get(), 0) != 0) return UniqueFd{};
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Non-blocking mode was needed only for the open, so later reads and writes get ordinary
  // behaviour.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Turning it on again only lifts the override; a probe result already stored stays in force.
void UseBeneathResolution(bool on) { beneathForcedOff = !on; }

bool BeneathResolutionAvailable() {
  if (beneathForcedOff) return false;
  return beneathState.load() != Beneath::Missing;
}

}  // namespace platform::dos::internal
