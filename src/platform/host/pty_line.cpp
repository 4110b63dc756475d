// The `pty` backend: a pty for another program to open as its serial line.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/host/internal/fd_lines.h"

namespace platform::host::internal {
namespace {

constexpr std::string_view kPeerNotice = "zarn: the line is the pty ";
// With nobody at the other end the master reports a hang-up at every poll,
// so it is not waited on. A wait watches for the other end's opening instead;
// where that watch cannot be had, a peer is looked for this often.
constexpr int kPeerLookMillis = 100;

}  // namespace

PtyLine::PtyLine() {
  master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master_.valid() || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
    throw LineError{ErrnoText("cannot create a pty", errno)};
  }
  char name[128];
  if (::ptsname_r(master_.get(), name, sizeof name) != 0) throw LineError{ErrnoText("cannot name the pty", errno)};
  peerPath_ = name;
  SetNonBlocking(master_.get());

  // The other end is a plain 8-bit line: no echo, no newline translation,
  // until the program that opens it sets its own mode. Opening and closing
  // it once also arms the master's hang-up report, which tells whether a
  // peer is there.
  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) throw LineError{ErrnoText("cannot open " + peerPath_, errno)};
  termios t{};
  if (::tcgetattr(slave.get(), &t) == 0) {
    cfmakeraw(&t);
    ::tcsetattr(slave.get(), TCSANOW, &t);
  }
  slave.Reset();
  opened_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (opened_.valid() && ::inotify_add_watch(opened_.get(), name, IN_OPEN) < 0) opened_.Reset();
  std::fprintf(stderr, "%s%s\n", kPeerNotice.data(), peerPath_.c_str());
}

bool PtyLine::Carrier() {
  // Asked at every MSR read; the pty is asked about once a millisecond.
  if (carrierLook_.Due()) carrier_ = PeerPresent();
  return carrier_;
}

bool PtyLine::PeerPresent() const { return (PollNow(master_.get(), POLLIN) & POLLHUP) == 0; }

std::size_t PtyLine::Read(std::span<std::uint8_t> out) {
  // EIO while nobody has the other end open: no bytes, nothing broken.
  return ReadAvailable(master_.get(), out).count;
}

void PtyLine::Flush() {
  // Bytes sent while no peer is there are lost, as on an unplugged cable.
  if (!PeerPresent()) {
    output_.Clear();
    return;
  }
  (void)output_.WriteTo(master_.get());
}

void PtyLine::DescribeTerminal(const io::TerminalDescription& terminal) {
  if (terminal.rows == 0 || terminal.columns == 0) return;
  const winsize size{terminal.rows, terminal.columns, 0, 0};
  ::ioctl(master_.get(), TIOCSWINSZ, &size);
}

int PtyLine::WaitDescriptor() const {
  if (PeerPresent()) return master_.get();
  return opened_.valid() ? opened_.get() : -1;
}

void PtyLine::Tick() {
  if (!opened_.valid() || Carrier()) return;
  // The openings seen are only a wake-up: drain them, and look at the peer now.
  alignas(inotify_event) char events[4096];
  bool seen = false;
  while (::read(opened_.get(), events, sizeof events) > 0) seen = true;
  if (seen) {
    carrierLook_.Force();
    (void)Carrier();
  }
}

int PtyLine::MillisUntilTick() const { return PeerPresent() || opened_.valid() ? -1 : kPeerLookMillis; }

}  // namespace platform::host::internal
