// bench/emu_throughput.cpp: text through our emulation modules into the 80x25
// screen, on the real host clock, with the screen mirrored to a terminal that
// counts what it is sent. Prints rows of the bench table (name | ZARN | peer |
// ratio); there is no peer here.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/console.h"
#include "platform/dos/dos.h"
#include "platform/host/host_clock.h"
#include "platform/host/line.h"
#include "platform/host/screen_renderer.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "terminal/emulation.h"

namespace {

using Clock = std::chrono::steady_clock;

// The host screen, reduced to counting: a frame is one raw write (our text
// is plain ASCII).
class CountingTerminal final : public platform::io::Terminal {
 public:
  std::optional<std::uint8_t> ReadKeyByte() override { return std::nullopt; }
  bool KeyWaiting() override { return false; }
  void Output(std::uint8_t) override { ++bytes; }
  void OutputRaw(std::string_view raw) override {
    bytes += raw.size();
    ++frames;
  }
  void Flush() override {}
  int WaitDescriptor() const override { return -1; }
  std::size_t bytes = 0;
  std::size_t frames = 0;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Row(const std::string& name, double value, double target) {
  std::printf("%s | %.2f | - | %.2f\n", name.c_str(), value, value / target);
}

// What a bulletin board sends: full lines of text, CR LF.
std::string SampleText(std::size_t bytes) {
  std::string text;
  const std::string line = "The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJKLMNOPQRSTU\r\n";
  while (text.size() < bytes) text += line;
  return text;
}

struct Host {
  explicit Host(const std::filesystem::path& drive)
      : line(platform::host::OpenLine("loopback")),
        display(terminal),
        machine(*line, terminal, display, 0x3F8),
        clock(*line, terminal),
        dos(machine, Config(drive)),
        video(terminal),
        app(core::Platform{machine, dos, video}) {
    clock.AttachTarget(machine);
    machine.AttachClock(clock);
    app.params.expandTabsConsole = 0;
  }
  static platform::dos::DosConfig Config(const std::filesystem::path& drive) {
    platform::dos::DosConfig config;
    config.drives.push_back({'A', drive, std::nullopt, std::nullopt});
    return config;
  }
  bool Load(const std::string& name) {
    std::memset(app.params.emulationName.data(), ' ', 8);
    std::memcpy(app.params.emulationName.data(), name.data(), name.size());
    return terminal::LoadEmulationModule(app);
  }
  CountingTerminal terminal;
  std::unique_ptr<platform::io::Line> line;
  platform::host::ScreenRenderer display;
  platform::pc::Machine machine;
  platform::host::HostClock clock;
  platform::dos::Dos dos;
  platform::pc::StreamVideo video;
  core::App app;
};

}  // namespace

int main() {
  const char* build = std::getenv("ZARN_BUILD_DIR");
  const std::filesystem::path modules =
      std::filesystem::path(build ? build : std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path()) /
      "modules";
  const std::filesystem::path drive = std::filesystem::temp_directory_path() / ("zarn-bench-emu-" + std::to_string(getpid()));
  std::filesystem::create_directories(drive);
  for (const char* name : {"ADM3A", "VT52", "ANSI"}) {
    std::filesystem::copy_file(modules / (std::string(name) + ".TIO"), drive / (std::string(name) + ".TIO"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  const std::string text = SampleText(4 << 20);
  int status = 0;

  for (const char* name : {"ADM3A", "VT52", "ANSI"}) {
    Host host(drive);
    if (!host.Load(name)) {
      std::fprintf(stderr, "%s.TIO did not load\n", name);
      status = 1;
      continue;
    }
    double best = 0;
    double framesPerSecond = 0;
    for (int run = 0; run < 3; ++run) {
      const std::size_t framesBefore = host.terminal.frames;
      const auto start = Clock::now();
      for (const char c : text) core::PutChar(host.app, static_cast<std::uint8_t>(c));
      host.machine.FlushOutput();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (text.size() / seconds / 1e6 > best) {
        best = text.size() / seconds / 1e6;
        framesPerSecond = (host.terminal.frames - framesBefore) / seconds;
      }
    }
    Row(std::string("text through ") + name + ".TIO into the 80x25 screen (MB/s, target >= 1)", best, 1.0);
    if (std::string(name) == "ADM3A") {
      Row("frames sent meanwhile (per second, at most one per 5 ms: target <= 200)", framesPerSecond, 200.0);

      // Idle at a prompt: the module's key status, then a wait, as GetKey does.
      const double cpuBefore = CpuSeconds();
      const auto start = Clock::now();
      while (Clock::now() - start < std::chrono::seconds(3)) {
        (void)host.app.module->KeyStatus();
        host.clock.WaitForInput(platform::Milliseconds(50));
      }
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      Row("idle with ADM3A.TIO in force (% of a core, target < 1)", 100 * (CpuSeconds() - cpuBefore) / wall, 1.0);
    }
  }
  std::filesystem::remove_all(drive);
  return status;
}
