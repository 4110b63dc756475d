#include "app/host_platform.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/program.h"
#include "core/app.h"
#include "core/install_record.h"
#include "platform/dos/dos.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_terminal.h"
#include "platform/host/line.h"
#include "platform/host/sink.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "serial/serial.h"
#include "text/capture.h"

namespace core {
namespace {

constexpr std::string_view kUsage =
    "Usage: zarn [OPTION]... [PARFILE [KEY]]\n"
    "A serial communications program: online terminal, capture, text upload,\n"
    "XMODEM transfers, dialer, macros, command language, editor.\n"
    "\n"
    "  --line LINE       the host line for the installed port, overriding the\n"
    "                    installation record: tty:PATH or /dev/..., modem,\n"
    "                    modem:listen=PORT, tcp:HOST:PORT, telnet:HOST:PORT,\n"
    "                    exec:COMMAND, pty, loopback\n"
    "  --drive X=DIR     map drive X: (B to Z) to the host directory DIR\n"
    "  --install FILE    the installation record (else $ZARN_INSTALL, else\n"
    "                    $XDG_CONFIG_HOME/zarn/install)\n"
    "  --printer SINK    where LST: output goes: file:PATH, pipe:COMMAND, null\n"
    "  --pc-charset      send bytes 80h-FFh to the terminal as they are, for\n"
    "                    terminals that use the PC character set (else they\n"
    "                    are shown as their glyphs in UTF-8 when the locale is)\n"
    "  --help            show this text and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "PARFILE is a parameter file (type PAR supplied; default ZARN.PAR); the first\n"
    "letter of KEY is carried out once as a main-menu key.\n";

constexpr std::string_view kDefaultPrinterFile = "PRINTER.TXT";

struct Options {
  std::optional<std::string> line;
  std::vector<DriveMapping> drives;
  std::optional<std::string> installFile;
  std::optional<std::string> printer;
  bool pcCharset = false;
  CommandLine positional;
};

struct UsageError {
  std::string message;
};

Options ParseOptions(const std::vector<std::string>& args, bool& done, int& status) {
  Options o;
  done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw UsageError{"option " + a + " needs a value"};
      return args[++i];
    };
    if (!o.positional.arguments.empty() || a.empty() || a[0] != '-' || a == "-") {
      o.positional.arguments.push_back(a);
    } else if (a == "--help") {
      std::cout << kUsage;
      done = true;
      status = 0;
      return o;
    } else if (a == "--version") {
      std::cout << "zarn " ZARN_VERSION "\n";
      done = true;
      status = 0;
      return o;
    } else if (a == "--line") {
      o.line = value();
    } else if (a == "--install") {
      o.installFile = value();
    } else if (a == "--printer") {
      o.printer = value();
    } else if (a == "--pc-charset") {
      o.pcCharset = true;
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
  if (o.positional.arguments.size() > 2) throw UsageError{"at most two arguments: PARFILE and KEY"};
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
  return config;
}

}  // namespace

int RunZarn(const std::vector<std::string>& args) {
  bool done = false;
  int status = 0;
  Options options;
  InstallBlock install;
  std::unique_ptr<platform::host::Line> line;
  std::unique_ptr<platform::host::Sink> printer;
  platform::dos::DosConfig drives;
  try {
    options = ParseOptions(args, done, status);
    if (done) return status;
    const std::filesystem::path recordFile = LocateInstallRecord(options.installFile);
    std::error_code exists;
    if (std::filesystem::exists(recordFile, exists)) {
      install = ReadInstallRecord(recordFile);
    } else if (options.installFile) {
      throw UsageError{"cannot read the installation record " + recordFile.string()};
    }
    drives = MakeDrives(install, options.drives);
    if (install.portBase != 0) {
      const std::string lineSpec = options.line ? *options.line : install.line.empty() ? "modem" : install.line;
      line = platform::host::OpenLine(lineSpec);
    }
    const std::string printerSpec = options.printer ? *options.printer : install.printer;
    printer = platform::host::OpenSink(printerSpec.empty()
                                           ? "file:" + (drives.drives[0].root / kDefaultPrinterFile).string()
                                           : printerSpec);
  } catch (const UsageError& e) {
    std::cerr << "zarn: " << e.message << "\n";
    return 2;
  } catch (const InstallRecordError& e) {
    std::cerr << "zarn: " << e.message << "\n";
    return 2;
  } catch (const platform::host::LineError& e) {
    std::cerr << "zarn: " << e.message << "\n";
    return 2;
  } catch (const platform::host::SinkError& e) {
    std::cerr << "zarn: " << e.message << "\n";
    return 2;
  }

  // An uninstalled copy still needs somewhere to say so.
  if (!line) line = platform::host::OpenLine("loopback");
  drives.printer = std::move(printer);

  platform::host::HostTerminalOptions terminalOptions;
  if (options.pcCharset) terminalOptions.charset = platform::host::Charset::Raw;
  platform::host::HostTerminal terminal(terminalOptions);
  platform::pc::Machine machine(*line, terminal, install.portBase == 0 ? 0x3F8 : install.portBase);
  platform::host::HostClock clock(*line, terminal);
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
    StartUp(app, options.positional);
    RunModes(app);
  } catch (const EndProgram& end) {
    status = end.exitStatus;
  } catch (const platform::dos::ProgramTerminated& end) {
    status = end.exitCode;
  }
  if (platform::host::TerminationRequested()) {
    // A signal ends the program as X does: the held capture text is kept.
    // Nothing may throw the end again while the file is written.
    machine.SetPumpHook(nullptr);
    try {
      text::CloseCaptureAtEnd(app);
    } catch (const EndProgram&) {
      // A full disk as it closes: what could be written is written.
    } catch (const platform::dos::ProgramTerminated&) {
    }
  }
  if (app.serial.handlerInstalled) serial::SerialClose(app);
  machine.FlushOutput();
  return status;
}

}  // namespace core
