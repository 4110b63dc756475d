// The prompt, the matching of the command word and the hand-over to the
// handlers or to the system command line.
#include "command/command.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "command/internal/handlers.h"
#include "core/console.h"
#include "core/texts.h"
#include "files/system_command.h"
#include "serial/serial.h"

namespace command {
namespace {

using namespace internal;
using settings::ParameterBlock;

constexpr std::string_view kLocalPrompt = "{Local Command (or ?):} ";
constexpr std::string_view kRemotePrompt = "{Remote Command (or ?):} ";
constexpr std::uint8_t kLineMaximum = 80;
constexpr std::size_t kKeySize = 4;

constexpr CommandEntry Entry(const char (&key)[kKeySize + 1], Handler handler,
                             ForCaller forCaller = ForCaller::Allowed) {
  return {{key[0], key[1], key[2], key[3]}, handler, forCaller};
}
constexpr ForCaller kLocalOnly = ForCaller::Refused;

constexpr CommandEntry kCommandTable[] = {
    Entry("SITE", SetSiteId),
    Entry("LOAD", Load),
    Entry("SAVE", Save),
    Entry("DIAL", Dial, kLocalOnly),
    Entry("HANG", Hang),
    Entry("BAUD", SetBaud, kLocalOnly),
    Entry("DBIT", SetDataBits, kLocalOnly),
    Entry("PARI", SetParity, kLocalOnly),
    Entry("SBIT", SetStopBits, kLocalOnly),
    Entry("ROLE", SetRole, kLocalOnly),
    Entry("DUPL", SetDuplex),
    Entry("REDI", SetRedialCount),
    Entry("NUMB", SetPhoneNumber, kLocalOnly),
    Entry("MINI", SetModemInit, kLocalOnly),
    Entry("MHDR", SetDialPrefix, kLocalOnly),
    Entry("ETRI", CharacterSetting<&ParameterBlock::escapeTrigger>, kLocalOnly),
    // Nothing acts on the macro trigger (macros play on Alt-F1 to Alt-F10),
    // so the caller's MTRI takes nothing from the local user.
    Entry("MTRI", CharacterSetting<&ParameterBlock::macroTrigger>),
    Entry("BTRI", CharacterSetting<&ParameterBlock::breakTrigger>, kLocalOnly),
    Entry("CTRI", CharacterSetting<&ParameterBlock::commandTrigger>, kLocalOnly),
    Entry("RTRI", CharacterSetting<&ParameterBlock::remoteTrigger>, kLocalOnly),
    Entry("CAPS", OnOffSetting<&ParameterBlock::capsLock>),
    Entry("ALF ", OnOffSetting<&ParameterBlock::autoLineFeed>),
    Entry("DIRE", OnOffSetting<&ParameterBlock::directConnect>, kLocalOnly),
    Entry("READ", Upload),
    Entry("UPLO", Upload),
    Entry("ICDE", ByteNumberSetting<&ParameterBlock::interCharDelayMs>),
    Entry("WECH", OnOffSetting<&ParameterBlock::waitForEcho>),
    Entry("EOLD", ByteNumberSetting<&ParameterBlock::endOfLineDelay>),
    Entry("EOLH", OnOffSetting<&ParameterBlock::endOfLineHandshake>),
    Entry("TURN", CharacterSetting<&ParameterBlock::turnaroundChar>),
    Entry("GARB", ByteNumberSetting<&ParameterBlock::garbageCount>),
    Entry("STRI", OnOffSetting<&ParameterBlock::stripControl>),
    Entry("EXPT", OnOffSetting<&ParameterBlock::expandTabsUpload>),
    Entry("FILE", OpenCaptureFile),
    Entry("CAPT", Capture),
    Entry("WRIT", WriteCapture),
    Entry("APPE", AppendCapture),
    Entry("CIND", OnOffSetting<&ParameterBlock::captureIndicator>),
    Entry("ECHO", OnOffSetting<&ParameterBlock::printerEcho>),
    Entry("FLOW", OnOffSetting<&ParameterBlock::flowControl>),
    Entry("FSTA", CharacterSetting<&ParameterBlock::flowStartChar>),
    Entry("FSTO", CharacterSetting<&ParameterBlock::flowStopChar>),
    Entry("BUFF", BufferStatistics),
    Entry("SEND", Send),
    Entry("RECV", Receive),
    Entry("RC  ", Receive),
    Entry("PROT", Protocol),
    Entry("CRC ", OnOffSetting<&ParameterBlock::crcOption>),
    Entry("BFDI", SetDisplayMethod),
    Entry("CONF", SetNameConflict),
    Entry("BRKD", SetBreakDuration),
    Entry("DTO ", ByteNumberSetting<&ParameterBlock::dialTimeoutSec>),
    Entry("EXIT", Exit, kLocalOnly),
    Entry("HELP", Help),
    Entry("SCRE", SetScreen),
    Entry("DEBU", SetDebug),
    Entry("ENTE", Enter),
    Entry("EDIT", EditFile, kLocalOnly),
    Entry("?   ", Help),
    // Added: the help lists TWX and RDTO, and nothing else could set the
    // macros and filter lists but a parameter file edited byte by byte.
    Entry("TWX ", OnOffSetting<&ParameterBlock::twxMode>),
    Entry("RDTO", ByteNumberSetting<&ParameterBlock::redialTimeoutSec>),
    Entry("MACR", SetMacro),
    Entry("FILT", SetFilter),
    // Added: ZMODEM auto-start in online mode, for the session.
    Entry("ZAUT", SetZmodemAutoStart),
    // Added: a script of the local user's own, with the program's whole power.
    Entry("SCRI", RunScript, kLocalOnly),
};

std::string_view LineText(const core::InputLine& line) {
  const auto end = std::find(line.text.begin(), line.text.end(), '\0');
  return {line.text.data(), static_cast<std::size_t>(end - line.text.begin())};
}

}  // namespace

std::span<const CommandEntry> CommandTable() { return kCommandTable; }

const CommandEntry* MatchCommand(std::string_view word) {
  for (const CommandEntry& entry : kCommandTable) {
    bool equal = true;
    // Past the end of the word a blank is compared, so "RC" matches "RC  "
    // but "BAU" matches nothing; a fifth letter on is never looked at.
    for (std::size_t i = 0; i < kKeySize && equal; ++i) {
      const auto c = i < word.size() ? core::ToUpper(static_cast<std::uint8_t>(word[i])) : std::uint8_t{' '};
      equal = c == static_cast<std::uint8_t>(entry.key[i]);
    }
    if (equal) return &entry;
  }
  return nullptr;
}

std::optional<core::Mode> RunCommandPrompt(core::App& app) {
  core::NewLine(app);
  core::PrintText(app, app.state.remoteMode ? kRemotePrompt : kLocalPrompt);
  app.inputLine.maximum = kLineMaximum;
  if (core::ReadLine(app, app.inputLine) == 0) return std::nullopt;
  // A line of one control character is sent to the remote side as it is:
  // the way to send a trigger (^], ^\, ^^) itself, which online acts and
  // never goes. No command begins with a control character.
  const auto first = static_cast<std::uint8_t>(app.inputLine.text[0]);
  if (!app.state.remoteMode && app.inputLine.count == 1 && first < 0x20) {
    serial::SendByte(app, first);
    return std::nullopt;
  }
  core::NewLine(app);
  return DispatchCommand(app);
}

std::optional<core::Mode> RunCommandPromptFor(core::App& app, bool remote) {
  // Remote mode ends with the command however it ends (a caller's hang-up
  // leaves by a mode switch), and the menus after it must not talk to the
  // line; an action the command started gets its context back when it runs.
  core::RemoteModeScope scope(app, false);
  scope.Set(remote);
  CallersCommandScope callers(app, remote);
  return RunCommandPrompt(app);
}

std::optional<core::Mode> DispatchCommand(core::App& app) {
  // Only what this line starts is run after it.
  Commands(app).started.reset();
  const std::string_view line = LineText(app.inputLine);
  const std::size_t wordEnd = std::min(line.find(' '), line.size());
  const CommandEntry* entry = MatchCommand(line.substr(0, wordEnd));
  if (entry == nullptr) {
    RunSystemCommand(app, line);
    core::NewLine(app);
    return std::nullopt;
  }
  if (app.state.remoteMode && entry->forCaller == ForCaller::Refused) {
    static_cast<void>(ReportCommandError(app));
    return std::nullopt;
  }
  // Exactly one blank separates the word from its argument; more belong to it.
  const std::string_view argument = wordEnd < line.size() ? line.substr(wordEnd + 1) : std::string_view{};
  static_cast<void>(entry->handler(app, argument));
  if (Commands(app).started) return core::Mode::CommandAction;
  return std::nullopt;
}

Outcome ReportIllegalValue(core::App& app) {
  core::PrintText(app, core::kIllegalValue);
  core::NewLine(app);
  return Outcome::Failure;
}

Outcome ReportCommandError(core::App& app) {
  core::PrintText(app, core::kCommandError);
  core::NewLine(app);
  return Outcome::Failure;
}

namespace internal {

// Through the hook, which start-up points at the system command line.
void RunSystemCommand(core::App& app, std::string_view line) {
  if (app.hooks.runSystemCommand) {
    app.hooks.runSystemCommand(line);
  } else {
    files::RunSystemCommand(app, line);
  }
}

}  // namespace internal
}  // namespace command
