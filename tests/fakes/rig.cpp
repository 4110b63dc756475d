#include "tests/fakes/rig.h"

#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

#include "serial/serial.h"

namespace fakes {

Rig::Rig(RigOptions options) : options_(options) {
  std::random_device random;
  tempRoot_ = std::filesystem::temp_directory_path() /
              ("zarn-rig-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  platform::dos::DosConfig config;
  for (unsigned d = 0; d <= options_.extraDrives; ++d) {
    const char letter = static_cast<char>('A' + d);
    const std::filesystem::path root = tempRoot_ / std::string(1, letter);
    std::filesystem::create_directories(root);
    config.drives.push_back({letter, root, std::nullopt, std::nullopt});
  }
  config.memoryParagraphs = options_.memoryParagraphs;

  machine_ = std::make_unique<platform::pc::Machine>(line_, terminal_, display_, options_.portBase);
  machine_->AttachClock(clock_);
  clock_.AttachTarget(*machine_);
  clock_.SetKeysExhausted([this] { return !terminal_.KeysLeft(); });
  dos_ = std::make_unique<platform::dos::Dos>(*machine_, std::move(config));
  video_ = std::make_unique<platform::pc::StreamVideo>(terminal_);
  app_ = std::make_unique<core::App>(core::Platform{*machine_, *dos_, *video_});
  app_->install.portBase = options_.portBase;
  app_->install.irqVectorSlot = machine_->irqVectorSlot();
  // A record from before the defaults changed: its triggers are ^J, ^K and
  // ^B, which the tests type, and a record keeps what it holds.
  app_->install.defaultEscapeTrigger = 0x0A;
  app_->install.defaultCommandTrigger = 0x0B;
  app_->install.defaultBreakTrigger = 0x02;
  app_->workFile.buffer = app_->workBuffer;
  dos_->SetTransferAddress(app_->defaultTransferArea);
}

Rig::~Rig() {
  app_.reset();
  dos_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(tempRoot_, ignored);
}

std::filesystem::path Rig::DriveDir(unsigned drive) const {
  return tempRoot_ / std::string(1, static_cast<char>('A' + drive));
}

void Rig::WriteFile(std::string_view name, std::string_view bytes, unsigned drive) {
  std::ofstream out(DriveDir(drive) / std::string(name), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Rig::ReadFile(std::string_view name, unsigned drive) const {
  std::ifstream in(DriveDir(drive) / std::string(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::map<std::string, std::string> Rig::HostFiles(unsigned drive) const {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(DriveDir(drive))) {
    const std::string name = entry.path().filename().string();
    files[name] = ReadFile(name, drive);
  }
  return files;
}

bool Rig::FileExists(std::string_view name, unsigned drive) const {
  return std::filesystem::exists(DriveDir(drive) / std::string(name));
}

void Rig::OpenPort() {
  core::App& app = *app_;
  app.defaults.escapeTrigger = app.install.defaultEscapeTrigger;
  app.defaults.commandTrigger = app.install.defaultCommandTrigger;
  app.defaults.breakTrigger = app.install.defaultBreakTrigger;
  app.params = app.defaults;
  serial::SerialOpen(app);
  machine_->FlushOutput();
}

bool Rig::Run(const std::function<void()>& body) {
  bool ended = false;
  try {
    body();
  } catch (const ScriptEnded&) {
    ended = true;
  }
  machine_->FlushOutput();
  return ended;
}

}  // namespace fakes
