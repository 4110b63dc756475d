// The `pty` backend: a pty for another program to open as its serial line.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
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
// so it is not waited on; a peer's first bytes are then looked for this often.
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

void PtyLine::DescribeTerminal(const TerminalDescription& terminal) {
  if (terminal.rows == 0 || terminal.columns == 0) return;
  const winsize size{terminal.rows, terminal.columns, 0, 0};
  ::ioctl(master_.get(), TIOCSWINSZ, &size);
}

int PtyLine::WaitDescriptor() const { return PeerPresent() ? master_.get() : -1; }

int PtyLine::MillisUntilTick() const { return PeerPresent() ? -1 : kPeerLookMillis; }

}  // namespace platform::host::internal
