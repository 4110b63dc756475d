// The Lua state and the zarn table. Lua here is the C++ build of the
// library, whose errors are C++ exceptions: a Lua error unwinds our frames
// with their destructors. The program's own exceptions (a signal's end, a
// mode switch) never cross Lua: each call catches them, holds them and
// raises a Lua error, and RunScript throws them on once Lua is closed.
#include "script/script.h"

#include <lua.hpp>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command/command.h"
#include "core/console.h"
#include "files/file_layer.h"
#include "platform/dos/dos.h"
#include "script/internal/session.h"
#include "serial/serial.h"
#include "settings/line_speed.h"
#include "xfer/transfer_menu.h"

namespace script {

using internal::ConsoleCapture;
using internal::Session;
using internal::WaitEnd;

namespace {

constexpr double kDefaultExpectSeconds = 30;
// The registry key of string.find.
constexpr char kStringFindKey = 0;
// The count hook runs every so many instructions: it stops a script that
// was told to stop, and pumps the machine so that a script busy in Lua
// still sees a signal.
constexpr int kHookInstructions = 10000;
constexpr int kPumpEveryHooks = 10;

constexpr std::string_view kAllFilesSent = "All Files Sent";
constexpr std::string_view kAllFilesReceived = "All Files Received";
constexpr std::string_view kNowReceiving = "Now Receiving ";
constexpr std::string_view kResumingLink = "Resuming Link";
constexpr std::string_view kScriptStopped = "{Script Stopped}\r\n";
constexpr std::string_view kLeftForMenu = "a command left the script for a menu";

Session& SessionOf(lua_State* L) { return **static_cast<Session**>(lua_getextraspace(L)); }

[[noreturn]] void RaiseStop(lua_State* L) {
  // Whatever pcall does with it, the next call or hook raises it again.
  luaL_error(L, "script stopped");
  std::abort();  // not reached: luaL_error throws
}

// A question a call's command asked that no key can answer, by its line.
struct Unanswered {
  std::string question;
};

// Runs the body of a zarn function; the program's exceptions are held and
// become a Lua error.
template <typename Body>
int Guarded(lua_State* L, Body body) {
  Session& session = SessionOf(L);
  if (session.stopping()) RaiseStop(L);
  bool held = false;
  std::optional<std::string> unanswered;
  int results = 0;
  try {
    results = body(session);
  } catch (const Unanswered& asked) {
    unanswered = asked.question;
  } catch (const core::EndProgram&) {
    session.Hold(std::current_exception());
    held = true;
  } catch (const core::SwitchMode&) {
    session.Hold(std::current_exception());
    held = true;
  } catch (const platform::dos::ProgramTerminated&) {
    session.Hold(std::current_exception());
    held = true;
  }
  if (held) RaiseStop(L);
  if (unanswered) luaL_error(L, "the command asked for input: %s", unanswered->c_str());
  return results;
}

// Raises the error a wait's end means; answers for a time-out or data.
void RaiseForWaitEnd(lua_State* L, WaitEnd end) {
  switch (end) {
    case WaitEnd::Escape:
      luaL_error(L, "ESC typed");
      break;
    case WaitEnd::CarrierLost:
      luaL_error(L, "carrier lost");
      break;
    case WaitEnd::Stop:
      RaiseStop(L);
    case WaitEnd::Data:
    case WaitEnd::TimedOut:
      break;
  }
}

std::string_view ArgumentText(lua_State* L, int index) {
  std::size_t size = 0;
  const char* text = luaL_checklstring(L, index, &size);
  return {text, size};
}

// The console's text as a script reads it: lines end in "\n", no bells.
std::string ScriptText(std::string_view console) {
  std::string text;
  text.reserve(console.size());
  for (const char c : console) {
    if (c != '\r' && c != '\a') text.push_back(c);
  }
  return text;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Why a transfer failed: its last lines but "Resuming Link", such as
// "Timeout - Receive Aborted".
std::string FailureReason(std::string_view console) {
  const std::vector<std::string> lines = Lines(ScriptText(console));
  std::vector<std::string> picked;
  for (auto line = lines.rbegin(); line != lines.rend() && picked.size() < 2; ++line) {
    std::string trimmed = *line;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '.')) trimmed.pop_back();
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '.')) trimmed.erase(0, 1);
    if (trimmed.empty() || trimmed == kResumingLink) continue;
    picked.insert(picked.begin(), trimmed);
  }
  if (picked.empty()) return "the transfer did not start";
  return picked.size() == 1 ? picked[0] : picked[0] + " - " + picked[1];
}

// The question a command's console ends with: its last line with text.
std::string Question(std::string_view console) {
  const std::vector<std::string> lines = Lines(ScriptText(console));
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::size_t first = line->find_first_not_of(' ');
    if (first == std::string::npos) continue;
    return line->substr(first, line->find_last_not_of(' ') + 1 - first);
  }
  return "a key";
}

// Runs what a call does with its console captured: a question there that
// no key can answer gives it up, and the question is what the error names.
template <typename Work>
void AnsweredOrGivenUp(const ConsoleCapture& capture, Work work) {
  try {
    work();
  } catch (const core::NoKeyToCome&) {
    throw Unanswered{Question(capture.text())};
  }
}

// The protocol of one transfer, put back afterwards.
class ProtocolForTransfer {
 public:
  ProtocolForTransfer(core::App& app, lua_State* L, int index) : app_(app), saved_(app.params.protocolCode) {
    if (lua_isnoneornil(L, index)) return;
    const std::string name(ArgumentText(L, index));
    bool refused = false;
    {
      ConsoleCapture quiet(app, false);
      xfer::ProtCommand(app, name);
      refused = !quiet.text().empty();
    }
    if (refused) luaL_error(L, "no protocol named %s", name.c_str());
  }
  ~ProtocolForTransfer() { app_.params.protocolCode = saved_; }
  ProtocolForTransfer(const ProtocolForTransfer&) = delete;
  ProtocolForTransfer& operator=(const ProtocolForTransfer&) = delete;

 private:
  core::App& app_;
  std::uint8_t saved_;
};

// --- the zarn table ---

int Send(lua_State* L) {
  const std::string_view text = ArgumentText(L, 1);
  return Guarded(L, [&](Session& s) {
    serial::SendBytes(s.app(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return 0;
  });
}

// The earliest match of any pattern in the kept text, from where the look
// begins; ties go to the first pattern.
struct Match {
  int pattern = 0;  // 1-based; 0 none
  std::size_t start = 0, end = 0;
};

Match FindFirst(lua_State* L, Session& s, const std::vector<std::string>& patterns) {
  const std::size_t from = s.searchFrom();
  const std::string_view window = std::string_view(s.kept()).substr(from);
  Match best;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kStringFindKey);
    lua_pushlstring(L, window.data(), window.size());
    lua_pushlstring(L, patterns[i].data(), patterns[i].size());
    lua_call(L, 2, 2);
    if (lua_isinteger(L, -2)) {
      const auto start = from + static_cast<std::size_t>(lua_tointeger(L, -2) - 1);
      const auto end = from + static_cast<std::size_t>(lua_tointeger(L, -1));
      if (best.pattern == 0 || start < best.start) best = {static_cast<int>(i + 1), start, end};
    }
    lua_pop(L, 2);
  }
  return best;
}

int Expect(lua_State* L) {
  std::vector<std::string> patterns;
  const bool table = lua_istable(L, 1);
  if (table) {
    const lua_Integer n = luaL_len(L, 1);
    for (lua_Integer i = 1; i <= n; ++i) {
      lua_geti(L, 1, i);
      std::size_t size = 0;
      const char* text = lua_tolstring(L, -1, &size);
      if (text == nullptr) luaL_error(L, "pattern %d is not a string", static_cast<int>(i));
      patterns.emplace_back(text, size);
      lua_pop(L, 1);
    }
    if (patterns.empty()) luaL_argerror(L, 1, "no patterns");
  } else {
    patterns.emplace_back(ArgumentText(L, 1));
  }
  const double seconds = luaL_optnumber(L, 2, kDefaultExpectSeconds);
  return Guarded(L, [&](Session& s) {
    const std::uint64_t deadline = s.DeadlineIn(seconds);
    s.TakeReceived();
    s.LookAgain();
    for (;;) {
      const Match match = FindFirst(L, s, patterns);
      if (match.pattern != 0) {
        const std::string text = s.kept().substr(match.start, match.end - match.start);
        s.Matched(match.start, match.end);
        if (table) lua_pushinteger(L, match.pattern);
        lua_pushlstring(L, text.data(), text.size());
        return table ? 2 : 1;
      }
      s.Looked();
      const WaitEnd end = s.WaitForText(deadline);
      RaiseForWaitEnd(L, end);
      if (end == WaitEnd::TimedOut) {
        lua_pushnil(L);
        return 1;
      }
    }
  });
}

int Before(lua_State* L) {
  const std::string& before = SessionOf(L).before();
  lua_pushlstring(L, before.data(), before.size());
  return 1;
}

int Sleep(lua_State* L) {
  const double seconds = luaL_checknumber(L, 1);
  return Guarded(L, [&](Session& s) {
    const std::uint64_t deadline = s.DeadlineIn(seconds);
    for (;;) {
      const WaitEnd end = s.WaitForText(deadline);
      RaiseForWaitEnd(L, end);
      if (end == WaitEnd::TimedOut) return 0;
    }
  });
}

int Log(lua_State* L) {
  const std::string_view text = ArgumentText(L, 1);
  return Guarded(L, [&](Session& s) {
    s.Log(text);
    return 0;
  });
}

int Print(lua_State* L) {
  std::string line;
  const int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    std::size_t size = 0;
    const char* text = luaL_tolstring(L, i, &size);
    if (i > 1) line.push_back('\t');
    line.append(text, size);
    lua_pop(L, 1);
  }
  line.push_back('\n');
  return Guarded(L, [&](Session& s) {
    s.Print(line);
    return 0;
  });
}

int Exit(lua_State* L) {
  const auto code = static_cast<int>(luaL_optinteger(L, 1, 0));
  SessionOf(L).Stop({ScriptEnd::Kind::Exited, code, {}});
  RaiseStop(L);
}

int Command(lua_State* L) {
  const std::string_view line = ArgumentText(L, 1);
  return Guarded(L, [&](Session& s) {
    core::App& app = s.app();
    std::string printed;
    {
      ConsoleCapture capture(app, !s.headless());
      core::RemoteModeScope local(app, false);
      local.Set(false);
      const std::size_t n = std::min(line.size(), app.inputLine.text.size() - 1);
      std::copy_n(line.begin(), n, app.inputLine.text.begin());
      app.inputLine.text[n] = '\0';
      app.inputLine.count = static_cast<std::uint8_t>(std::min<std::size_t>(n, 255));
      // A command that starts a transfer, an upload or a dial runs it here,
      // as the loop of modes would after the prompt.
      AnsweredOrGivenUp(capture, [&] {
        if (command::DispatchCommand(app) == core::Mode::CommandAction) {
          static_cast<void>(command::RunStartedAction(app));
        }
      });
      printed = ScriptText(capture.text());
    }
    lua_pushlstring(L, printed.data(), printed.size());
    return 1;
  });
}

int SendFiles(lua_State* L) {
  const std::string names(ArgumentText(L, 1));
  return Guarded(L, [&](Session& s) {
    core::App& app = s.app();
    ProtocolForTransfer protocol(app, L, 2);
    std::string printed;
    {
      ConsoleCapture capture(app, !s.headless());
      AnsweredOrGivenUp(capture, [&] {
        try {
          xfer::XferSend(app, names);
        } catch (const files::JobAborted& aborted) {
          core::PrintText(app, aborted.message);
        }
      });
      printed = capture.text();
    }
    if (printed.find(kAllFilesSent) != std::string::npos) {
      lua_pushboolean(L, 1);
      return 1;
    }
    lua_pushboolean(L, 0);
    const std::string reason = FailureReason(printed);
    lua_pushlstring(L, reason.data(), reason.size());
    return 2;
  });
}

// The names "Now Receiving NAME" announced, in their order.
std::vector<std::string> ReceivedNames(std::string_view console) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(ScriptText(console))) {
    const std::size_t at = line.find(kNowReceiving);
    if (at == std::string::npos) continue;
    std::string name = line.substr(at + kNowReceiving.size());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

int ReceiveFiles(lua_State* L) {
  const std::string name = lua_isnoneornil(L, 2) ? std::string() : std::string(ArgumentText(L, 2));
  return Guarded(L, [&](Session& s) {
    core::App& app = s.app();
    ProtocolForTransfer protocol(app, L, 1);
    std::string printed;
    {
      ConsoleCapture capture(app, !s.headless());
      AnsweredOrGivenUp(capture, [&] {
        try {
          xfer::XferReceive(app, name);
        } catch (const files::JobAborted& aborted) {
          core::PrintText(app, aborted.message);
        }
      });
      printed = capture.text();
    }
    if (printed.find(kAllFilesReceived) == std::string::npos) {
      lua_pushnil(L);
      const std::string reason = FailureReason(printed);
      lua_pushlstring(L, reason.data(), reason.size());
      return 2;
    }
    const std::vector<std::string> names = ReceivedNames(printed);
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
      lua_pushlstring(L, names[i].data(), names[i].size());
      lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
  });
}

// --- zarn.line ---

int LineSpeed(lua_State* L) {
  const lua_Integer speed = luaL_checkinteger(L, 1);
  return Guarded(L, [&](Session& s) {
    core::App& app = s.app();
    const bool ok = speed > 0 && settings::IsLineSpeed(static_cast<std::uint32_t>(speed)) &&
                    serial::SetBaudRate(app, static_cast<std::uint32_t>(speed)) &&
                    settings::SetBaudRateField(app.params, static_cast<std::uint32_t>(speed));
    lua_pushboolean(L, ok ? 1 : 0);
    return 1;
  });
}

int LineBits(lua_State* L) {
  const std::string_view bits = ArgumentText(L, 1);
  const std::string_view parities = "NOE";
  const char parity = bits.size() == 3 ? static_cast<char>(std::toupper(static_cast<unsigned char>(bits[1]))) : 0;
  if (bits.size() != 3 || (bits[0] != '7' && bits[0] != '8') || parity == 0 ||
      parities.find(parity) == std::string_view::npos || (bits[2] != '1' && bits[2] != '2')) {
    luaL_argerror(L, 1, "data bits, parity and stop bits, such as 8N1 or 7E1");
  }
  return Guarded(L, [&](Session& s) {
    core::App& app = s.app();
    app.params.dataBitsCode = static_cast<std::uint8_t>(bits[0] - '7');
    app.params.parityCode = static_cast<std::uint8_t>(parities.find(parity));
    app.params.stopBitsCode = static_cast<std::uint8_t>(bits[2] - '1');
    serial::SetDataBits(app, app.params.dataBitsCode);
    serial::SetParity(app, app.params.parityCode);
    serial::SetStopBits(app, app.params.stopBitsCode);
    return 0;
  });
}

int LineBreak(lua_State* L) {
  const lua_Integer wanted = luaL_optinteger(L, 1, -1);
  return Guarded(L, [&](Session& s) {
    core::App& app = s.app();
    const unsigned ms = wanted < 0 ? app.params.breakDurationMs.Get() : static_cast<unsigned>(wanted);
    serial::SetBreak(app, true);
    serial::DelayMs(app, ms);
    serial::SetBreak(app, false);
    return 0;
  });
}

int LineDtr(lua_State* L) {
  luaL_checkany(L, 1);
  const bool on = lua_toboolean(L, 1) != 0;
  return Guarded(L, [&](Session& s) {
    serial::SetDtr(s.app(), on);
    return 0;
  });
}

int LineCarrier(lua_State* L) {
  return Guarded(L, [&](Session& s) {
    lua_pushboolean(L, serial::CarrierPresent(s.app()) ? 1 : 0);
    return 1;
  });
}

constexpr luaL_Reg kZarnFunctions[] = {
    {"send", Send},
    {"expect", Expect},
    {"before", Before},
    {"sleep", Sleep},
    {"log", Log},
    {"exit", Exit},
    {"command", Command},
    {"send_files", SendFiles},
    {"receive_files", ReceiveFiles},
    {nullptr, nullptr},
};

constexpr luaL_Reg kLineFunctions[] = {
    {"speed", LineSpeed}, {"bits", LineBits},       {"brk", LineBreak},
    {"dtr", LineDtr},     {"carrier", LineCarrier}, {nullptr, nullptr},
};

void CountHook(lua_State* L, lua_Debug*) {
  static int hooks = 0;
  Session& session = SessionOf(L);
  if (session.stopping()) RaiseStop(L);
  if (++hooks % kPumpEveryHooks != 0) return;
  Guarded(L, [](Session& s) {
    s.app().machine.Pump();
    return 0;
  });
}

// The message of an error that ends the script, as the script's own text.
int ErrorMessage(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING) luaL_tolstring(L, 1, nullptr);
  return 1;
}

struct LuaClose {
  void operator()(lua_State* L) const { lua_close(L); }
};
using LuaState = std::unique_ptr<lua_State, LuaClose>;

void OpenZarn(lua_State* L) {
  luaL_openlibs(L);
  // string.find, kept where a script's own changes to the string table do
  // not reach it.
  lua_getglobal(L, "string");
  lua_getfield(L, -1, "find");
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kStringFindKey);
  lua_pop(L, 1);
  luaL_newlib(L, kZarnFunctions);
  luaL_newlib(L, kLineFunctions);
  lua_setfield(L, -2, "line");
  lua_setglobal(L, "zarn");
  lua_pushcfunction(L, Print);
  lua_setglobal(L, "print");
}

// Loads the file as text only: a precompiled chunk is refused.
std::optional<std::string> Load(lua_State* L, const std::string& file) {
  if (luaL_loadfilex(L, file.c_str(), "t") == LUA_OK) return std::nullopt;
  std::string message = lua_tostring(L, -1);
  lua_pop(L, 1);
  return message;
}

}  // namespace

std::optional<std::string> CheckScript(const std::string& file) {
  LuaState state(luaL_newstate());
  return Load(state.get(), file);
}

ScriptEnd RunScript(core::App& app, const ScriptOptions& options) {
  Session session(app, options);
  // Headless, nobody is at a terminal to answer a command's question: once
  // stdin has ended, the question fails the call rather than wait.
  struct QuestionsFail {
    core::App& app;
    bool saved = app.state.unansweredQuestionsFail;
    ~QuestionsFail() { app.state.unansweredQuestionsFail = saved; }
  } questionsFail{app};
  app.state.unansweredQuestionsFail = session.headless();
  ScriptEnd end;
  {
    LuaState state(luaL_newstate());
    lua_State* L = state.get();
    *static_cast<Session**>(lua_getextraspace(L)) = &session;
    OpenZarn(L);
    lua_pushcfunction(L, ErrorMessage);
    if (const std::optional<std::string> error = Load(L, options.file)) {
      return {ScriptEnd::Kind::Failed, 1, *error};
    }
    lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookInstructions);
    if (lua_pcall(L, 0, 0, 1) != LUA_OK) {
      end = {ScriptEnd::Kind::Failed, 1, lua_tostring(L, -1) ? lua_tostring(L, -1) : "error"};
    }
    if (session.stopping()) end = session.stopEnd();
    lua_sethook(L, nullptr, 0, 0);
  }
  if (const std::exception_ptr held = session.held()) {
    try {
      std::rethrow_exception(held);
    } catch (const core::SwitchMode& to) {
      // Headless there is no menu to go to: EXIT ends the script as
      // zarn.exit(0) does, any other switch fails it.
      if (!session.headless()) throw;
      if (to.next == core::Mode::Exit || to.next == core::Mode::ExitAsk) return {ScriptEnd::Kind::Exited, 0, {}};
      return {ScriptEnd::Kind::Failed, 1, options.file + ": " + std::string(kLeftForMenu)};
    }
  }
  return end;
}

core::Mode RunScriptOnline(core::App& app, const std::string& file) {
  core::ScreenCommand(app, core::ScreenOp::TerminalScreen);
  const ScriptEnd end = RunScript(app, {file, Console::Terminal, Received::Shown});
  switch (end.kind) {
    case ScriptEnd::Kind::Exited:
      throw core::EndProgram{end.exitStatus};
    case ScriptEnd::Kind::Failed:
      core::NewLine(app);
      core::PrintDisplaySafe(app, end.message);
      core::NewLine(app);
      break;
    case ScriptEnd::Kind::Stopped:
      core::NewLine(app);
      core::PrintText(app, kScriptStopped);
      break;
    case ScriptEnd::Kind::Finished:
      break;
  }
  return core::Mode::Online;
}

}  // namespace script
