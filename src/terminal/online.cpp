// Going online and the terminal loop.
#include "terminal/online.h"

#include <cassert>
#include <optional>
#include <string>

#include "core/console.h"
#include "core/texts.h"
#include "formats/formats.h"
#include "platform/dos/dos.h"
#include "serial/serial.h"
#include "terminal/dialer.h"
#include "terminal/macro.h"
#include "terminal/online_wait.h"
#include "text/capture.h"
#include "text/upload.h"

namespace terminal {
namespace {

constexpr std::string_view kEscapeTriggerLine = "Escape Trigger Character  = XXH = nn\r\n";
constexpr std::string_view kCommandTriggerLine = "Command Trigger Character = XXH = nn\r\n";
constexpr std::string_view kBreakTriggerLine = "Break Trigger Character   = XXH = nn\r\n";
constexpr std::string_view kRemoteTriggerLine = "Remote Trigger Character  = XXH = nn\r\n";
constexpr std::string_view kResuming = "Now resuming previous call\r\n";
constexpr std::string_view kAwaitingCall = "Awaiting Incoming Call - abort with ESC\r\n";
constexpr std::string_view kCarrierLost = "{Carrier Lost}\r\n";
constexpr std::string_view kConnectCommandWord = "DO ";

constexpr std::uint8_t kEnq = 0x05;
constexpr std::uint8_t kFirstMacroKey = 0xF0;  // Alt-F1 .. Alt-F10
constexpr std::uint8_t kLastMacroKey = 0xF9;
constexpr std::uint8_t kTwxMacro = 8;
constexpr std::uint8_t kConnectMacro = 9;
constexpr std::uint8_t kHexPerLine = 16;
constexpr std::uint16_t kAnswerBackQuietMs = 2000;
constexpr std::uint8_t kAnswerBackDelayTenths = 10;
constexpr std::uint8_t kConnectMacroPauseTenths = 20;
constexpr std::uint8_t kAnswerSettleTenths = 15;
constexpr std::uint64_t kAnswerWaitMs = 45000;
constexpr unsigned kReceiveBurst = 256;
// An idle pass sleeps this long at most; a key or a byte ends the sleep.
constexpr platform::LoopCount kIdleSlice = platform::Milliseconds(20);
constexpr std::size_t kMostHeldForHeader = 64;  // a hex header with its line end is 21
constexpr platform::LoopCount kHeldForHeaderMost = platform::Seconds(1);

bool AnswerRole(const core::App& app) { return app.params.role == 1; }
bool FullDuplex(const core::App& app) { return app.params.duplex != 0; }

void PrintTriggerLine(core::App& app, std::string_view line, std::uint8_t trigger) {
  std::string text(line);
  const std::size_t at = formats::FillHexByte(text, text.find("XX"), trigger);
  formats::FillCharDisplay(text, at + 4, trigger);  // after "H = "
  core::PrintText(app, text);
}

// The connect command: "DO " and connectCommandName, carried out as a
// command line.
void RunConnectCommand(core::App& app) {
  const std::string_view name = settings::TextField(app.params.connectCommandName);
  if (name.empty() || name[0] == ' ') return;
  std::string line(kConnectCommandWord);
  line += name;
  core::InputLine& input = app.inputLine;
  line.copy(input.text.data(), line.size());
  input.text[line.size()] = '\0';
  input.count = static_cast<std::uint8_t>(line.size());
  if (app.hooks.dispatchCommand) app.hooks.dispatchCommand();
}

// TWX: ask for the answer-back, show it until 2 s pass without a byte.
void ShowAnswerBack(core::App& app) {
  serial::DelayTenths(app, kAnswerBackDelayTenths);
  serial::SendByte(app, kEnq);
  serial::SetReceiveTimeout(app, kAnswerBackQuietMs);
  for (;;) {
    const serial::Received r = serial::ReceiveTimed(app, app.state.receiveTimeout);
    if (!r.ok) break;
    core::PutChar(app, r.value);
  }
  core::NewLine(app);
  serial::SetReceiveTimeout(app, serial::kWaitForEver);
}

// While online, keys go to the line: the module hands out the keys a remote
// program knows by a sequence (the cursor keys, F1-F12) as that sequence.
// Prompts and menus take keys as keys.
void SetOnlineKeys(core::App& app, bool on) {
  // A paste online is text for the remote side; in the menus it is dropped.
  app.machine.terminal().SetKeyUse(on ? platform::io::KeyUse::Text : platform::io::KeyUse::Menu);
  app.module->OnlineKeys(on);
  if (!on && app.module != app.builtInModule.get()) app.builtInModule->OnlineKeys(false);
}

// Answers the mode the loop leaves for when the command started an action.
std::optional<core::Mode> RunCommandPrompt(core::App& app, bool remote) {
  if (!app.hooks.runCommandPrompt) return std::nullopt;
  SetOnlineKeys(app, false);
  const std::optional<core::Mode> leaveFor = app.hooks.runCommandPrompt(remote);
  SetOnlineKeys(app, true);
  return leaveFor;
}

// What the module answers to what it was shown (a cursor position report).
void SendModuleAnswers(core::App& app) {
  while (const std::optional<std::uint8_t> answer = app.module->TakeAnswer()) serial::SendByte(app, *answer);
}

enum class KeyOutcome : std::uint8_t { GoOn, LeaveLoop, EchoTaken, CommandLeaves };

// A character typed from 80h up is text (a UTF-8 byte, a PC letter): it goes
// to the line with all the bits the line carries, and never acts as the
// trigger or macro key whose code it shares.
bool TypedText(const core::App& app, std::uint8_t k) { return k >= 0x80 && app.state.lastKeyTyped; }

// An ordinary key (or a macro character for the line only): echoed by role
// and duplex, and sent.
KeyOutcome SendKey(core::App& app, std::uint8_t k, bool typedText = false) {
  const settings::ParameterBlock& p = app.params;
  std::uint8_t c = typedText ? serial::LineText(app, k) : static_cast<std::uint8_t>(k & 0x7F);
  if (p.capsLock != 0) c = core::ToUpper(c);
  if (AnswerRole(app) || !FullDuplex(app)) {
    text::ShowAndCapture(app, c);
    if (c == core::kCarriageReturn && p.autoLineFeed != 0) text::ShowAndCapture(app, core::kLineFeed);  // shown, not sent
  }
  while (!serial::SerialTxReady(app)) serial::PacingTicks(app, 1);
  serial::SerialPut(app, c);
  if (app.state.macroActive && Macro(app).echoWait) {
    const serial::Received r = serial::ReceiveTimed(app, app.state.receiveTimeout);
    if (r.ok) text::ShowAndCapture(app, r.value);
    return KeyOutcome::EchoTaken;
  }
  if (AnswerRole(app) && c == core::kCarriageReturn) {
    serial::SendByte(app, core::kLineFeed);
    text::ShowAndCapture(app, core::kLineFeed);
  }
  return KeyOutcome::GoOn;
}

enum class KeySource : std::uint8_t { Keyboard, Macro };

// One key (typed, or from a macro), tested against the triggers in order.
// A command that leaves online mode for its action sets `commandLeavesFor`.
// The escape and command triggers leave the line for the program's own
// keys: the rest of the keyboard burst they came in (a pasted line, say)
// was meant for the remote side too, and goes nowhere; what came before
// them has gone to the line.
KeyOutcome HandleKey(core::App& app, std::uint8_t k, KeySource source, std::optional<core::Mode>& commandLeavesFor) {
  const settings::ParameterBlock& p = app.params;
  if (TypedText(app, k)) return SendKey(app, k, true);
  if (k >= kFirstMacroKey && k <= kLastMacroKey) {
    StartMacro(app, static_cast<std::uint8_t>(k - kFirstMacroKey), MacroCause::LocalKey);
    return KeyOutcome::GoOn;
  }
  // FAh-FFh would start macros 10-15, which do not exist: they do nothing.
  if (k > kLastMacroKey) return KeyOutcome::GoOn;
  if (k == p.escapeTrigger) {
    if (source == KeySource::Keyboard) core::DropRestOfKeyBurst(app);
    return KeyOutcome::LeaveLoop;  // a playing macro goes on feeding the menus
  }
  if (k == p.breakTrigger) {
    // A break length of 0 is a break as short as the line can make it.
    serial::SetBreak(app, true);
    if (p.breakDurationMs.Get() != 0) serial::DelayMs(app, p.breakDurationMs.Get());
    serial::SetBreak(app, false);
    return KeyOutcome::GoOn;
  }
  if (p.commandTrigger != 0 && k == p.commandTrigger) {
    if (source == KeySource::Keyboard) core::DropRestOfKeyBurst(app);
    commandLeavesFor = RunCommandPrompt(app, false);
    return commandLeavesFor ? KeyOutcome::CommandLeaves : KeyOutcome::GoOn;
  }
  return SendKey(app, k);
}

// What a caller left behind goes with it: its queued bytes, and a macro it
// (or the line) started. Bounded, in case the line never falls quiet.
void DropWhatTheLineLeft(core::App& app) {
  constexpr unsigned kMostDropped = 4 * serial::kRingSize;
  for (unsigned n = 0; n < kMostDropped; ++n) {
    if (!serial::SerialAvailable(app)) {
      app.machine.Pump();  // a poll looks at a quiet host line only now and then
      if (!serial::SerialAvailable(app)) break;
    }
    static_cast<void>(serial::SerialGet(app));
  }
  if (MacroGoesToLineOnly(app)) app.state.macroActive = false;
}

// Withheld: a byte taken but not shown (yet): part of what may be a ZMODEM header.
enum class ReceiveOutcome : std::uint8_t { Nothing, Shown, Withheld, Trigger, ZmodemReceive, ZmodemSend, CommandLeaves };

inline void DropHeldForHeader(OnlineState& online) {
  online.heldForHeader.clear();
  online.heldShownTo = 0;
  online.heldReleased = false;
}

[[nodiscard]] bool AutoStartLooks(const core::App& app) {
  return app.state.zmodemAutoStart && !app.state.autoStartHeld;
}

// Inline: it runs for every byte received.
inline ReceiveOutcome ZmodemStartSeen(core::App& app, std::uint8_t byte) {
  if (!AutoStartLooks(app)) return ReceiveOutcome::Nothing;
  const zmodem::AutoStart start = Online(app).autoStartDetector.Feed(byte);
  if (start == zmodem::AutoStart::None) return ReceiveOutcome::Nothing;
  // The session starts from a clean parser, and ends with one; the header
  // held back is its own, not text. One left over from the session just
  // ended, or early, is not text either.
  Online(app).autoStartDetector = zmodem::AutoStartDetector{};
  DropHeldForHeader(Online(app));
  if (app.clock().Now() < app.state.autoStartQuietUntil) return ReceiveOutcome::Withheld;
  return start == zmodem::AutoStart::Receive ? ReceiveOutcome::ZmodemReceive : ReceiveOutcome::ZmodemSend;
}

// A start header is not shown before its transfer: from a ZPAD on, what
// arrives is held while the detector may still find a header in it, and
// shown once it does not, or when the rest has not come within a second.
// Inline and cheap while the detector hunts: it runs for every byte.
inline bool HoldForHeader(core::App& app, OnlineState& online, std::uint8_t byte) {
  std::vector<std::uint8_t>& held = online.heldForHeader;
  if (held.empty()) {
    if (!AutoStartLooks(app) || !online.autoStartDetector.MidHeader()) return false;
    online.heldSince = app.clock().Now();
  }
  held.push_back(byte);
  if (!online.autoStartDetector.MidHeader() || held.size() >= kMostHeldForHeader) online.heldReleased = true;
  return true;
}

// The next held byte to show, once they are released.
inline std::optional<std::uint8_t> NextReleased(OnlineState& online) {
  if (!online.heldReleased) return std::nullopt;
  const std::uint8_t byte = online.heldForHeader[online.heldShownTo++];
  if (online.heldShownTo == online.heldForHeader.size()) DropHeldForHeader(online);
  return byte;
}

// True when held bytes have waited long enough and are to be shown now.
bool ReleaseStaleHeld(core::App& app, OnlineState& online) {
  if (online.heldForHeader.empty() || online.heldReleased) return false;
  if (app.clock().Now() - online.heldSince < kHeldForHeaderMost.iterations) return false;
  online.heldReleased = true;
  return true;
}

// One received byte, if there is one. A caller's command that leaves online
// mode for its action sets `commandLeavesFor`.
ReceiveOutcome ShowReceived(core::App& app, std::uint8_t b, std::optional<core::Mode>& commandLeavesFor);

ReceiveOutcome HandleReceived(core::App& app, std::optional<core::Mode>& commandLeavesFor) {
  OnlineState& online = Online(app);
  if (const std::optional<std::uint8_t> held = NextReleased(online)) return ShowReceived(app, *held, commandLeavesFor);
  if (!serial::SerialAvailable(app)) return ReceiveOutcome::Nothing;
  const std::uint8_t b = serial::SerialGet(app);
  if (const ReceiveOutcome start = ZmodemStartSeen(app, b); start != ReceiveOutcome::Nothing) return start;
  if (HoldForHeader(app, online, b)) return ReceiveOutcome::Withheld;
  return ShowReceived(app, b, commandLeavesFor);
}

// A received byte that is text (or a trigger) for the online loop.
ReceiveOutcome ShowReceived(core::App& app, std::uint8_t b, std::optional<core::Mode>& commandLeavesFor) {
  const settings::ParameterBlock& p = app.params;
  // serial::LineText, spelt out: this runs for every byte received.
  std::uint8_t c = p.dataBitsCode == 0 ? static_cast<std::uint8_t>(b & 0x7F) : b;
  if (AnswerRole(app) && p.remoteTrigger != 0 && c == p.remoteTrigger) {
    commandLeavesFor = RunCommandPrompt(app, true);
    return commandLeavesFor ? ReceiveOutcome::CommandLeaves : ReceiveOutcome::Trigger;
  }
  if (p.twxMode != 0 && c == kEnq) {
    StartMacro(app, kTwxMacro, MacroCause::Received);  // the answer-back goes to the line only
    return ReceiveOutcome::Trigger;
  }
  if (p.capsLock != 0) c = core::ToUpper(c);
  const bool screenOn = app.state.screenOn;
  if (screenOn) {
    if (p.debugMode != 0) {
      core::PrintHexByte(app, b);
      core::PutChar(app, ' ');
      OnlineState& online = Online(app);
      if (++online.hexCount >= kHexPerLine) {
        core::NewLine(app);
        online.hexCount = 0;
      }
    } else if (!core::FindCharInList(c, p.consoleFilter)) {
      core::PutChar(app, c);
    }
  }
  text::CaptureChar(app, c);
  auto automaticLineFeed = [&] {
    if (screenOn) core::PutChar(app, core::kLineFeed);
    text::CaptureChar(app, core::kLineFeed);
  };
  if (c == core::kCarriageReturn && p.autoLineFeed != 0) automaticLineFeed();
  if (AnswerRole(app) && FullDuplex(app)) {
    // The program is the host here and echoes what the caller types.
    serial::SendByte(app, b);
    if (c == core::kCarriageReturn) {
      serial::SendByte(app, core::kLineFeed);
      automaticLineFeed();
    }
  }
  return ReceiveOutcome::Shown;
}

core::Mode CarrierLost(core::App& app) {
  serial::SetDtr(app, false);
  core::PrintText(app, kCarrierLost);
  if (AnswerRole(app)) {
    DropWhatTheLineLeft(app);  // the next caller starts with an empty line
    return core::Mode::AwaitCall;
  }
  if (MacroGoesToLineOnly(app)) app.state.macroActive = false;
  core::PrintText(app, text::kTypeCrToContinue);
  core::GetKeyEcho(app);
  return core::Mode::MainMenu;
}

void GreetCaller(core::App& app) {
  {
    core::RemoteModeScope remote(app, false);
    remote.Set(true);  // everything printed also goes down the line
    core::PrintText(app, core::kBanner);
    core::PrintDisplaySafe(app, settings::TextField(app.params.siteId));
    core::NewLine(app);
    if (app.params.remoteTrigger != 0) PrintTriggerLine(app, kRemoteTriggerLine, app.params.remoteTrigger);
  }
  for (const std::uint8_t c : {core::kCarriageReturn, core::kLineFeed}) {
    serial::SendByte(app, c);
    core::PutChar(app, c);
  }
}

}  // namespace

core::Mode GoOnline(core::App& app) {
  const settings::ParameterBlock& p = app.params;
  Online(app).lineCarrierOnResume.reset();  // the loop starts afresh, after a menu or on a new call
  app.state.autoStartHeld = false;          // the user who held it comes back
  core::ScreenCommand(app, core::ScreenOp::TerminalScreen);
  if (!app.state.triggersShown) {
    core::ShowStatusScreen(app);
    PrintTriggerLine(app, kEscapeTriggerLine, p.escapeTrigger);
    if (p.commandTrigger != 0) PrintTriggerLine(app, kCommandTriggerLine, p.commandTrigger);
    if (p.breakTrigger != 0) PrintTriggerLine(app, kBreakTriggerLine, p.breakTrigger);
    core::NewLine(app);
    app.state.triggersShown = true;
  }
  // A direct connection dials nothing, and it is up when its line is: in the
  // answer role a line without carrier of its own (a listening modem) waits
  // for its caller like any other.
  if (AnswerRole(app) ? serial::SerialCarrier(app) : serial::CarrierPresent(app)) {
    if (app.install.moduleArg3 == 0 && p.directConnect == 0) core::PrintText(app, kResuming);
    serial::SetDtr(app, true);
    return core::Mode::Online;
  }
  if (AnswerRole(app)) return core::Mode::AwaitCall;

  app.Get<DialerState>().attempts = static_cast<std::uint8_t>(p.redialCount + 1);
  RunDialSequence(app);
  if (p.twxMode != 0) {
    ShowAnswerBack(app);
    app.workFile.drive() = text::kNoFileName;
    return text::UploadTextFile(app);
  }
  // Macro 9 is the connect macro; an empty one lets the connect command run
  // instead, and one that starts with a blank stands for neither.
  const char first = p.macros[kConnectMacro].text[0];
  if (first == '\0') {
    RunConnectCommand(app);
  } else if (first != ' ') {
    StartMacro(app, kConnectMacro, MacroCause::Received);
    serial::DelayTenths(app, kConnectMacroPauseTenths);
  }
  return core::Mode::Online;
}

namespace {

enum class LoopEnd : std::uint8_t { EscapeTrigger, CarrierLost, ZmodemReceive, ZmodemSend, Command };

// LoopEnd::Command leaves for the mode in `commandLeavesFor`.
LoopEnd RunOnlineLoop(core::App& app, std::optional<core::Mode>& commandLeavesFor) {
  // Direct connection holds the carrier on, but a line whose far end really
  // goes (a connection closed, a program ended, a caller hung up) ends the
  // call all the same: the line's own carrier is watched for its fall.
  OnlineState& online = Online(app);
  bool lineCarrier = online.lineCarrierOnResume.value_or(serial::SerialCarrier(app));
  online.lineCarrierOnResume.reset();
  for (;;) {
    bool busy = false;
    bool echoTaken = false;
    std::optional<std::uint8_t> key;
    bool toLineOnly = false;
    if (app.state.macroActive) {
      app.state.lastKeyTyped = false;
      const std::uint8_t c = NextMacroChar(app);
      if (c != 0) key = c;
      toLineOnly = Macro(app).lineOnly;
    }
    KeySource source = KeySource::Macro;
    if (!key && app.module->KeyStatus() != 0) {
      key = core::GetKey(app);
      toLineOnly = false;
      source = KeySource::Keyboard;
    }
    if (key) {
      busy = true;
      const KeyOutcome outcome = toLineOnly ? SendKey(app, *key) : HandleKey(app, *key, source, commandLeavesFor);
      if (outcome == KeyOutcome::LeaveLoop) return LoopEnd::EscapeTrigger;
      if (outcome == KeyOutcome::CommandLeaves) {
        online.lineCarrierOnResume = lineCarrier;
        return LoopEnd::Command;
      }
      echoTaken = outcome == KeyOutcome::EchoTaken;
    }
    if (!echoTaken) {
      // A burst of received text is taken a few hundred bytes a pass: the
      // keyboard and the carrier are still looked at many times a millisecond,
      // and their looks (a clock read each) cost a fast line little.
      bool shown = false;
      for (unsigned n = 0; n < kReceiveBurst; ++n) {
        const ReceiveOutcome received = HandleReceived(app, commandLeavesFor);
        if (received == ReceiveOutcome::Nothing) break;
        if (received == ReceiveOutcome::ZmodemReceive || received == ReceiveOutcome::ZmodemSend) {
          online.lineCarrierOnResume = lineCarrier;
          return received == ReceiveOutcome::ZmodemReceive ? LoopEnd::ZmodemReceive : LoopEnd::ZmodemSend;
        }
        if (received == ReceiveOutcome::CommandLeaves) {
          online.lineCarrierOnResume = lineCarrier;
          return LoopEnd::Command;
        }
        busy = true;
        shown = shown || received == ReceiveOutcome::Shown;
        if (received == ReceiveOutcome::Trigger) break;
      }
      // The built-in console's answers come from the host terminal a
      // little later, while the line is quiet.
      if (shown || app.module == app.builtInModule.get()) SendModuleAnswers(app);
    }
    if (!serial::CarrierPresent(app)) return LoopEnd::CarrierLost;
    if (app.params.directConnect != 0) {
      const bool now = serial::SerialCarrier(app);
      if (lineCarrier && !now) return LoopEnd::CarrierLost;
      lineCarrier = now;
    }
    if (!busy && !ReleaseStaleHeld(app, online)) {
      text::CaptureLineQuiet(app);  // a sender held for a slow capture write may go on
      if (!app.state.macroActive) app.clock().WaitForInput(kIdleSlice);
    }
  }
}

}  // namespace

core::Mode OnlineLoop(core::App& app) {
  // A transfer or upload begun from a menu comes back here past GoOnline,
  // with the menu's screen up: the session's screen comes back as it was,
  // and the link resumes there.
  if (app.state.menuScreenShown) core::ScreenCommand(app, core::ScreenOp::TerminalScreen);
  SetOnlineKeys(app, true);
  LoopEnd end = LoopEnd::EscapeTrigger;
  std::optional<core::Mode> commandLeavesFor;
  try {
    end = RunOnlineLoop(app, commandLeavesFor);
  } catch (...) {
    SetOnlineKeys(app, false);  // a command that went elsewhere: its keys are keys
    throw;
  }
  SetOnlineKeys(app, false);
  switch (end) {
    case LoopEnd::EscapeTrigger:
      break;
    case LoopEnd::CarrierLost:
      return CarrierLost(app);
    case LoopEnd::ZmodemReceive:
      return core::Mode::ZmodemAutoReceive;
    case LoopEnd::ZmodemSend:
      return core::Mode::ZmodemAutoSend;
    case LoopEnd::Command:
      return *commandLeavesFor;
  }
  return core::Mode::MainMenu;
}

CallersDriveScope::CallersDriveScope(core::App& app, char letter)
    : app_(app), userDrive_(app.dos.CurrentDrive()), callersDrive_(static_cast<std::uint8_t>(letter - 'A')) {
  assert(callersDrive_ < app.dos.driveCount());  // start-up refuses a drive not mapped
  callersDirectory_ = app.dos.GetCurrentDirectory(static_cast<std::uint8_t>(callersDrive_ + 1));
  app.dos.SelectDrive(callersDrive_);
  (void)app.dos.ChangeDirectory(std::string(1, letter) + ":\\");
}

CallersDriveScope::~CallersDriveScope() {
  if (callersDirectory_) {
    const char letter = static_cast<char>('A' + callersDrive_);
    (void)app_.dos.ChangeDirectory(std::string(1, letter) + ":\\" + *callersDirectory_);
  }
  app_.dos.SelectDrive(userDrive_);
}

bool PartOfCall(core::Mode mode) {
  switch (mode) {
    case core::Mode::Online:
    case core::Mode::ZmodemAutoReceive:
    case core::Mode::ZmodemAutoSend:
    case core::Mode::CommandAction:
    case core::Mode::AwaitCall:
      return true;
    default:
      return false;
  }
}

core::Mode AwaitCall(core::App& app) {
  OnlineState& online = Online(app);
  online.lineCarrierOnResume.reset();
  online.callersDrive.reset();  // the last caller's call is over
  serial::SerialOpen(app);
  core::PrintText(app, kAwaitingCall);
  for (;;) {
    serial::SetDtr(app, false);
    serial::SetDtr(app, true);
    LineWait wait(app, kAnswerWaitMs);
    bool carrier = false;
    while (!carrier) {
      carrier = serial::SerialCarrier(app);
      if (carrier) break;
      if (serial::EscapeTyped(app)) {
        serial::SetDtr(app, false);
        return core::Mode::MainMenu;
      }
      if (!wait.Next()) break;
    }
    if (carrier) break;
  }
  app.state.autoStartHeld = false;  // a new call
  if (app.install.callersDrive != 0) online.callersDrive.emplace(app, app.install.callersDrive);
  serial::DelayTenths(app, kAnswerSettleTenths);
  // What the line held until now was the modem's talk (RING, CONNECT, the
  // last call's NO CARRIER) or a last caller's typing, not this caller's:
  // echoed back, it would come back again for ever, and the caller would
  // receive it.
  DropWhatTheLineLeft(app);
  if (app.params.twxMode == 0) GreetCaller(app);
  return core::Mode::Online;
}

}  // namespace terminal
