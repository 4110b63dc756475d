// core/console.h: console input and output. Everything goes through the
// emulation module's four entries; in remote mode output is copied to the line
// and received bytes count as keys.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "core/app.h"
#include "formats/formats.h"

namespace core {

// Program texts: "{" and "}" switch highlighting and are never printed. The
// '$' terminator of the original texts is the end of the string_view here.
void PrintText(App& app, std::string_view text);
void PrintZText(App& app, std::string_view text);   // the same, for NUL-ended texts
void PrintTextPause(App& app, std::string_view text);  // then 2 s
void PutChar(App& app, std::uint8_t c);
void NewLine(App& app);
void ClearScreen(App& app);
void HighlightOn(App& app);
void HighlightOff(App& app);
// Straight to the module, never to the line: a caller in remote mode sees
// the text of a screen, not its clearing or highlighting.
void ScreenCommand(App& app, ScreenOp op);
void PrintHexByte(App& app, std::uint8_t value);    // two upper-case hex digits
// Text from outside (what a caller set, a name): shown, never obeyed, in
// formats::DisplaySafe's form.
void PrintDisplaySafe(App& app, std::string_view text);
// The status screen that heads every menu; the program's top draws it
// (through app.hooks), so a rig without the top shows nothing here.
void ShowStatusScreen(App& app);

[[nodiscard]] std::uint8_t GetKey(App& app);
std::uint8_t GetKeyEcho(App& app);
// A menu's key: reads until one of `keys` (upper case) comes, upper-cased,
// and echoes it; any other key sounds BEL and is ignored without a redraw.
std::uint8_t GetMenuKey(App& app, std::string_view keys);

// The keyboard's keys are menu keys (a paste is dropped) or text (the
// online loop and a typed line take a paste as typed), for the scope's
// life; then they are what they were.
class KeyUseScope {
 public:
  KeyUseScope(App& app, platform::io::KeyUse use);
  ~KeyUseScope();
  KeyUseScope(const KeyUseScope&) = delete;
  KeyUseScope& operator=(const KeyUseScope&) = delete;

 private:
  App& app_;
  platform::io::KeyUse before_;
};
// The key just read from the keyboard was a trigger that leaves the line
// for the program: what came with it in the same burst (the rest of a
// paste, of a shell line typed by a program) was meant for the remote side,
// and is dropped rather than taken as menu or prompt keys.
void DropRestOfKeyBurst(App& app);

// The one way remote mode changes: Set switches it within the scope, and when
// the scope ends, however it ends (a mode switch or the end of the program
// included), remote mode is `after`. A scope leaves the mode as it found it
// until Set.
class RemoteModeScope {
 public:
  RemoteModeScope(App& app, bool after) : app_(app), after_(after) {}
  ~RemoteModeScope() { app_.state.remoteMode = after_; }
  RemoteModeScope(const RemoteModeScope&) = delete;
  RemoteModeScope& operator=(const RemoteModeScope&) = delete;
  void Set(bool remote) { app_.state.remoteMode = remote; }

 private:
  App& app_;
  bool after_;
};

enum class Masked : bool { No, Yes };
// Reads into line (whose maximum the caller set); returns the count.
std::uint8_t ReadLine(App& app, InputLine& line, Masked masked = Masked::No);

struct CharValue {
  std::uint8_t value;
  bool ok;
};
[[nodiscard]] CharValue AskCharValue(App& app);

using formats::ToUpper;
[[nodiscard]] inline bool FindCharInList(std::uint8_t c, std::span<const std::uint8_t, 10> list) {
  // A 0 slot is empty, so 0 is never found; any other c matches only itself.
  // Asked for every byte received: the first eight slots are compared at
  // once, as one word (a byte of x is zero where a slot holds c).
  if (c == 0) return false;
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::uint64_t slots = 0;
  std::memcpy(&slots, list.data(), sizeof slots);
  const std::uint64_t x = slots ^ (kOnes * c);
  return ((x - kOnes) & ~x & kHighs) != 0 || list[8] == c || list[9] == c;
}

// The built-in console module: DOS direct console I/O with a 256-byte keyboard
// ring; Shift-F1..F10 and Alt-F1..F10 become E0h-E9h and F0h-F9h.
class BuiltInConsoleModule final : public EmulationModule {
 public:
  BuiltInConsoleModule(platform::dos::Dos& dos, platform::pc::Video& video) : dos_(dos), video_(video) {}
  void Initialise(ModuleArguments args) override;
  std::uint8_t KeyStatus() override;
  std::uint8_t ReadKey() override;
  void Output(std::uint8_t c) override;
  void ScreenCommand(ScreenOp op) override;
  // Online, the cursor and editing keys and F1-F12 come as the sequences of
  // an xterm, and Alt with a letter or digit as ESC and that key.
  void OnlineKeys(bool on) override { online_ = on; }
  bool LastKeyTyped() const override { return lastTyped_; }
  // Online, the host terminal's answers to what the remote side asked it
  // (its cursor position, its device attributes) go back on the line.
  std::optional<std::uint8_t> TakeAnswer() override;

 private:
  void Clear();
  bool OnlineSequence(std::uint8_t scanCode);
  platform::dos::Dos& dos_;
  platform::pc::Video& video_;
  std::array<std::uint8_t, 256> ring_{};
  std::array<bool, 256> typed_{};  // by ring position: a character typed as it is
  bool lastTyped_ = false;
  std::uint16_t writeIndex_ = 0;
  std::uint16_t readIndex_ = 0;
  bool online_ = false;
};

}  // namespace core
