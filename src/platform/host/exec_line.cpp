// The `exec:` backend: a local program on a pty of its own.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/host/internal/fd_lines.h"

namespace platform::host::internal {
namespace {

constexpr auto kHangUpGrace = std::chrono::milliseconds(500);
}  // namespace

ExecLine::ExecLine(std::string command) : command_(std::move(command)) { Start(); }

void ExecLine::DescribeTerminal(const io::TerminalDescription& terminal) {
  if (terminal.rows == 0 || terminal.columns == 0) return;
  if (terminal.rows == rows_ && terminal.columns == columns_) return;
  rows_ = terminal.rows;
  columns_ = terminal.columns;
  // The kernel tells the program's foreground job (SIGWINCH).
  const winsize size{rows_, columns_, 0, 0};
  if (master_.valid()) ::ioctl(master_.get(), TIOCSWINSZ, &size);
}

ExecLine::~ExecLine() {
  HangUp();
  // A program that ignores the hang-up gets a little time, then SIGKILL:
  // nothing is left behind, not even a zombie.
  const auto giveUp = std::chrono::steady_clock::now() + kHangUpGrace;
  while (pid_ > 0 && std::chrono::steady_clock::now() < giveUp) {
    Reap();
    if (pid_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ExecLine::Start() {
  winsize size{};
  size.ws_row = rows_;
  size.ws_col = columns_;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw LineError{ErrnoText("cannot start \"" + command_ + "\"", errno)};
  if (pid == 0) {
    // The child: forkpty has made the pty its controlling terminal in a new
    // session. Signals the parent ignores would stay ignored across exec.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::execl("/bin/sh", "sh", "-c", command_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  master_.Reset(master);
  SetNonBlocking(master);
  pid_ = pid;
  hungUp_ = false;
  lastOutput_.clear();
  lastOutputPos_ = 0;
}

void ExecLine::HangUp() {
  if (pid_ > 0) ::kill(-pid_, SIGHUP);
  master_.Reset();  // the kernel hangs up the pty as well
  hungUp_ = true;
  output_.Clear();
  lastOutput_.clear();
  lastOutputPos_ = 0;
}

void ExecLine::Reap() {
  if (pid_ <= 0) return;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return;
  pid_ = -1;
  // What it wrote before it ended is still in the pty; keep it for Read, so
  // that the carrier drops only after the last byte.
  if (master_.valid() && !hungUp_) {
    std::uint8_t buffer[4096];
    for (;;) {
      const ReadResult r = ReadAvailable(master_.get(), buffer);
      lastOutput_.insert(lastOutput_.end(), buffer, buffer + r.count);
      if (r.count == 0) break;  // reads stop short at a chunk's end; only empty means drained
    }
  }
  master_.Reset();
}

std::size_t ExecLine::Read(std::span<std::uint8_t> out) {
  if (lastOutputPos_ < lastOutput_.size()) {
    const std::size_t n = std::min(out.size(), lastOutput_.size() - lastOutputPos_);
    std::copy_n(lastOutput_.begin() + static_cast<std::ptrdiff_t>(lastOutputPos_), n, out.begin());
    lastOutputPos_ += n;
    return n;
  }
  if (!master_.valid()) return 0;
  const ReadResult r = ReadAvailable(master_.get(), out);
  if (r.hungUp) {
    // Every holder of the pty has closed it: most likely the program ended.
    // One that runs on without it keeps the carrier but sends nothing more.
    Reap();
    if (pid_ > 0) master_.Reset();
  }
  return r.count;
}

void ExecLine::Write(std::span<const std::uint8_t> bytes) {
  if (master_.valid() && !hungUp_) output_.Append(bytes);
}

void ExecLine::Flush() {
  if (!master_.valid()) {
    output_.Clear();
    return;
  }
  (void)output_.WriteTo(master_.get());
}

void ExecLine::Tick() {
  // Tick comes with every pump; a wait for the program is a system call.
  if (tickReap_.Due()) Reap();
}

bool ExecLine::Carrier() {
  if (carrierReap_.Due()) Reap();
  return !hungUp_ && (pid_ > 0 || lastOutputPos_ < lastOutput_.size());
}

void ExecLine::SetDtr(bool on) {
  if (on == dtr_) return;
  dtr_ = on;
  if (!on) {
    HangUp();
    return;
  }
  Reap();
  if (pid_ > 0) {
    // Still there after the hang-up: it ignored SIGHUP.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  try {
    Start();
  } catch (const LineError&) {
    // No process to be had: the line stays without carrier.
  }
}

int ExecLine::WaitDescriptor() const {
  // A master whose program has closed the pty reports a hang-up at every
  // poll; Read reaps it once it says so.
  return master_.valid() ? master_.get() : -1;
}

}  // namespace platform::host::internal
