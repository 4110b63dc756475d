#include "core/console.h"

#include <string>

#include "core/modes.h"
#include "core/texts.h"
#include "formats/formats.h"
#include "serial/serial.h"

namespace core {
namespace {

constexpr std::string_view kCharPrompt = "\r\nEnter new ASCII character: ";
constexpr std::uint8_t kCtrlR = 0x12;
constexpr std::uint8_t kCtrlU = 0x15;
constexpr std::uint8_t kCtrlX = 0x18;
constexpr std::uint8_t kRemoteKeyMark = 0x80;
// An idle prompt sleeps this long at most between looks at the keyboard.
constexpr platform::LoopCount kIdleSlice = platform::Milliseconds(50);

bool IsControl(std::uint8_t c) { return c < 0x20; }

// How a stored character looks on the screen: itself, "^" and a letter, or
// a "*" when the line is masked. A caller's bytes 80h-9Fh are controls on an
// 8-bit screen and show as "\xNN"; the local keyboard's are the PC's letters.
std::string Shown(const App& app, std::uint8_t c, Masked masked) {
  if (masked == Masked::Yes) return "*";
  const bool c1 = c >= 0x80 && c <= 0x9F;
  if (IsControl(c) || (c1 && app.state.keyFromRemote)) return formats::DisplaySafe(std::string(1, static_cast<char>(c)));
  return std::string(1, static_cast<char>(c));
}

void EchoStored(App& app, std::uint8_t c, Masked masked) {
  for (const char shown : Shown(app, c, masked)) PutChar(app, static_cast<std::uint8_t>(shown));
}

void Wipe(App& app) {
  PutChar(app, kBackspace);
  PutChar(app, ' ');
  PutChar(app, kBackspace);
}

void WipeStored(App& app, std::uint8_t c, Masked masked) {
  for (std::size_t column = Shown(app, c, masked).size(); column > 0; --column) Wipe(app);
}

}  // namespace

void PrintText(App& app, std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<std::uint8_t>(ch);
    if (c == '{' || c == '}') {
      if (!app.state.remoteMode) (c == '{') ? HighlightOn(app) : HighlightOff(app);
      continue;
    }
    PutChar(app, c);
  }
}

void PrintZText(App& app, std::string_view text) {
  const std::size_t end = text.find('\0');
  PrintText(app, end == std::string_view::npos ? text : text.substr(0, end));
}

void PrintTextPause(App& app, std::string_view text) {
  PrintText(app, text);
  serial::DelayTenths(app, 20);
}

void PutChar(App& app, std::uint8_t c) {
  // Only TAB itself: from 80h up every byte is a character (89h is a PC
  // letter, or part of a UTF-8 one).
  if (app.params.expandTabsConsole != 0 && c == kTab) {
    do {
      PutChar(app, ' ');
    } while (app.state.column % 8 != 0);
    return;
  }
  if (c == kCarriageReturn) {
    app.state.column = 0;
  } else if (c != kLineFeed) {
    ++app.state.column;
  }
  app.module->Output(c);
  if (app.state.remoteMode) {
    if (app.params.duplex != 0) {
      serial::SendByte(app, serial::LineText(app, c));
    } else if (!app.state.keyFromRemote && c < 0x80) {
      serial::SendByte(app, c);
    }
  }
}

void NewLine(App& app) {
  PutChar(app, kCarriageReturn);
  PutChar(app, kLineFeed);
}

void ScreenCommand(App& app, ScreenOp op) {
  if (op == ScreenOp::MenuScreen) app.state.menuScreenShown = true;
  if (op == ScreenOp::TerminalScreen) app.state.menuScreenShown = false;
  app.module->ScreenCommand(op);
}
void ClearScreen(App& app) { ScreenCommand(app, ScreenOp::Clear); }
void HighlightOn(App& app) { ScreenCommand(app, ScreenOp::HighlightOn); }
void HighlightOff(App& app) { ScreenCommand(app, ScreenOp::HighlightOff); }

void PrintHexByte(App& app, std::uint8_t value) {
  std::array<char, 2> digits{};
  formats::FillHexByte(digits, 0, value);
  for (const char c : digits) PutChar(app, static_cast<std::uint8_t>(c));
}

void PrintDisplaySafe(App& app, std::string_view text) {
  for (const char c : formats::DisplaySafe(text)) PutChar(app, static_cast<std::uint8_t>(c));
}

void ShowStatusScreen(App& app) {
  if (app.hooks.showStatusScreen) app.hooks.showStatusScreen();
}

std::uint8_t GetKey(App& app) {
  app.state.lastKeyFromLine = false;
  app.state.lastKeyTyped = false;
  if (app.state.macroActive && app.hooks.nextMacroChar) {
    const std::uint8_t c = app.hooks.nextMacroChar();
    if (c != 0) return c;
  }
  for (;;) {
    if (app.module->KeyStatus() != 0) {
      const std::uint8_t key = app.module->ReadKey();
      app.state.lastKeyTyped = app.module->LastKeyTyped();
      return key;
    }
    if (app.state.remoteMode && serial::SerialAvailable(app)) {
      app.state.lastKeyFromLine = true;
      app.state.lineKeyByte = serial::SerialGet(app);
      return static_cast<std::uint8_t>(app.state.lineKeyByte | kRemoteKeyMark);
    }
    // The caller has hung up: whatever it started ends here (a question
    // its command asks here too), and the online loop takes the carrier
    // loss and waits for the next caller.
    if ((app.state.remoteMode || app.state.callersCommand) && serial::CallLost(app)) {
      app.state.keyFromRemote = false;
      throw SwitchMode{Mode::Online};
    }
    if (app.state.unansweredQuestionsFail && app.machine.terminal().KeysEnded()) throw NoKeyToCome{};
    app.clock().WaitForInput(kIdleSlice);
  }
}

std::uint8_t GetKeyEcho(App& app) {
  const std::uint8_t c = GetKey(app);
  PutChar(app, c);
  return c;
}

std::uint8_t GetMenuKey(App& app, std::string_view keys) {
  for (;;) {
    const std::uint8_t key = ToUpper(GetKey(app));
    if (keys.find(static_cast<char>(key)) != std::string_view::npos) {
      PutChar(app, key);
      return key;
    }
    PutChar(app, kBell);
  }
}

KeyUseScope::KeyUseScope(App& app, platform::io::KeyUse use)
    : app_(app), before_(app.machine.terminal().keyUse()) {
  app_.machine.terminal().SetKeyUse(use);
}

KeyUseScope::~KeyUseScope() { app_.machine.terminal().SetKeyUse(before_); }

void DropRestOfKeyBurst(App& app) { app.machine.terminal().DropRestOfKeyBurst(); }

std::uint8_t ReadLine(App& app, InputLine& line, Masked masked) {
  // A pasted file name or number is typed text; what the paste has after
  // the line's end is dropped when the menu's keys are read again.
  KeyUseScope text(app, platform::io::KeyUse::Text);
  const std::uint8_t max = line.maximum;
  std::uint8_t n = 0;
  for (;;) {
    if (n >= max) break;  // a full line ends by itself
    std::uint8_t c = GetKey(app);
    app.state.keyFromRemote = (c & kRemoteKeyMark) != 0;
    // A caller on an 8-bit line may type 8-bit text (a file name, a site ID).
    c = app.state.lastKeyFromLine ? serial::LineText(app, app.state.lineKeyByte) : static_cast<std::uint8_t>(c & 0x7F);
    if (c == kCarriageReturn) break;
    switch (c) {
      case kBackspace:
        if (n > 0) WipeStored(app, static_cast<std::uint8_t>(line.text[--n]), masked);
        continue;
      case kDel:
        if (n > 0) EchoStored(app, static_cast<std::uint8_t>(line.text[--n]), masked);
        continue;
      case kCtrlU:
        PutChar(app, '#');
        NewLine(app);
        n = 0;
        continue;
      case kCtrlX:
        while (n > 0) WipeStored(app, static_cast<std::uint8_t>(line.text[--n]), masked);
        continue;
      case kCtrlR:
        PutChar(app, '#');
        NewLine(app);
        for (std::uint8_t i = 0; i < n; ++i) EchoStored(app, static_cast<std::uint8_t>(line.text[i]), masked);
        continue;
      default:
        line.text[n++] = static_cast<char>(c);
        EchoStored(app, c, masked);
    }
  }
  NewLine(app);
  line.text[n] = '\0';
  app.state.keyFromRemote = false;
  line.count = n;
  return n;
}

CharValue AskCharValue(App& app) {
  PrintText(app, kCharPrompt);
  app.inputLine.maximum = 80;
  ReadLine(app, app.inputLine);
  const auto f = static_cast<std::uint8_t>(app.inputLine.text[0]);
  if (f < 0x20) return {f, true};
  if (f == '^') return {static_cast<std::uint8_t>(app.inputLine.text[1] & 0x1F), true};
  if (f >= '0' && f <= '9') {
    const std::optional<std::uint16_t> number = formats::ParseNumber(app.inputLine.View());
    if (!number) return {0, false};
    return {static_cast<std::uint8_t>(*number & 0xFF), true};
  }
  return {f, true};
}

}  // namespace core
