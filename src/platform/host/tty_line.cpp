// The serial device backend, and the read helper the descriptor lines share.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/host/internal/fd_lines.h"

namespace platform::host::internal {
namespace {

struct Speed {
  unsigned baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},     {75, B75},       {110, B110},     {134, B134},     {150, B150},   {200, B200},
    {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400}, {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

// The termios code of a speed, if termios has one.
std::optional<speed_t> SpeedCode(unsigned baud) {
  for (const Speed& s : kSpeeds) {
    if (s.baud == baud) return s.code;
  }
  return std::nullopt;
}

tcflag_t CharacterSize(unsigned dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

}  // namespace

ReadResult ReadAvailable(int fd, std::span<std::uint8_t> out) {
  ReadResult result;
  while (result.count < out.size()) {
    const ssize_t n = ::read(fd, out.data() + result.count, out.size() - result.count);
    if (n > 0) {
      result.count += static_cast<std::size_t>(n);
      // A short read took all there was: asking again would only cost an
      // empty system call on the busy path (an ACK, then the next block).
      if (result.count < out.size()) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    result.hungUp = true;  // 0: the other end closed; EIO: a pty without its peer
    break;
  }
  return result;
}

TtyLine::TtyLine(std::string path) : path_(std::move(path)) {
  lock_ = std::make_unique<UucpLock>(path_);
  fd_.Reset(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd_.valid()) throw LineError{ErrnoText("cannot open " + path_, errno)};
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    throw LineError{path_ + " is in use by another program (it holds the device locked)"};
  }
  termios t{};
  if (::tcgetattr(fd_.get(), &t) != 0) throw LineError{path_ + " is not a terminal device"};
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;   // reads work without DCD; carrier comes from TIOCMGET
  t.c_cflag &= ~(HUPCL | CRTSCTS);
  t.c_iflag &= ~(IXON | IXOFF | IXANY);  // XON and XOFF are the program's own business
  // With VMIN 0 an empty non-blocking read answers 0, which reads as a
  // hang-up; with VMIN 1 it answers EAGAIN.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_.get(), TCSANOW, &t) != 0) throw LineError{ErrnoText("cannot set up " + path_, errno)};
  int bits = 0;
  modemLines_ = ::ioctl(fd_.get(), TIOCMGET, &bits) == 0;
}

void TtyLine::NoteHangUp() {
  hungUp_ = true;
  carrier_ = false;
  output_.Clear();
}

std::size_t TtyLine::Read(std::span<std::uint8_t> out) {
  if (hungUp_) return 0;
  const ReadResult r = ReadAvailable(fd_.get(), out);
  // A real serial device with CLOCAL set never reports a hang-up by reads;
  // a pty slave whose master has closed does, and poll() agrees.
  if (r.hungUp && (PollNow(fd_.get(), POLLIN) & (POLLHUP | POLLERR)) != 0) NoteHangUp();
  return r.count;
}

void TtyLine::Flush() {
  if (hungUp_) {
    output_.Clear();
    return;
  }
  if (output_.WriteTo(fd_.get()) == OutputQueue::Outcome::Failed && !modemLines_) NoteHangUp();
}

// Carrier is asked for at every MSR read; the device is asked about once a
// millisecond.
bool TtyLine::Carrier() {
  if (hungUp_) return false;
  if (!carrierLook_.Due()) return carrier_;
  if (modemLines_) {
    int bits = 0;
    if (::ioctl(fd_.get(), TIOCMGET, &bits) == 0) {
      carrier_ = (bits & TIOCM_CD) != 0;
      return carrier_;
    }
  }
  // No modem lines: the carrier is the other end being there.
  if (PollNow(fd_.get(), POLLIN) & (POLLHUP | POLLERR)) NoteHangUp();
  return carrier_;
}

void TtyLine::SetDtr(bool on) {
  int bit = TIOCM_DTR;
  (void)::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bit);  // a pty has no DTR: nothing to do
}

void TtyLine::SetRts(bool on) {
  int bit = TIOCM_RTS;
  (void)::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bit);
}

void TtyLine::SetBreak(bool on) { (void)::ioctl(fd_.get(), on ? TIOCSBRK : TIOCCBRK); }

bool TtyLine::Configure(const io::LineSettings& settings) {
  const std::optional<speed_t> speed = SpeedCode(settings.baud);
  termios before{};
  if (!speed || ::tcgetattr(fd_.get(), &before) != 0) return false;
  termios t = before;
  cfsetispeed(&t, *speed);
  cfsetospeed(&t, *speed);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
  t.c_cflag |= CharacterSize(settings.dataBits);
  if (settings.parity != io::Parity::None) t.c_cflag |= PARENB;
  if (settings.parity == io::Parity::Odd) t.c_cflag |= PARODD;
  if (settings.stopBits == 2) t.c_cflag |= CSTOPB;
  // A driver may take the call and quietly keep another speed: ask it back.
  termios now{};
  if (::tcsetattr(fd_.get(), TCSANOW, &t) == 0 && ::tcgetattr(fd_.get(), &now) == 0 && cfgetospeed(&now) == *speed) {
    return true;
  }
  (void)::tcsetattr(fd_.get(), TCSANOW, &before);
  return false;
}

}  // namespace platform::host::internal
