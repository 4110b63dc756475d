// The argument kinds, and the handlers that set one field of the working
// record (and, for the line settings, program the UART at once).
#include <algorithm>
#include <vector>

#include "command/internal/handlers.h"
#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "formats/formats.h"
#include "serial/serial.h"
#include "settings/line_speed.h"
#include "terminal/macro.h"
#include "terminal/online.h"
#include "xfer/conflict.h"
#include "xfer/zmodem.h"

namespace command::internal {
namespace {

constexpr std::uint8_t kCaret = '^';
constexpr std::uint8_t kControlBits = 0x1F;
constexpr std::size_t kMacroTextMaximum = 61;

}  // namespace

std::optional<std::uint16_t> NumberArgument(std::string_view argument) {
  if (argument.empty()) return std::nullopt;
  return formats::ParseNumber(argument);
}

std::optional<std::uint8_t> CharacterArgument(std::string_view argument) {
  if (argument.empty()) return 0;  // none: the trigger is disabled
  const auto first = static_cast<std::uint8_t>(argument[0]);
  if (first < 0x20) return first;
  if (first == kCaret) {
    return argument.size() > 1 ? static_cast<std::uint8_t>(argument[1] & kControlBits) : std::uint8_t{0};
  }
  if (first >= '0' && first <= '9') {
    const std::optional<std::uint16_t> number = formats::ParseNumber(argument);
    if (!number) return std::nullopt;
    return static_cast<std::uint8_t>(*number & 0xFF);
  }
  return first;  // case kept
}

std::optional<bool> OnOffArgument(std::string_view argument) {
  if (argument.size() < 2 || core::ToUpper(static_cast<std::uint8_t>(argument[0])) != 'O') return std::nullopt;
  switch (core::ToUpper(static_cast<std::uint8_t>(argument[1]))) {
    case 'F':
      return false;
    case 'N':
      return true;
    default:
      return std::nullopt;
  }
}

std::optional<std::uint8_t> LetterChoice(std::string_view argument, std::string_view letters) {
  if (argument.empty()) return std::nullopt;
  const auto c = static_cast<char>(core::ToUpper(static_cast<std::uint8_t>(argument[0])));
  const std::size_t at = letters.find(c);
  if (at == std::string_view::npos) return std::nullopt;
  return static_cast<std::uint8_t>(at);
}

Outcome SetSiteId(core::App& app, std::string_view argument) {
  settings::SetTextField(app.params.siteId, settings::kSiteIdWidth, argument);
  return Outcome::Success;
}

Outcome SetBaud(core::App& app, std::string_view argument) {
  const std::optional<std::uint32_t> baud = argument.empty() ? std::nullopt : formats::ParseSpeed(argument);
  // The driver judges the speed and the line; only a speed it has taken is stored.
  if (!baud || !serial::SetBaudRate(app, *baud)) return ReportIllegalValue(app);
  (void)settings::SetBaudRateField(app.params, *baud);
  return Outcome::Success;
}

Outcome SetDataBits(core::App& app, std::string_view argument) {
  const std::optional<std::uint8_t> code = LetterChoice(argument, "78");
  if (!code) return ReportIllegalValue(app);
  app.params.dataBitsCode = *code;
  serial::SetDataBits(app, *code);
  return Outcome::Success;
}

Outcome SetParity(core::App& app, std::string_view argument) {
  const std::optional<std::uint8_t> code = LetterChoice(argument, "NOE");
  if (!code) return ReportIllegalValue(app);
  app.params.parityCode = *code;
  serial::SetParity(app, *code);
  return Outcome::Success;
}

Outcome SetStopBits(core::App& app, std::string_view argument) {
  const std::optional<std::uint8_t> code = LetterChoice(argument, "12");
  if (!code) return ReportIllegalValue(app);
  app.params.stopBitsCode = *code;
  serial::SetStopBits(app, *code);
  return Outcome::Success;
}

Outcome SetRole(core::App& app, std::string_view argument) {
  const std::optional<std::uint8_t> code = LetterChoice(argument, "OA");
  if (!code) return ReportIllegalValue(app);
  app.params.role = *code;
  return Outcome::Success;
}

Outcome SetDuplex(core::App& app, std::string_view argument) {
  const std::optional<std::uint8_t> code = LetterChoice(argument, "HF");
  if (!code) return ReportIllegalValue(app);
  app.params.duplex = *code;
  return Outcome::Success;
}

Outcome SetRedialCount(core::App& app, std::string_view argument) {
  constexpr std::uint8_t kMostRedials = 15;
  const std::optional<std::uint16_t> number = NumberArgument(argument);
  if (!number) return ReportIllegalValue(app);
  const auto count = static_cast<std::uint8_t>(*number & 0xFF);
  if (count > kMostRedials) return ReportIllegalValue(app);
  app.params.redialCount = count;
  return Outcome::Success;
}

Outcome SetPhoneNumber(core::App& app, std::string_view argument) {
  settings::SetTextField(app.params.phoneNumber, settings::kPhoneNumberWidth, argument);
  return Outcome::Success;
}

Outcome SetModemInit(core::App& app, std::string_view argument) {
  settings::SetTextField(app.params.modemInitString, settings::kModemInitWidth, argument);
  return Outcome::Success;
}

Outcome SetDialPrefix(core::App& app, std::string_view argument) {
  settings::SetTextField(app.params.dialPrefix, settings::kDialPrefixWidth, argument);
  return Outcome::Success;
}

Outcome SetDisplayMethod(core::App& app, std::string_view argument) {
  const std::optional<std::uint8_t> code = LetterChoice(argument, "DT");
  if (!code) return ReportIllegalValue(app);
  app.params.displayMethod = *code;
  return Outcome::Success;
}

Outcome SetZmodemAutoStart(core::App& app, std::string_view argument) {
  const std::optional<bool> on = OnOffArgument(argument);
  if (!on) return ReportCommandError(app);
  xfer::SetZmodemAutoStart(app, *on);
  return Outcome::Success;
}

Outcome SetNameConflict(core::App& app, std::string_view argument) {
  const std::optional<std::uint8_t> code = LetterChoice(argument, "RBEI");
  if (!code) return ReportIllegalValue(app);
  app.params.nameConflict = *code;
  xfer::NoteConflictRuleChosen(app);
  return Outcome::Success;
}

Outcome SetBreakDuration(core::App& app, std::string_view argument) {
  const std::optional<std::uint16_t> number = NumberArgument(argument);
  if (!number) return ReportIllegalValue(app);
  app.params.breakDurationMs.Set(*number);
  return Outcome::Success;
}

Outcome SetScreen(core::App& app, std::string_view argument) {
  const std::optional<bool> on = OnOffArgument(argument);
  if (!on) return ReportCommandError(app);
  app.state.screenOn = *on;
  return Outcome::Success;
}

Outcome SetDebug(core::App& app, std::string_view argument) {
  const std::optional<bool> on = OnOffArgument(argument);
  if (!on) return ReportCommandError(app);
  app.params.debugMode = *on ? 1 : 0;
  terminal::Online(app).hexCount = 0;  // the hex display starts a fresh line
  return Outcome::Success;
}

// MACR n text: macro n gets the text (caret and @ escapes as the macro engine
// plays them); MACR n alone empties it.
Outcome SetMacro(core::App& app, std::string_view argument) {
  const std::optional<std::uint8_t> number = LetterChoice(argument, "0123456789");
  if (!number) return ReportIllegalValue(app);
  std::string_view text;
  if (argument.size() > 1) {
    if (argument[1] != ' ') return ReportIllegalValue(app);
    text = argument.substr(2, kMacroTextMaximum);
  }
  settings::MacroString& macro = app.params.macros[*number];
  macro = settings::MacroString{};
  if (!text.empty()) {
    macro.definedMark = settings::kMacroDefinedMark;
    macro.lengthWithNul = static_cast<std::uint8_t>(text.size() + 1);
    std::copy(text.begin(), text.end(), macro.text.begin());
  }
  // What the caller writes is never played as the local keyboard.
  terminal::NoteMacroSetBy(app, *number, app.state.remoteMode);
  return Outcome::Success;
}

// FILT kind [c ...]: kind C (console), U (upload) or D (download); each
// character is written as for a trigger (a, ^Z, 7FH). No characters empty
// the list.
Outcome SetFilter(core::App& app, std::string_view argument) {
  const std::optional<std::uint8_t> kind = LetterChoice(argument, "CUD");
  if (!kind) return ReportIllegalValue(app);
  settings::FilterList* const lists[] = {&app.params.consoleFilter, &app.params.uploadFilter,
                                          &app.params.downloadFilter};
  settings::FilterList list{};
  std::size_t slots = 0;
  const std::size_t space = argument.find(' ');
  std::string_view rest = space == std::string_view::npos ? std::string_view{} : argument.substr(space + 1);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view item = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view{};
    if (item.empty()) continue;
    const std::optional<std::uint8_t> c = CharacterArgument(item);
    // A 0 would be an empty slot, and only ten slots exist.
    if (!c || *c == 0 || slots == list.size()) return ReportIllegalValue(app);
    list[slots++] = *c;
  }
  *lists[*kind] = list;
  return Outcome::Success;
}

bool ReadFileName(core::App& app, std::string_view argument, files::FileRecord& record, BlankName blank) {
  files::FileRecord parsed;
  const bool ok = files::FileParseName(argument, 0, parsed).ok;
  const auto& name = parsed.fcb.fcb.name;
  const bool isBlank = !files::IsDevice(parsed.drive()) &&
                       std::all_of(name.begin(), name.end(), [](char c) { return c == ' '; });
  if (!ok || (blank == BlankName::Refused && isBlank)) {
    core::PrintText(app, core::kFilenameError);
    core::NewLine(app);
    return false;
  }
  record.fcb = parsed.fcb;
  record.longName = parsed.longName;  // a quoted name goes by its host name
  return true;
}

}  // namespace command::internal
