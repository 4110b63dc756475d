// Loading emulation modules: the object records of a *.TIO file into a spare
// module area, then into the module runner, and choosing one (key Z).
#include "terminal/emulation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "platform/pc/cpu.h"
#include "terminal/object_records.h"

namespace terminal {
namespace {

constexpr std::string_view kHeading = "Current Terminal Emulations: \r\n\r\n";
constexpr std::string_view kListingCommand = "DIRW *.TIO";
// The way back from a module, offered before the module files.
constexpr std::string_view kBuiltInChoice = "DEFAULT        (the built-in console)\r\n";
constexpr std::array<char, 8> kBuiltInName = {'D', 'E', 'F', 'A', 'U', 'L', 'T', ' '};
constexpr std::string_view kExtension = ".tio";
constexpr std::uint8_t kPromptMaximum = 80;
constexpr platform::LoopCount kKeyWaitSlice = platform::Milliseconds(50);

using platform::pc::kModuleAreaSize;
using ModuleArea = std::array<std::uint8_t, kModuleAreaSize>;
using Name = std::array<char, settings::kModuleNameWidth>;

// The runner (made when the first module file has been read) and the two
// areas a load works in.
struct EmulationState : core::App::Extension {
  ModuleArea spare{};     // a load fills this; the module in force stays whole meanwhile
  ModuleArea inForce{};   // the module in force, while a new one initialises
  std::unique_ptr<platform::pc::ModuleCpu> cpu;
};

// Reads the records of a module file from the work file into `area`: false
// on any fault of the file.
bool ReadModuleRecords(core::App& app, ModuleArea& area) {
  files::FileRecord& file = app.workFile;
  std::uint16_t dataOffset = 0;  // of the last LEDATA record
  std::array<std::uint8_t, 256> contents{};
  for (;;) {
    const std::optional<std::uint8_t> type = files::FileReadByte(app, file);
    if (!type) return false;
    if (*type == tio::kModuleEnd) return true;

    const std::optional<std::uint8_t> low = files::FileReadByte(app, file);
    const std::optional<std::uint8_t> high = files::FileReadByte(app, file);
    if (!low || !high) return false;
    if (*high != 0 || *low == 0) return false;  // 256 bytes or more, or not even a checksum
    std::uint8_t sum = static_cast<std::uint8_t>(*type + *low);
    const std::size_t length = *low - 1U;  // the contents, without the checksum
    for (std::size_t i = 0; i <= length; ++i) {
      const std::optional<std::uint8_t> byte = files::FileReadByte(app, file);
      if (!byte) return false;
      if (i < length) contents[i] = *byte;
      sum = static_cast<std::uint8_t>(sum + *byte);
    }
    if (sum != 0) return false;

    switch (*type) {
      case tio::kTheadr:
      case tio::kComent:
      case tio::kLnames:
      case tio::kSegdef:
      case tio::kTypdef:
      case tio::kPubdef:
      case tio::kModend:
        break;
      case tio::kLedata: {
        if (length < tio::kLedataHeaderSize) return false;
        dataOffset = static_cast<std::uint16_t>(contents[1] | contents[2] << 8);
        const std::size_t count = length - tio::kLedataHeaderSize;
        // Nothing is written outside the module area: such a record fails the load.
        if (dataOffset + count > area.size()) return false;
        std::copy_n(contents.begin() + tio::kLedataHeaderSize, count, area.begin() + dataOffset);
        break;
      }
      case tio::kFixupp:
        // Only the second byte of an entry counts: the low byte of the
        // location within the last LEDATA record's data.
        for (std::size_t entry = 0; entry + tio::kFixupEntrySize <= length; entry += tio::kFixupEntrySize) {
          const std::size_t at = dataOffset + contents[entry + 1];
          if (at + 2 > area.size()) return false;
          const auto word = static_cast<std::uint16_t>((area[at] | area[at + 1] << 8) + platform::pc::kModuleAreaOffset);
          area[at] = static_cast<std::uint8_t>(word);
          area[at + 1] = static_cast<std::uint8_t>(word >> 8);
        }
        break;
      default:
        return false;
    }
  }
}

Name NameOf(const settings::ParameterBlock& params) {
  Name name;
  std::memcpy(name.data(), params.emulationName.data(), name.size());
  return name;
}

void SetEmulationName(core::App& app, const Name& name) {
  std::memcpy(app.params.emulationName.data(), name.data(), name.size());
}

// The loaded module as the console sees it: each entry is a call into the
// runner. A module that breaks the rules is unloaded there and then, with the
// load error, and the built-in console module does what it was asked.
class LoadedModule final : public core::EmulationModule {
 public:
  LoadedModule(core::App& app, platform::pc::ModuleCpu& cpu) : app_(app), cpu_(cpu) {}

  void Initialise(core::ModuleArguments args) override {
    const Registers in = RegistersFor(args);
    if (!Run(platform::pc::ModuleEntry::Initialise, in.ax, in.bx)) app_.module->Initialise(args);
  }
  // A module turns keys of the keyboard into key codes, and no more: a key
  // code counts only for a key it took (or sees waiting), but for the rest
  // of an online key's sequence (ESC [ A), printable bytes all. One it makes
  // up (a module that "types") is a broken rule like any other.
  std::uint8_t KeyStatus() override {
    if (EscapeTriggerWaiting()) return 0xFF;
    const std::uint64_t before = cpu_.keysTaken();
    const std::optional<std::uint8_t> status = Run(platform::pc::ModuleEntry::KeyStatus, 0, 0);
    if (!status) return app_.module->KeyStatus();
    keysInHand_ += cpu_.keysTaken() - before;
    if (*status == 0) {
      keysInHand_ = 0;  // what it took and does not report, it has dropped
      sequenceLeft_ = 0;
      return 0;
    }
    return keysInHand_ != 0 || sequenceLeft_ != 0 || cpu_.KeyWaiting() ? *status : 0;
  }
  std::uint8_t ReadKey() override {
    lastTyped_ = false;
    if (EscapeTriggerWaiting()) {
      cpu_.TakePeekedKey();
      sequenceLeft_ = 0;
      return app_.params.escapeTrigger;
    }
    const std::uint64_t before = cpu_.keysTaken();
    std::optional<std::uint8_t> key = Run(platform::pc::ModuleEntry::ReadKey, 0, 0);
    if (key) {
      keysInHand_ += cpu_.keysTaken() - before;
      if (keysInHand_ != 0) {
        --keysInHand_;
        sequenceLeft_ = online_ ? kSequenceTail : 0;
        // The character of the key it took, handed on as it is, is typed
        // text; a code it made of an extended key is not.
        const std::uint8_t character = cpu_.lastKeyTaken() & 0xFF;
        lastTyped_ = character != 0 && character == *key;
        return *key;
      }
      if (sequenceLeft_ != 0 && *key >= 0x20 && *key < 0x7F) {
        --sequenceLeft_;
        return *key;
      }
      Unload();
    }
    // The built-in module is read only after its key status says so.
    while (app_.module->KeyStatus() == 0) app_.clock().WaitForInput(kKeyWaitSlice);
    const std::uint8_t fallback = app_.module->ReadKey();
    lastTyped_ = app_.module->LastKeyTyped();
    return fallback;
  }
  bool LastKeyTyped() const override { return lastTyped_; }
  void Output(std::uint8_t c) override {
    if (!Run(platform::pc::ModuleEntry::Output, c, 0)) app_.module->Output(c);
  }
  void ScreenCommand(core::ScreenOp op) override {
    // The menus draw on the module's one screen: the online screen, and
    // the module's own state with it, is kept while they are shown and put
    // back when online mode resumes.
    if (op == core::ScreenOp::MenuScreen && onlineShown_) {
      saved_ = std::make_unique<Saved>();
      std::copy(cpu_.moduleArea().begin(), cpu_.moduleArea().end(), saved_->area.begin());
      saved_->screen = cpu_.screen().Save();
    }
    if (op == core::ScreenOp::MenuScreen) onlineShown_ = false;
    // A module without the entry was written to take the commands as
    // output codes F0h-F4h.
    const platform::pc::ModuleEntry entry =
        screenEntry_ ? platform::pc::ModuleEntry::ScreenCommand : platform::pc::ModuleEntry::Output;
    if (!Run(entry, static_cast<std::uint8_t>(op), 0)) {
      app_.module->ScreenCommand(op);
      return;
    }
    if (op == core::ScreenOp::TerminalScreen) {
      onlineShown_ = true;
      if (saved_) {
        cpu_.InstallImage(saved_->area);
        cpu_.screen().Restore(saved_->screen);
        saved_.reset();
      }
    }
  }
  void OnlineKeys(bool on) override {
    online_ = on;
    sequenceLeft_ = 0;
    if (!extended_) return;
    if (!Run(platform::pc::ModuleEntry::OnlineKeys, on ? 1 : 0, 0)) app_.module->OnlineKeys(on);
  }
  std::optional<std::uint8_t> TakeAnswer() override {
    if (!extended_) return std::nullopt;
    const platform::pc::ModuleCall call = cpu_.Call(platform::pc::ModuleEntry::Answer, 0, 0);
    if (call.fault != platform::pc::ModuleFault::None) {
      Unload();
      return std::nullopt;
    }
    if (call.ah == 0) return std::nullopt;
    return call.al;
  }

  // A new image is in force: whether it has the extended entries.
  void Installed(std::span<const std::uint8_t> image) {
    saved_.reset();
    onlineShown_ = false;
    extended_ = HasMark(image, platform::pc::kExtendedEntriesOffset, platform::pc::kExtendedEntriesMark);
    screenEntry_ =
        extended_ && HasMark(image, platform::pc::kScreenCommandMarkOffset, platform::pc::kScreenCommandMark);
  }

  struct Registers {
    std::uint16_t ax;
    std::uint16_t bx;
  };
  // Initialise takes its four arguments in AH, AL, BH and BL.
  static Registers RegistersFor(core::ModuleArguments args) {
    return {static_cast<std::uint16_t>(args.arg1 << 8 | args.arg2),
            static_cast<std::uint16_t>(args.arg3 << 8 | args.arg4)};
  }

 private:
  // Online, the escape trigger is the program's before it is the module's:
  // a broken or hostile module (one that makes every key a 'z') cannot keep
  // the user from the menus. Only a trigger below 80h is a key's character;
  // a character typed from 80h up is text, whatever code it shares.
  // FIXME: a trigger that is a function key's code (E0h-E9h, F0h-F9h) is
  // still the module's to make of the key.
  bool EscapeTriggerWaiting() {
    const std::uint8_t trigger = app_.params.escapeTrigger;
    if (!online_ || trigger == 0 || trigger >= 0x80) return false;
    const std::optional<std::uint16_t> key = cpu_.PeekKey();
    return key && (*key & 0xFF) == trigger;
  }

  std::optional<std::uint8_t> Run(platform::pc::ModuleEntry entry, std::uint16_t ax, std::uint16_t bx) {
    const platform::pc::ModuleCall call = cpu_.Call(entry, ax, bx);
    if (call.fault == platform::pc::ModuleFault::None) return call.al;
    Unload();
    return std::nullopt;
  }

  void Unload() {
    // The built-in module is in force again, under no name.
    cpu_.ShowScreen(false);
    app_.machine.SetConsoleModule(std::nullopt);
    app_.module = app_.builtInModule.get();
    app_.state.loadedEmulationName.fill(' ');
    SetEmulationName(app_, app_.state.loadedEmulationName);
    core::PrintTextPause(app_, kLoadError);
  }

  struct Saved {
    ModuleArea area;
    platform::pc::TextScreen::Image screen;
  };

  static bool HasMark(std::span<const std::uint8_t> image, std::size_t offset, std::string_view mark) {
    return std::equal(mark.begin(), mark.end(), image.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  }

  core::App& app_;
  platform::pc::ModuleCpu& cpu_;
  bool extended_ = false;
  bool screenEntry_ = false;  // the screen commands have an entry of their own
  bool onlineShown_ = false;  // the last screen change was to the terminal screen
  std::unique_ptr<Saved> saved_;
  std::uint64_t keysInHand_ = 0;  // taken from the keyboard, not yet passed on
  bool lastTyped_ = false;
  // Online, a key the remote side knows by a sequence comes as that
  // sequence: the bytes after its first that may still follow.
  static constexpr unsigned kSequenceTail = 7;
  unsigned sequenceLeft_ = 0;
  bool online_ = false;
};

bool LoadFailed(core::App& app) {
  core::PrintTextPause(app, kLoadError);
  return false;
}

}  // namespace

bool LoadEmulationModule(core::App& app) {
  const Name wanted = NameOf(app.params);
  if (wanted == app.state.loadedEmulationName) return true;
  if (wanted[0] == ' ') {
    // A blank name is the built-in console: back to it from a module.
    if (platform::pc::ModuleCpu* cpu = app.Get<EmulationState>().cpu.get()) cpu->ShowScreen(false);
    app.machine.SetConsoleModule(std::nullopt);
    app.module = app.builtInModule.get();
    app.module->Initialise({app.install.moduleArg1, app.install.moduleArg2, app.install.moduleArg3,
                            app.install.moduleArg4});
    app.state.triggersShown = false;
    app.state.loadedEmulationName = wanted;
    return true;
  }

  std::string fileName;
  for (const char c : wanted) {
    if (c == ' ') break;
    fileName.push_back(c);
  }
  fileName += kExtension;
  files::FileRecord& file = app.workFile;
  if (!files::FileParseName(fileName, 0, file).ok) return LoadFailed(app);
  if (files::FileOpenRead(app, file, app.workBuffer, files::FileMode::Binary) != 0) return LoadFailed(app);

  EmulationState& state = app.Get<EmulationState>();
  state.spare.fill(0);
  const bool read = ReadModuleRecords(app, state.spare);
  files::FileReleaseInput(app, file);
  if (!read) return LoadFailed(app);

  // Swap: the new image goes in only now, and comes out again if its
  // initialise breaks the rules.
  if (!state.cpu) state.cpu = std::make_unique<platform::pc::ModuleCpu>(app.machine);
  if (!app.loadedModule) app.loadedModule = std::make_unique<LoadedModule>(app, *state.cpu);
  auto& loaded = static_cast<LoadedModule&>(*app.loadedModule);
  platform::pc::ModuleCpu& cpu = *state.cpu;
  const bool replacing = app.module == app.loadedModule.get();
  if (replacing) std::copy(cpu.moduleArea().begin(), cpu.moduleArea().end(), state.inForce.begin());
  cpu.InstallImage(state.spare);
  const LoadedModule::Registers in = LoadedModule::RegistersFor(
      {app.install.moduleArg1, app.install.moduleArg2, app.install.moduleArg3, app.install.moduleArg4});
  if (cpu.Call(platform::pc::ModuleEntry::Initialise, in.ax, in.bx).fault != platform::pc::ModuleFault::None) {
    if (replacing) cpu.InstallImage(state.inForce);
    return LoadFailed(app);
  }
  loaded.Installed(state.spare);
  app.module = app.loadedModule.get();
  cpu.ShowScreen(true);
  std::string type;
  for (const char c : wanted) {
    if (c != ' ') type.push_back(c);
  }
  app.machine.SetConsoleModule(type);
  app.state.triggersShown = false;
  app.state.loadedEmulationName = wanted;
  return true;
}

platform::pc::ModuleCpu* ModuleRunner(core::App& app) { return app.Get<EmulationState>().cpu.get(); }

ChooseResult ChooseEmulation(core::App& app) {
  core::ShowStatusScreen(app);
  core::PrintText(app, kHeading);
  std::copy(kListingCommand.begin(), kListingCommand.end(), app.inputLine.text.begin());
  app.inputLine.text[kListingCommand.size()] = '\0';
  app.inputLine.count = static_cast<std::uint8_t>(kListingCommand.size());
  core::PrintText(app, kBuiltInChoice);
  if (app.hooks.runSystemCommand) app.hooks.runSystemCommand(app.inputLine.View());
  core::NewLine(app);

  core::PrintText(app, core::kEnterFilename);
  app.inputLine.maximum = kPromptMaximum;
  const std::uint8_t n = core::ReadLine(app, app.inputLine);
  if (n == 0) return ChooseResult::NothingDone;

  Name name;
  name.fill(' ');
  for (std::size_t i = 0; i < n && i < name.size(); ++i) {
    const char c = app.inputLine.text[i];
    if (c == '\0' || c == '.' || c == ' ') break;
    name[i] = static_cast<char>(core::ToUpper(static_cast<std::uint8_t>(c)));
  }
  if (name == kBuiltInName) name.fill(' ');
  SetEmulationName(app, name);
  if (LoadEmulationModule(app)) return ChooseResult::Loaded;
  SetEmulationName(app, app.state.loadedEmulationName);
  return ChooseResult::Failed;
}

}  // namespace terminal
