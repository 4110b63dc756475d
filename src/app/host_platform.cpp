#include "app/host_platform.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "app/program.h"
#include "core/app.h"
#include "core/install_record.h"
#include "formats/formats.h"
#include "platform/dos/dos.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_terminal.h"
#include "platform/host/line.h"
#include "platform/host/screen_renderer.h"
#include "platform/host/sink.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "script/script.h"
#include "serial/serial.h"
#include "settings/line_speed.h"
#include "text/capture.h"

namespace app {

using core::App;
using core::CharsetChoice;
using core::DefaultVectorSlot;
using core::DriveMapping;
using core::EndProgram;
using core::InstallBlock;
using core::InstallRecordError;
using core::LocateInstallRecord;
using core::ParseCharsetName;
using core::Platform;
using core::ReadInstallRecord;

namespace {

// Standard output and error through stdio: the C++ streams would set up
// their locale for the whole run, a few hundred KB of memory, to print a
// line or two.
void Write(std::FILE* to, std::string_view text) { std::fwrite(text.data(), 1, text.size(), to); }

constexpr std::string_view kUsage =
    "Usage: zarn [OPTION]... [DEVICE] [PARFILE [KEY]]\n"
    "A serial communications program: online terminal, capture, text upload,\n"
    "XMODEM, YMODEM, YMODEM/B, ZMODEM and Kermit transfers, dialer, macros,\n"
    "command language, editor.\n"
    "\n"
    "  zarn /dev/ttyUSB0                  a serial device, at 115200 8N1, at once\n"
    "  zarn --line telnet:bbs.example.org  a telnet host\n"
    "No set-up step is needed: a device or a line is enough.\n"
    "\n"
    "  --line LINE       the host line for the installed port, overriding the\n"
    "                    installation record: tty:PATH or /dev/..., modem,\n"
    "                    modem:listen=PORT, tcp:HOST:PORT, telnet:HOST:PORT,\n"
    "                    exec:COMMAND, pty, loopback. Without a record, a line\n"
    "                    (or a DEVICE) starts with COM1, the built-in console and\n"
    "                    a direct connection\n"
    "  --speed N         the line speed: 75 to 38400, 57600, 115200, and on a\n"
    "                    serial device 230400, 460800, 921600 ... as it allows\n"
    "  --bits DPS        data bits, parity and stop bits, such as 8N1 or 7E1\n"
    "  --charset CS      what bytes 80h-FFh from the line are: auto (the default:\n"
    "                    UTF-8 text where they are valid UTF-8, else the PC's\n"
    "                    glyphs; typed text goes as UTF-8), cp437 (the PC's\n"
    "                    glyphs; typed text as the PC's codes), utf8 (UTF-8\n"
    "                    text) or raw (sent to the terminal unchanged)\n"
    "  --pc-charset      the same as --charset raw\n"
    "  --drive X=DIR     map drive X: (B to Z) to the host directory DIR\n"
    "  --install FILE    the installation record (else $ZARN_INSTALL, else\n"
    "                    $XDG_CONFIG_HOME/zarn/install)\n"
    "  --printer SINK    where LST: output goes: file:PATH, pipe:COMMAND, null\n"
    "  --script FILE     run the Lua script FILE against the line. Without a\n"
    "                    terminal it runs alone: what the line sends goes to\n"
    "                    stdout, and the exit status is the script's; with one\n"
    "                    it runs on the online screen, which stays online after\n"
    "  --quiet           with --script and no terminal: received text to nowhere\n"
    "  --help            show this text and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "DEVICE is a serial device (a character device, such as /dev/ttyUSB0), the\n"
    "same as --line DEVICE. PARFILE is a parameter file (type PAR supplied;\n"
    "default ZARN.PAR); the first letter of KEY is carried out once as a\n"
    "main-menu key.\n";

constexpr std::string_view kNoRecordHint =
    "zarn: no installation record: run zarn-install --port COM1 --line LINE, or\n";
constexpr std::string_view kNoPortHint =
    "zarn: the installation record %s names no port (port = 0): run\n"
    "      zarn-install --file %s --port COM1, or\n";
constexpr std::string_view kStartWithALineHint =
    "      start with a line, such as zarn /dev/ttyUSB0 (zarn --help shows more)\n";

constexpr std::string_view kDefaultPrinterFile = "PRINTER.TXT";
constexpr std::uint16_t kImpliedPort = 0x3F8;  // COM1

struct Options {
  std::optional<std::string> line;
  std::vector<DriveMapping> drives;
  std::optional<std::string> installFile;
  std::optional<std::string> printer;
  std::optional<CharsetChoice> charset;
  std::optional<std::string> script;
  bool quiet = false;
  CommandLine positional;
};

struct UsageError {
  std::string message;
};

// 8N1, 7E1, 8O2: data bits 7 or 8, parity N, O or E, stop bits 1 or 2.
void ParseBits(const std::string& v, CommandLine& line) {
  const auto upper = [&](std::size_t i) { return static_cast<char>(std::toupper(static_cast<unsigned char>(v[i]))); };
  const std::string_view parities = "NOE";
  if (v.size() != 3 || (v[0] != '7' && v[0] != '8') || parities.find(upper(1)) == std::string_view::npos ||
      (v[2] != '1' && v[2] != '2')) {
    throw UsageError{"--bits wants data bits, parity and stop bits, such as 8N1 or 7E1, not '" + v + "'"};
  }
  line.dataBitsCode = static_cast<std::uint8_t>(v[0] - '7');
  line.parityCode = static_cast<std::uint8_t>(parities.find(upper(1)));
  line.stopBitsCode = static_cast<std::uint8_t>(v[2] - '1');
}

// A path is a device, never a parameter file: a DOS name holds no '/'. One
// that is not there (a typo, a board unplugged) is then said to be missing.
bool IsDevicePath(const std::string& argument) { return argument.find('/') != std::string::npos; }

// A serial device that is not there is named as such, with the host's reason,
// rather than as a failed open.
void CheckDeviceThere(std::string_view lineSpec) {
  const std::string path(lineSpec.starts_with("tty:") ? lineSpec.substr(4) : lineSpec);
  std::error_code error;
  if (std::filesystem::status(path, error).type() != std::filesystem::file_type::not_found) return;
  if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
  throw UsageError{path + ": no such device (" + error.message() + ")"};
}

Options ParseOptions(const std::vector<std::string>& args, bool& done, int& status) {
  Options o;
  done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw UsageError{"option " + a + " needs a value"};
      return args[++i];
    };
    if (a.empty() || a[0] != '-' || a == "-") {
      o.positional.arguments.push_back(a);
    } else if (a == "--help") {
      Write(stdout, kUsage);
      done = true;
      status = 0;
      return o;
    } else if (a == "--version") {
      Write(stdout, "zarn " ZARN_VERSION "\n");
      done = true;
      status = 0;
      return o;
    } else if (a == "--line") {
      o.line = value();
    } else if (a == "--install") {
      o.installFile = value();
    } else if (a == "--printer") {
      o.printer = value();
    } else if (a == "--script") {
      o.script = value();
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--pc-charset") {
      o.charset = CharsetChoice::Raw;
    } else if (a == "--charset") {
      const std::string v = value();
      o.charset = ParseCharsetName(v);
      if (!o.charset) throw UsageError{"--charset wants cp437, utf8, raw or auto, not '" + v + "'"};
    } else if (a == "--speed") {
      const std::string v = value();
      const std::optional<std::uint32_t> speed = formats::ParseSpeed(v);
      if (!speed || !settings::IsLineSpeed(*speed)) {
        throw UsageError{"--speed wants a line speed (75 to 38400, 57600, 115200, 230400, 460800, 921600, ...), not '" +
                         v + "'"};
      }
      o.positional.speed = speed;
    } else if (a == "--bits") {
      ParseBits(value(), o.positional);
    } else if (a == "--drive") {
      const std::string d = value();
      const char letter = d.size() > 2 ? static_cast<char>(std::toupper(static_cast<unsigned char>(d[0]))) : 0;
      if (d.size() < 3 || d[1] != '=' || letter < 'B' || letter > 'Z') {
        throw UsageError{"--drive wants X=DIR with X from B to Z, not '" + d + "'"};
      }
      o.drives.push_back({letter, d.substr(2)});
    } else if (a == "--") {
      for (++i; i < args.size(); ++i) o.positional.arguments.push_back(args[i]);
    } else {
      throw UsageError{"unknown option '" + a + "'"};
    }
  }
  // A first argument that is a serial device is the line, not a parameter file.
  std::vector<std::string>& positional = o.positional.arguments;
  if (!positional.empty() && IsDevicePath(positional[0])) {
    if (o.line) throw UsageError{"two lines: --line " + *o.line + " and " + positional[0]};
    o.line = positional[0].starts_with("/dev/") ? positional[0] : "tty:" + positional[0];
    positional.erase(positional.begin());
  }
  if (positional.size() > 2) throw UsageError{"at most two arguments after the device: PARFILE and KEY"};
  return o;
}

platform::dos::DosConfig MakeDrives(const InstallBlock& install, const std::vector<DriveMapping>& extra) {
  platform::dos::DosConfig config;
  config.drives.push_back({'A', std::filesystem::current_path(), std::nullopt, std::nullopt});
  std::vector<DriveMapping> all = install.drives;
  for (const DriveMapping& d : extra) {
    std::erase_if(all, [&](const DriveMapping& m) { return m.letter == d.letter; });
    all.push_back(d);
  }
  std::sort(all.begin(), all.end(), [](const DriveMapping& a, const DriveMapping& b) { return a.letter < b.letter; });
  // DOS drives are consecutive: B: must exist before C:.
  char next = 'B';
  for (const DriveMapping& d : all) {
    if (d.letter != next) throw UsageError{std::string("drive ") + next + ": must be mapped before " + d.letter + ":"};
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(d.directory, error);
    if (error || !std::filesystem::is_directory(root)) {
      throw UsageError{std::string("drive ") + d.letter + ": directory '" + d.directory + "' is not there"};
    }
    config.drives.push_back({d.letter, root, std::nullopt, std::nullopt});
    ++next;
  }
  if (install.callersDrive != 0 && install.callersDrive >= next) {
    throw UsageError{std::string("callers.drive = ") + install.callersDrive + " names a drive that is not mapped" +
                     " (map it with drive." + install.callersDrive + " in the record, or --drive)"};
  }
  return config;
}

// The speed the command line asks for, tried on the line before the
// terminal is touched: a device that cannot run at it ends the start here.
void CheckSpeed(platform::io::Line& line, const CommandLine& commandLine) {
  platform::io::LineSettings wanted;
  // Up to 115,200 the UART's divisor gives the nearest standard speed.
  const std::uint32_t speed = *commandLine.speed;
  wanted.baud = speed > platform::io::kFastestPcSpeed
                    ? speed
                    : platform::pc::Uart::BaudForDivisor(serial::DivisorFor(speed));
  wanted.dataBits = commandLine.dataBitsCode.value_or(1) == 0 ? 7 : 8;
  wanted.parity = platform::io::Parity::None;
  if (!line.Configure(wanted)) {
    throw UsageError{line.Describe() + " cannot run at " + std::to_string(*commandLine.speed) + " baud"};
  }
}

platform::host::Charset ChooseCharset(CharsetChoice choice) {
  using platform::host::Charset;
  switch (choice) {
    case CharsetChoice::Cp437: return Charset::Cp437;
    case CharsetChoice::Utf8: return Charset::Utf8;
    case CharsetChoice::Raw: return Charset::Raw;
    case CharsetChoice::Auto: break;
  }
  // Any line may lead to a bulletin board drawing with the PC's glyphs or
  // to a Linux host speaking UTF-8; auto shows both.
  return Charset::Auto;
}

// What stderr says when the copy refused to run: why, and what would mend it.
std::string NotInstalledHint(const std::optional<std::filesystem::path>& recordRead) {
  if (!recordRead) return std::string(kNoRecordHint);
  std::string hint(kNoPortHint);
  for (std::size_t at; (at = hint.find("%s")) != std::string::npos;) hint.replace(at, 2, recordRead->string());
  return hint;
}

// The script runs where the loop of modes would. Without a terminal it is
// all there is: its end is the program's. With one, the session goes on
// online after it.
int RunScriptOnHost(App& app, const Options& options, bool headless) {
  if (!headless) {
    core::Mode first = core::Mode::Online;
    try {
      first = script::RunScriptOnline(app, *options.script);
    } catch (const core::SwitchMode& to) {
      first = to.next;
    }
    RunModes(app, first);
    return 0;
  }
  const script::ScriptEnd end = script::RunScript(
      app, {*options.script, script::Console::Headless,
            options.quiet ? script::Received::Dropped : script::Received::Shown});
  app.machine.FlushOutput();
  if (!end.message.empty()) Write(stderr, end.message + "\n");
  return end.exitStatus;
}

int RunOnHost(const Options& options, const InstallBlock& install, platform::io::Line& line,
              platform::dos::DosConfig drives, const platform::host::HostTerminalOptions& terminalOptions) {
  const CommandLine& commandLine = options.positional;
  int status = 0;
  platform::host::HostTerminal terminal(terminalOptions);
  platform::host::ScreenRenderer display(terminal);
  platform::pc::Machine machine(line, terminal, display, install.portBase == 0 ? kImpliedPort : install.portBase);
  platform::host::HostClock clock(line, terminal);
  clock.AttachTarget(machine);
  machine.AttachClock(clock);
  machine.SetPumpHook([] {
    if (platform::host::TerminationRequested()) throw EndProgram{128 + platform::host::TerminationSignal()};
  });
  platform::dos::Dos dos(machine, std::move(drives));
  platform::pc::StreamVideo video(terminal);
  App app(Platform{machine, dos, video});
  app.install = install;

  try {
    StartUp(app, commandLine);
    if (options.script) {
      status = RunScriptOnHost(app, options, !terminal.rawMode() || !terminal.screenIsTerminal());
    } else {
      RunModes(app);
    }
  } catch (const EndProgram& end) {
    status = end.exitStatus;
  } catch (const platform::dos::ProgramTerminated& end) {
    status = end.exitCode;
  }
  if (platform::host::TerminationRequested()) {
    // A signal ends the program as X does: the held capture text is kept.
    // Nothing may throw the end again while the file is written.
    machine.SetPumpHook(nullptr);
    text::CloseCaptureAtEnd(app);
  }
  if (app.serial.handlerInstalled) serial::SerialClose(app);
  machine.FlushOutput();
  return status;
}

}  // namespace

int RunZarn(const std::vector<std::string>& args) {
  bool done = false;
  int status = 0;
  Options options;
  InstallBlock install;
  std::optional<std::filesystem::path> recordRead;
  std::unique_ptr<platform::io::Line> line;
  std::unique_ptr<platform::io::Sink> printer;
  platform::dos::DosConfig drives;
  platform::host::HostTerminalOptions terminalOptions;
  try {
    options = ParseOptions(args, done, status);
    if (done) return status;
    // A script that does not compile stops here, before the line is opened.
    if (options.script) {
      if (const std::optional<std::string> error = script::CheckScript(*options.script)) {
        Write(stderr, *error + "\n");
        return 1;
      }
    }
    const std::filesystem::path recordFile = LocateInstallRecord(options.installFile);
    std::error_code exists;
    if (std::filesystem::exists(recordFile, exists)) {
      install = ReadInstallRecord(recordFile);
      install.recordFile = recordFile.string();
      recordRead = recordFile;
    } else if (options.installFile) {
      throw UsageError{"cannot read the installation record " + recordFile.string()};
    }
    if (install.portBase == 0 && options.line) {
      // No set-up step: a line is enough. COM1, the built-in console, and a
      // direct connection, since a device without a modem shows no carrier.
      install.portBase = kImpliedPort;
      install.irqVectorSlot = DefaultVectorSlot(kImpliedPort);
      install.defaultEmulationName.fill(' ');
      install.installConnectType = 3;
      options.positional.firstRunLine = true;
    }
    drives = MakeDrives(install, options.drives);
    if (install.portBase != 0) {
      const std::string lineSpec = options.line ? *options.line : install.line.empty() ? "modem" : install.line;
      if (platform::host::CheckLineForm(lineSpec) == platform::host::LineKind::Tty) CheckDeviceThere(lineSpec);
      line = platform::host::OpenLine(lineSpec);
      if (options.positional.speed) CheckSpeed(*line, options.positional);
      terminalOptions.charset = ChooseCharset(options.charset.value_or(install.charset));
    }
    const std::string printerSpec = options.printer ? *options.printer : install.printer;
    printer = platform::host::OpenSink(printerSpec.empty()
                                           ? "file:" + (drives.drives[0].root / kDefaultPrinterFile).string()
                                           : printerSpec);
  } catch (const UsageError& e) {
    Write(stderr, "zarn: " + e.message + "\n");
    return 2;
  } catch (const InstallRecordError& e) {
    Write(stderr, "zarn: " + e.message + "\n");
    return 2;
  } catch (const platform::host::LineError& e) {
    Write(stderr, "zarn: " + e.message + "\n");
    return 2;
  } catch (const platform::host::SinkError& e) {
    Write(stderr, "zarn: " + e.message + "\n");
    return 2;
  }

  // An uninstalled copy still needs somewhere to say so.
  if (!line) line = platform::host::OpenLine("loopback");
  drives.printer = std::move(printer);
  status = RunOnHost(options, install, *line, std::move(drives), terminalOptions);
  if (install.portBase == 0) Write(stderr, NotInstalledHint(recordRead) + std::string(kStartWithALineHint));
  return status;
}

}  // namespace app
