// core/app.h: the program's working storage, one instance for the run: the
// installation record, the working and default parameter records, the shared
// state, the serial driver's ring, the console module, the work file, and the
// state of each subsystem. Every operation takes it by reference.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/emulation_module.h"
#include "core/file_record.h"
#include "core/install_block.h"
#include "core/modes.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "serial/serial.h"
#include "settings/parameter_block.h"

namespace core {

struct SharedState {
  std::uint8_t initialMenuKey = ' ';
  bool triggersShown = false;
  std::array<char, 8> loadedEmulationName{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  bool screenOn = true;
  bool remoteMode = false;
  bool macroActive = false;
  std::uint8_t column = 0;
  bool keyFromRemote = false;
  // The last key GetKey gave came from the line, and its byte, all 8 bits
  // (the key itself carries the remote mark in bit 7, as function keys do).
  bool lastKeyFromLine = false;
  std::uint8_t lineKeyByte = 0;
  // The last key GetKey gave was a character typed on the keyboard as it
  // is, not a function-key code: from 80h up it is text (a UTF-8 byte, a PC
  // letter) that merely shares its code with one.
  bool lastKeyTyped = false;
  // The menus' screen is up (MenuScreen given, TerminalScreen not since).
  bool menuScreenShown = false;
  // A remote caller's command is running, remote mode or not (an upload it
  // started prints locally): what it reads comes from the caller.
  bool callersCommand = false;
  // A question with no key to read and none to come throws NoKeyToCome
  // rather than wait for ever: a script without a terminal has nobody to
  // answer it.
  bool unansweredQuestionsFail = false;
  std::uint16_t receiveTimeout = 0xFFFF;
  // ZMODEM auto-start in online mode (the ZAUT command): the online loop
  // looks for the start headers, the transfer engines run the session. A
  // header before autoStartQuietUntil (a clock time) is taken as left over
  // from the session just ended (a peer's repeated ZRINIT or ZFIN).
  bool zmodemAutoStart = true;
  std::uint64_t autoStartQuietUntil = 0;
  // The user cancelled an auto-started receive: no header starts one again
  // until the user goes online anew (G, a call answered).
  bool autoStartHeld = false;
};

// A console line buffer: maximum, count, text, NUL.
struct InputLine {
  std::uint8_t maximum = 80;
  std::uint8_t count = 0;
  std::array<char, 256> text{};
  [[nodiscard]] std::string_view View() const { return {text.data(), count}; }
};

// Calls that go up the layering, set at start-up by the program's top (src/app).
struct Hooks {
  // The macro engine: the next character of a playing macro, or 0.
  std::function<std::uint8_t()> nextMacroChar;
  // The command prompt, local or for the remote caller. Answers the mode the
  // online loop leaves for (Mode::CommandAction: the command started an
  // action the loop of modes runs), or nothing: the loop goes on.
  std::function<std::optional<Mode>(bool remote)> runCommandPrompt;
  // Shows help topic `code` of a menu (the "?" of every menu).
  std::function<void(std::uint8_t menuCode)> showMenuHelp;
  // The system command line.
  std::function<void(std::string_view line)> runSystemCommand;
  // Carries out the command line already in the shared InputLine (the
  // online loop's connect command).
  std::function<void()> dispatchCommand;
  // The status screen that heads every menu (core::ShowStatusScreen); it is
  // the top's, and the menus sit below the top.
  std::function<void()> showStatusScreen;
  // Runs a script file on the online screen (the SCRI command); answers
  // where the session goes on. Scripts are the top's.
  std::function<Mode(const std::string& file)> runScript;
};

// The platform the program runs on: real host or scripted test rig.
struct Platform {
  platform::pc::Machine& machine;
  platform::dos::Dos& dos;
  platform::pc::Video& video;
};

struct App {
  explicit App(Platform platform);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::pc::Machine& machine;
  platform::dos::Dos& dos;
  platform::pc::Video& video;
  [[nodiscard]] platform::Clock& clock() { return machine.clock(); }

  InstallBlock install;
  settings::ParameterBlock defaults;
  settings::ParameterBlock params;
  SharedState state;
  serial::SerialState serial;

  // The console module in force: the built-in one until a module is loaded.
  std::unique_ptr<EmulationModule> builtInModule;
  std::unique_ptr<EmulationModule> loadedModule;
  EmulationModule* module = nullptr;

  // The base page: command-line FCBs (5Ch, 6Ch) and the default transfer area
  // (80h), which also holds the command tail.
  std::array<std::uint8_t, 16> commandLineFcb1{};
  std::array<std::uint8_t, 16> commandLineFcb2{};
  std::array<std::uint8_t, 128> defaultTransferArea{};

  InputLine inputLine;  // the shared prompt line
  files::FileRecord workFile;
  std::array<std::uint8_t, 512> workBuffer{};
  std::uint8_t printerColumn = 0;

  // Memory taken once at start-up.
  std::span<std::uint8_t> captureStorage;
  std::span<std::uint8_t> editStorage;

  Hooks hooks;

  // The serial driver sees only its part of the storage: serial::Xxx(app, ...)
  // hands it that part.
  operator serial::Driver&() { return serialDriver_; }
  operator const serial::Driver&() const { return serialDriver_; }

  // Subsystems keep their own state here; each type is its subsystem's.
  struct Extension {
    virtual ~Extension() = default;
  };
  // Returns the subsystem state of type T, made on first use.
  template <typename T>
  T& Get() {
    static_assert(std::is_base_of_v<Extension, T>);
    const void* key = &TypeKey<T>::key;
    // The states asked for last are at hand: the capture's and the
    // transfer's are asked for with every byte received.
    for (const auto& [recentKey, state] : recent_) {
      if (recentKey == key) return static_cast<T&>(*state);
    }
    return static_cast<T&>(Find(key, [] { return std::unique_ptr<Extension>(std::make_unique<T>()); }));
  }

 private:
  // Moves the state of key to the front, made first if there is none. The
  // states themselves stay put.
  Extension& Find(const void* key, std::unique_ptr<Extension> (*make)());

  template <typename T>
  struct TypeKey {
    static constexpr char key = 0;
  };
  std::vector<std::pair<const void*, std::unique_ptr<Extension>>> extensions_;
  std::array<std::pair<const void*, Extension*>, 2> recent_{};  // the first two of extensions_

  // The driver reads ESC from the console module in force, whichever it is then.
  struct ModuleKeys final : serial::KeySource {
    explicit ModuleKeys(App& owner) : app(owner) {}
    std::uint8_t KeyStatus() override { return app.module->KeyStatus(); }
    std::uint8_t ReadKey() override { return app.module->ReadKey(); }
    App& app;
  };
  ModuleKeys moduleKeys_{*this};
  serial::Driver serialDriver_{machine, install, params, serial, state.receiveTimeout, moduleKeys_};
};

}  // namespace core
