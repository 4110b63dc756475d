// The `loopback` backend.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/internal/fd_lines.h"

namespace platform::host::internal {

LoopbackLine::LoopbackLine() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw LineError{ErrnoText("cannot create the loopback", errno)};
  readEnd_.Reset(ends[0]);
  writeEnd_.Reset(ends[1]);
}

std::size_t LoopbackLine::Read(std::span<std::uint8_t> out) {
  // What was sent comes back once it has gone out (Flush), through the pipe,
  // so a wait wakes for it as for a byte from any other line.
  return ReadAvailable(readEnd_.get(), out).count;
}

void LoopbackLine::Flush() { (void)output_.WriteTo(writeEnd_.get()); }

}  // namespace platform::host::internal
