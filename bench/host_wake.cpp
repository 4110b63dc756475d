// bench/host_wake.cpp: the host layer on its own. How soon a byte written to
// the far end of a pty ends a wait for input, what an idle wait costs, and how
// fast the host terminal and a tty line move bytes. Prints rows of the bench
// table (name | ZARN | peer | ratio); there is no peer here.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_clock.h"
#include "platform/host/host_terminal.h"
#include "platform/host/line.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class Reader final : public platform::WaitTarget {
 public:
  explicit Reader(platform::io::Line& line) : line_(line) {}
  void Pump() override {
    line_.Tick();
    std::uint8_t buffer[4096];
    received += line_.Read(buffer);
  }
  bool InputPending() override { return received > taken; }
  void FlushBeforeWait() override { line_.Flush(); }
  std::size_t received = 0;
  std::size_t taken = 0;

 private:
  platform::io::Line& line_;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Row(const char* name, double value, double target) {
  std::printf("%s | %.2f | - | %.2f\n", name, value, value / target);
}

}  // namespace

int main() {
  char dir[] = "/tmp/zarn-bench-XXXXXX";
  ::setenv("ZARN_LOCK_DIR", ::mkdtemp(dir), 1);
  int master = -1, slave = -1;
  char name[128];
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
  ::close(slave);
  auto line = platform::host::OpenLine(std::string("tty:") + name);
  platform::host::HostTerminal terminal({.inputFd = -1, .outputFd = -1});
  platform::host::HostClock clock(*line, terminal);
  Reader reader(*line);
  clock.AttachTarget(reader);

  // 1. A byte to the far end ends the wait.
  std::vector<double> latencies;
  std::atomic<std::int64_t> sentAt{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      std::this_thread::sleep_for(3ms);
      sentAt = Clock::now().time_since_epoch().count();
      if (::write(master, "x", 1) != 1) break;
    }
  });
  while (latencies.size() < 500) {
    clock.WaitForInput(platform::Milliseconds(100));
    const auto now = Clock::now().time_since_epoch().count();
    if (reader.received > reader.taken) {
      reader.taken = reader.received;
      latencies.push_back((now - sentAt.load()) / 1000.0);
    }
  }
  stop = true;
  writer.join();
  std::sort(latencies.begin(), latencies.end());
  Row("byte to the end of a wait, median (us, target < 2000)", latencies[latencies.size() / 2], 2000);
  Row("byte to the end of a wait, 99th percentile (us, target < 2000)", latencies[latencies.size() * 99 / 100], 2000);

  // 2. Waiting with nothing arriving, in the 20 ms slices of the online loop.
  clock.Delay(platform::Milliseconds(50));  // the writer's last byte
  const double cpu0 = CpuSeconds();
  const auto idleEnd = Clock::now() + 3s;
  while (Clock::now() < idleEnd) {
    reader.taken = reader.received;
    clock.WaitForInput(platform::Milliseconds(20));
  }
  Row("idle waiting (% of a core, target < 1)", (CpuSeconds() - cpu0) / 3 * 100, 1);

  // 3. Bytes through the tty line as fast as a writer can send them.
  constexpr std::size_t kLineBytes = 64 << 20;
  std::thread feeder([&] {
    std::vector<char> chunk(65536, 'a');
    for (std::size_t sent = 0; sent < kLineBytes;) {
      const ssize_t n = ::write(master, chunk.data(), std::min(chunk.size(), kLineBytes - sent));
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  });
  const auto lineStart = Clock::now();
  const std::size_t before = reader.received;
  while (reader.received - before < kLineBytes) clock.WaitForInput(platform::Milliseconds(100));
  feeder.join();
  Row("tty line receive (MB/s, target > 10)",
      kLineBytes / 1e6 / std::chrono::duration<double>(Clock::now() - lineStart).count(), 10);

  // 4. Screen output with CP437 glyphs, gathered and written in pieces.
  const int nullFd = ::open("/dev/null", O_WRONLY);
  platform::host::HostTerminal screen({.inputFd = -1, .outputFd = nullFd, .screen = platform::host::ScreenEncoding::Utf8});
  constexpr std::size_t kScreenBytes = 64 << 20;
  const auto screenStart = Clock::now();
  for (std::size_t i = 0; i < kScreenBytes; ++i) screen.Output(static_cast<std::uint8_t>(i % 20 == 19 ? 0xB3 : 'a' + i % 26));
  screen.Flush();
  Row("terminal output, 5% CP437 glyphs (MB/s, target > 10)",
      kScreenBytes / 1e6 / std::chrono::duration<double>(Clock::now() - screenStart).count(), 10);
  ::close(master);
  return 0;
}
