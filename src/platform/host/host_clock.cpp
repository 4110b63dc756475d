#include "platform/host/host_clock.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/host_terminal.h"
#include "platform/host/internal/fd.h"

namespace platform::host {
namespace {

constexpr std::int64_t kNanosPerLoop = static_cast<std::int64_t>(kMicrosPerLoop) * 1000;
// Shorter waits pump once and return: a sleep would overshoot them anyway.
constexpr std::uint64_t kShortestSleep = 10;  // 50 microseconds
constexpr short kReady = POLLIN | POLLHUP | POLLERR;

}  // namespace

HostClock::HostClock(io::Line& line, io::Terminal& terminal) : line_(line), terminal_(terminal) {
  startNanos_ = NowNanos();
}

std::int64_t HostClock::NowNanos() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::uint64_t HostClock::Now() const {
  return static_cast<std::uint64_t>((NowNanos() - startNanos_) / kNanosPerLoop);
}

void HostClock::Delay(LoopCount n) { (void)Wait(n, Until::Deadline); }

LoopCount HostClock::WaitForInput(LoopCount n) { return Wait(n, Until::Input); }

LoopCount HostClock::Wait(LoopCount n, Until until) {
  const std::int64_t start = NowNanos();
  const std::int64_t deadline = start + static_cast<std::int64_t>(n.iterations) * kNanosPerLoop;
  const auto elapsed = [&] {
    const auto loops = static_cast<std::uint64_t>((NowNanos() - start) / kNanosPerLoop);
    return LoopCount{std::min(loops, n.iterations)};
  };
  // The line stays readable while the program's ring is full and the virtual
  // PC leaves it unread; waking for it again would spin.
  bool lineIgnored = false;
  bool lineWoke = false;
  for (;;) {
    if (target_ != nullptr) target_->Pump();
    if (until == Until::Input && target_ != nullptr && target_->InputPending()) return elapsed();
    if (lineWoke) {
      lineWoke = false;
      if (internal::PollNow(line_.WaitDescriptor(), POLLIN) & kReady) {
        lineIgnored = true;
      } else if (until == Until::Input) {
        return elapsed();  // the pump took what arrived: news for the program
      }
    }
    const std::int64_t now = NowNanos();
    if (now >= deadline || n.iterations < kShortestSleep || TerminationRequested()) return elapsed();
    if (target_ != nullptr) target_->FlushBeforeWait();
    lineWoke = Block(deadline - now, lineIgnored);
  }
}

bool HostClock::Block(std::int64_t nanos, bool& lineIgnored) {
  for (const int timer : {line_.MillisUntilTick(), terminal_.MillisUntilTick()}) {
    if (timer >= 0) nanos = std::min<std::int64_t>(nanos, std::max(timer, 1) * 1'000'000LL);
  }
  pollfd fds[3];
  nfds_t count = 0;
  // Without a target nothing would take what arrives: only sleep.
  const int lineFd = lineIgnored || target_ == nullptr ? -1 : line_.WaitDescriptor();
  if (lineFd >= 0) fds[count++] = {lineFd, POLLIN, 0};
  // Output the host would not take yet: wake when it can, and the next pump
  // writes it.
  const int outputFd = target_ != nullptr && line_.PendingOutput() > 0 ? line_.OutputDescriptor() : -1;
  if (outputFd >= 0 && outputFd == lineFd) {
    fds[0].events |= POLLOUT;
  } else if (outputFd >= 0) {
    fds[count++] = {outputFd, POLLOUT, 0};
  }
  const int keyboardFd = target_ == nullptr ? -1 : terminal_.WaitDescriptor();
  if (keyboardFd >= 0) fds[count++] = {keyboardFd, POLLIN, 0};
  const timespec timeout{static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
  const int ready = ::ppoll(fds, count, &timeout, nullptr);
  if (ready > 0 && keyboardFd >= 0 && (fds[count - 1].revents & kReady) != 0) terminal_.NoteReadable();
  return ready > 0 && lineFd >= 0 && (fds[0].revents & kReady) != 0;
}

}  // namespace platform::host
