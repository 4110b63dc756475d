// bench/serial_latency.cpp: the whole receive and send paths of the program
// on a real pty: how soon a byte written to the line's far end is available
// to SerialGet (through the pump, the virtual UART, the interrupt handler and
// the ring), and how many host writes a burst of SendByte calls costs.
// Prints rows of the bench table (name | ZARN | peer | ratio).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "platform/dos/dos.h"
#include "platform/host/host_clock.h"
#include "platform/host/line.h"
#include "platform/host/screen_renderer.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "serial/serial.h"
#include "tests/fakes/fake_terminal.h"

namespace {

using Steady = std::chrono::steady_clock;

// Counts the host writes the line really makes.
class CountingLine final : public platform::io::Line {
 public:
  explicit CountingLine(std::unique_ptr<platform::io::Line> inner) : inner_(std::move(inner)) {}
  std::size_t Read(std::span<std::uint8_t> out) override { return inner_->Read(out); }
  void Write(std::span<const std::uint8_t> bytes) override { inner_->Write(bytes); }
  void Flush() override {
    if (inner_->PendingOutput() > 0) ++flushes;
    inner_->Flush();
  }
  std::size_t PendingOutput() const override { return inner_->PendingOutput(); }
  bool Carrier() override { return inner_->Carrier(); }
  void SetDtr(bool on) override { inner_->SetDtr(on); }
  void SetBreak(bool on) override { inner_->SetBreak(on); }
  bool Configure(const platform::io::LineSettings& s) override { return inner_->Configure(s); }
  int WaitDescriptor() const override { return inner_->WaitDescriptor(); }
  void Tick() override { inner_->Tick(); }
  int MillisUntilTick() const override { return inner_->MillisUntilTick(); }
  std::string Describe() const override { return inner_->Describe(); }
  std::size_t flushes = 0;

 private:
  std::unique_ptr<platform::io::Line> inner_;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  int master = -1;
  int slave = -1;
  char name[256];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  const std::filesystem::path work = std::filesystem::temp_directory_path() / ("zarn-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  setenv("ZARN_LOCK_DIR", work.c_str(), 1);

  CountingLine line(platform::host::OpenLine(std::string("tty:") + name));
  fakes::FakeTerminal terminal;
  platform::host::ScreenRenderer display(terminal);
  platform::pc::Machine machine(line, terminal, display, 0x3F8);
  platform::host::HostClock clock(line, terminal);
  clock.AttachTarget(machine);
  machine.AttachClock(clock);
  platform::dos::DosConfig config;
  config.drives.push_back({'A', work, std::nullopt, std::nullopt});
  platform::dos::Dos dos(machine, std::move(config));
  platform::pc::StreamVideo video(terminal);
  core::App app(core::Platform{machine, dos, video});
  app.install.portBase = 0x3F8;
  app.install.irqVectorSlot = machine.irqVectorSlot();
  app.params.dataBitsCode = 1;
  app.params.parityCode = 0;
  serial::SerialOpen(app);

  // Latency: the program waits as ReceiveTimed does; a byte comes from afar.
  std::vector<double> latencyMs;
  for (int i = 0; i < 200; ++i) {
    std::atomic<Steady::rep> sentAt{0};
    std::thread writer([master, &sentAt] {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      const std::uint8_t b = 'x';
      sentAt = Steady::now().time_since_epoch().count();
      (void)!write(master, &b, 1);
    });
    const Steady::time_point deadline = Steady::now() + std::chrono::seconds(2);
    while (!serial::SerialAvailable(app) && Steady::now() < deadline) clock.WaitForInput(platform::Milliseconds(100));
    const Steady::time_point got = Steady::now();
    writer.join();
    const Steady::time_point sent{Steady::duration(sentAt.load())};
    (void)serial::SerialGet(app);
    latencyMs.push_back(std::chrono::duration<double, std::milli>(got - sent).count());
  }
  std::printf("byte from the line's far end to SerialGet (median ms, target < 2) | %.3f | - | %.2f\n",
              Median(latencyMs), Median(latencyMs) / 2.0);

  // Batching: 64 KiB through SendByte, then one wait; count host writes.
  const std::size_t before = line.flushes;
  constexpr std::size_t kBytes = 64 * 1024;
  std::thread drain([master] {
    std::vector<std::uint8_t> buffer(65536);
    std::size_t total = 0;
    while (total < kBytes) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = read(master, buffer.data(), buffer.size());
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
  });
  for (std::size_t i = 0; i < kBytes; ++i) serial::SendByte(app, static_cast<std::uint8_t>(i));
  clock.Delay(platform::Milliseconds(50));
  drain.join();
  const double writesPerKiB = static_cast<double>(line.flushes - before) / (kBytes / 1024.0);
  std::printf("host line writes per KiB sent (target well below 1024) | %.3f | - | %.4f\n", writesPerKiB,
              writesPerKiB / 1024.0);

  serial::SerialClose(app);
  close(slave);
  close(master);
  std::filesystem::remove_all(work);
  return 0;
}
