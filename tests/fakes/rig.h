// tests/fakes/rig.h: the program proper on a scripted platform: the virtual
// PC on the virtual clock, a fake terminal (with the host's text screen
// renderer), a scripted line peer, and drives in temporary directories.
//
//   fakes::Rig rig;                       // installed at 3F8h, drive A: a temp dir
//   rig.Keys("G");
//   rig.Run([&] { app::RunModes(rig.app()); });   // ends when the keys run out
//   EXPECT_THAT(rig.screen(), HasSubstr("..."));
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/app.h"
#include "platform/dos/dos.h"
#include "platform/host/screen_renderer.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "tests/fakes/fake_terminal.h"
#include "tests/fakes/scripted_line.h"
#include "tests/fakes/virtual_clock.h"

namespace fakes {

struct RigOptions {
  std::uint16_t portBase = 0x3F8;
  unsigned extraDrives = 0;                 // B:, C:, ... as further temp dirs
  std::uint32_t memoryParagraphs = 0x2000;  // DOS memory pool
};

class Rig {
 public:
  explicit Rig(RigOptions options = {});
  ~Rig();

  core::App& app() { return *app_; }
  VirtualClock& clock() { return clock_; }
  FakeTerminal& terminal() { return terminal_; }
  ScriptedLine& peer() { return line_; }
  platform::pc::Machine& machine() { return *machine_; }
  platform::pc::Uart& uart() { return machine_->uart(); }
  platform::dos::Dos& dos() { return *dos_; }

  // Typing: plain characters, and the extended keys by scan code.
  void Keys(std::string_view keys) { terminal_.Type(keys); }
  void ExtendedKey(std::uint8_t scanCode) { terminal_.TypeExtended(scanCode); }

  // Everything shown on the host terminal so far.
  [[nodiscard]] const std::string& screen() const { return terminal_.output(); }
  void ClearScreen() { terminal_.ClearOutput(); }

  // The host directory of drive 0 = A:, 1 = B:, ...
  [[nodiscard]] std::filesystem::path DriveDir(unsigned drive = 0) const;
  void WriteFile(std::string_view name, std::string_view bytes, unsigned drive = 0);
  [[nodiscard]] std::string ReadFile(std::string_view name, unsigned drive = 0) const;
  [[nodiscard]] bool FileExists(std::string_view name, unsigned drive = 0) const;
  // Every host file of the drive's directory by name, with its bytes: what
  // a test compares after a rename, so a stray or misnamed file shows.
  [[nodiscard]] std::map<std::string, std::string> HostFiles(unsigned drive = 0) const;

  // Does the start-up work that most tests need: defaults with the install
  // block's triggers, the built-in console module in force, the serial port
  // open. (The full StartUp is the program top's, in src/app.)
  void OpenPort();

  // Runs `body`, treating the end of the script (keys run out while the
  // program idles) as a normal end. Answers true if the script ended, false if
  // `body` returned. core::SwitchMode and core::EndProgram propagate.
  bool Run(const std::function<void()>& body);

 private:
  RigOptions options_;
  std::filesystem::path tempRoot_;
  VirtualClock clock_;
  FakeTerminal terminal_;
  ScriptedLine line_{clock_};
  // The real renderer: what a module draws reaches the fake terminal as on a host.
  platform::host::ScreenRenderer display_{terminal_};
  std::unique_ptr<platform::pc::Machine> machine_;
  std::unique_ptr<platform::dos::Dos> dos_;
  std::unique_ptr<platform::pc::StreamVideo> video_;
  std::unique_ptr<core::App> app_;
};

}  // namespace fakes
