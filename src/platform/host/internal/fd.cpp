#include "platform/host/internal/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::host::internal {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string ErrnoText(std::string_view what, int error) {
  std::string text(what);
  text += ": ";
  text += std::strerror(error);
  return text;
}

void SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

short PollNow(int fd, short events) {
  if (fd < 0) return 0;
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, 0);
    if (r > 0) return p.revents;
    if (r == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}

OutputQueue::Outcome OutputQueue::WriteTo(int fd, bool isSocket) {
  while (sent_ < bytes_.size()) {
    const std::size_t left = bytes_.size() - sent_;
    const ssize_t n = isSocket ? ::send(fd, bytes_.data() + sent_, left, MSG_NOSIGNAL | MSG_DONTWAIT)
                               : ::write(fd, bytes_.data() + sent_, left);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Keep the unsent tail at the front so the buffer does not grow for ever.
      if (sent_ > 64 * 1024) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(sent_));
        sent_ = 0;
      }
      return Outcome::WouldBlock;
    }
    Clear();
    return Outcome::Failed;
  }
  Clear();
  return Outcome::Done;
}

}  // namespace platform::host::internal
