#include "platform/host/internal/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/host/internal/fd.h"
#include "platform/host/line.h"

namespace platform::host::internal {
namespace {

constexpr std::string_view kLockPrefix = "LCK..";
constexpr int kTakeOverAttempts = 3;

// Locks this process holds: our own PID in a lock file means "in use here"
// only when it is in this set; otherwise the file is a leftover of an
// earlier process that had the same PID.
std::set<std::string>& HeldLocks() {
  static std::set<std::string> held;
  return held;
}

bool WritableDirectory(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK) == 0;
}

std::string PidText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// The PID a lock file names, or 0 when it names none.
pid_t ReadOwner(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return 0;
  char text[64];
  const ssize_t n = ::read(fd.get(), text, sizeof text);
  if (n <= 0) return 0;
  std::string_view view(text, static_cast<std::size_t>(n));
  const std::size_t first = view.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  view.remove_prefix(first);
  int pid = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), pid);
  if (error != std::errc() || pid <= 0) return 0;
  const std::string_view rest(end, static_cast<std::size_t>(view.data() + view.size() - end));
  if (rest.find_first_not_of(" \n") != std::string_view::npos) return 0;
  return pid;
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

void Warn(const std::string& text) { std::fprintf(stderr, "zarn: warning: %s\n", text.c_str()); }

}  // namespace

std::string LockDirectory() {
  if (const char* dir = std::getenv("ZARN_LOCK_DIR"); dir != nullptr && *dir != '\0') return dir;
  for (const char* dir : {"/var/lock", "/run/lock"}) {
    if (WritableDirectory(dir)) return dir;
  }
  return {};
}

std::string LockFileName(std::string_view devicePath) {
  std::string name;
  if (devicePath.starts_with("/dev/")) {
    name = devicePath.substr(5);
  } else {
    const std::size_t slash = devicePath.rfind('/');
    name = devicePath.substr(slash == std::string_view::npos ? 0 : slash + 1);
  }
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return std::string(kLockPrefix) + name;
}

UucpLock::UucpLock(std::string_view devicePath) {
  const char* forced = std::getenv("ZARN_LOCK_DIR");
  const bool mustLock = forced != nullptr && *forced != '\0';
  const std::string dir = LockDirectory();
  const std::string device(devicePath);
  if (dir.empty()) {
    Warn("no writable lock directory (/var/lock, /run/lock); " + device + " is opened without a lock file");
    return;
  }
  const std::string path = dir + "/" + LockFileName(devicePath);
  if (HeldLocks().contains(path)) throw LineError{device + " is already open in this program"};

  const std::string mine = PidText(::getpid());
  const std::string scratch = dir + "/LTMP." + std::to_string(::getpid());
  for (int attempt = 0; attempt < kTakeOverAttempts; ++attempt) {
    // Written under a scratch name and linked into place, so that nobody
    // ever reads a half-written lock file.
    UniqueFd fd(::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
      const std::string problem = ErrnoText("cannot write a lock file in " + dir, errno);
      if (mustLock) throw LineError{problem};
      Warn(problem + "; " + device + " is opened without a lock file");
      return;
    }
    const bool written = ::write(fd.get(), mine.data(), mine.size()) == static_cast<ssize_t>(mine.size());
    fd.Reset();
    const int linked = written ? ::link(scratch.c_str(), path.c_str()) : -1;
    const int linkError = errno;
    ::unlink(scratch.c_str());
    if (linked == 0) {
      path_ = path;
      HeldLocks().insert(path_);
      return;
    }
    if (!written || linkError != EEXIST) throw LineError{ErrnoText("cannot create lock file " + path, linkError)};

    const pid_t owner = ReadOwner(path);
    if (owner == 0) {
      throw LineError{"lock file " + path + " cannot be read; remove it if no program is using " + device};
    }
    if (owner != ::getpid() && Alive(owner)) {
      throw LineError{device + " is in use by process " + std::to_string(owner) + " (lock file " + path + ")"};
    }
    ::unlink(path.c_str());  // stale: its process has gone
  }
  throw LineError{"cannot take over lock file " + path};
}

UucpLock::~UucpLock() {
  if (path_.empty()) return;
  HeldLocks().erase(path_);
  if (ReadOwner(path_) == ::getpid()) ::unlink(path_.c_str());
}

}  // namespace platform::host::internal
