#include "terminal/macro.h"

#include <optional>

#include "core/console.h"
#include "core/texts.h"
#include "serial/serial.h"
#include "settings/parameter_block.h"
#include "text/capture.h"

namespace terminal {
namespace {

constexpr std::string_view kMacroAbort = "\r\n{Macro String abort}\r\n";
constexpr std::uint8_t kCaret = '^';
constexpr std::uint8_t kEscapeMark = '@';
constexpr std::uint8_t kAnyCharacter = '*';
constexpr std::uint8_t kControlBits = 0x1F;
constexpr std::uint16_t kOneSecondQuiet = 1000;
constexpr std::uint16_t kTenthMs = 100;
// The trap wait has no time-out; it sleeps this long at most between looks.
constexpr platform::LoopCount kTrapSlice = platform::Milliseconds(50);

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The next byte of the text. A record's text field is 62 bytes; one that
// holds no NUL (a damaged parameter file) ends at its last byte.
std::uint8_t TakeByte(core::App& app) {
  MacroState& m = Macro(app);
  const auto& text = app.params.macros[m.macro].text;
  if (m.offset >= text.size()) return 0;
  return static_cast<std::uint8_t>(text[m.offset++]);
}

std::uint8_t Stop(core::App& app) {
  app.state.macroActive = false;
  return 0;
}

// @W and @P: show what arrives until the line has been quiet for the
// time-out. ESC here ends only the wait.
void QuietWait(core::App& app, std::uint16_t quietMs) {
  serial::SetReceiveTimeout(app, quietMs);
  for (;;) {
    const serial::Received r = serial::ReceiveTimed(app, app.state.receiveTimeout);
    if (!r.ok) return;
    text::ShowAndCapture(app, r.value);
  }
}

// @T: show what arrives until the awaited character; meanwhile the user may
// answer the remote side by hand. Only that character or ESC ends it.
std::uint8_t TrapWait(core::App& app) {
  const std::uint8_t trap = Macro(app).trapChar;
  for (;;) {
    if (serial::SerialAvailable(app)) {
      const std::uint8_t c = serial::LineText(app, serial::SerialGet(app));
      text::ShowAndCapture(app, c);
      if (trap == kAnyCharacter || c == trap) {
        serial::SetReceiveTimeout(app, serial::kWaitForEver);
        return 0;  // the macro goes on at the next call
      }
      continue;
    }
    if (app.module->KeyStatus() != 0) {
      const std::uint8_t k = app.module->ReadKey();
      // Typed text from 80h up keeps the bits the line carries and is never
      // ESC; a key is a key in 7 bits.
      const bool typedText = k >= 0x80 && app.module->LastKeyTyped();
      const std::uint8_t key = typedText ? serial::LineText(app, k) : static_cast<std::uint8_t>(k & 0x7F);
      if (!typedText && key == core::kEsc) {
        core::PrintText(app, kMacroAbort);
        return Stop(app);
      }
      text::ShowAndCapture(app, key);
      serial::SerialPut(app, key);
      continue;
    }
    app.clock().WaitForInput(kTrapSlice);
  }
}

// What follows an "@": the character to type (0 when the macro ended or a
// trap wait came back), or nullopt when the escape typed nothing and the
// text goes on.
std::optional<std::uint8_t> AtEscape(core::App& app) {
  MacroState& m = Macro(app);
  const std::uint8_t e = TakeByte(app);
  if (e == 0) return Stop(app);
  switch (core::ToUpper(e)) {
    case 'E':
      m.echoWait = true;
      return std::nullopt;
    case 'N':
      m.echoWait = false;
      return std::nullopt;
    case 'W':
      QuietWait(app, kOneSecondQuiet);
      return std::nullopt;
    case 'L': {
      const std::uint8_t f = TakeByte(app);
      if (f == 0) return Stop(app);
      if (IsDigit(f)) {
        m.macro = static_cast<std::uint8_t>(f - '0');
        m.offset = 0;
        if (IsCallersMacro(app, m.macro)) m.lineOnly = true;  // a chain never regains the keyboard
      }
      return std::nullopt;  // anything else after @L is dropped
    }
    case 'P': {
      const std::uint8_t f = TakeByte(app);
      if (f == 0) return Stop(app);
      if (IsDigit(f)) {
        const unsigned tenths = f == '0' ? 10U : static_cast<unsigned>(f - '0');
        QuietWait(app, static_cast<std::uint16_t>(tenths * kTenthMs));
      }
      return std::nullopt;
    }
    case 'T': {
      std::uint8_t f = TakeByte(app);
      if (f == 0) return Stop(app);
      if (f == kCaret) {
        f = TakeByte(app);
        if (f == 0) return Stop(app);
        f &= kControlBits;
      }
      m.trapChar = f;
      return TrapWait(app);
    }
    default:
      return core::ToUpper(e);  // "@@" types one "@"
  }
}

}  // namespace

void StartMacro(core::App& app, std::uint8_t index, MacroCause cause) {
  MacroState& m = Macro(app);
  m.macro = static_cast<std::uint8_t>(index % settings::kMacroCount);
  m.offset = 0;
  m.echoWait = false;
  m.lineOnly = cause == MacroCause::Received || IsCallersMacro(app, m.macro);
  app.state.macroActive = true;
}

bool MacroGoesToLineOnly(core::App& app) { return app.state.macroActive && Macro(app).lineOnly; }

std::uint8_t NextMacroKey(core::App& app) {
  if (MacroGoesToLineOnly(app)) return Stop(app);
  return NextMacroChar(app);
}

void NoteMacroSetBy(core::App& app, std::uint8_t index, bool byCaller) {
  std::optional<MacroText>& text = Macro(app).callerTexts.at(index);
  if (byCaller) {
    text = app.params.macros.at(index).text;
  } else {
    text.reset();
  }
}

bool IsCallersMacro(core::App& app, std::uint8_t index) {
  const std::optional<MacroText>& text = Macro(app).callerTexts.at(index % settings::kMacroCount);
  return text && *text == app.params.macros[index % settings::kMacroCount].text;
}

std::uint8_t NextMacroChar(core::App& app) {
  for (;;) {
    // The keyboard is not read otherwise while a macro plays: ESC stops it,
    // any other key is lost.
    if (serial::EscapeTyped(app)) return Stop(app);
    if (app.params.interCharDelayMs != 0) serial::DelayMs(app, app.params.interCharDelayMs);

    const std::uint8_t c = TakeByte(app);
    if (c == 0) return Stop(app);
    if (c == kCaret) {
      const std::uint8_t d = TakeByte(app);
      if (d == 0) return Stop(app);
      return d == kCaret ? kCaret : static_cast<std::uint8_t>(d & kControlBits);
    }
    if (c != kEscapeMark) return c;
    if (const std::optional<std::uint8_t> typed = AtEscape(app)) return *typed;
  }
}

}  // namespace terminal
