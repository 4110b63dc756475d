// zarn-install: writes the installation record. With options it writes
// without asking; on a terminal without options it asks for each value,
// showing the current one.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/install_record.h"
#include "platform/host/line.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: zarn-install [OPTION]...\n"
    "Writes ZARN's installation record. With options, it writes them without\n"
    "asking; run on a terminal without options, it asks for each value.\n"
    "\n"
    "  --file FILE          the record (else $ZARN_INSTALL, else\n"
    "                       $XDG_CONFIG_HOME/zarn/install)\n"
    "  --port P             COM1, COM2, COM3, COM4 or 0xNNN (UART base address)\n"
    "  --vector 0xNN        interrupt vector slot (default from the port: 0x30 or 0x2C)\n"
    "  --module-args A,B,C,D  the four emulation module arguments\n"
    "  --escape C           default escape trigger (C as ^K, 27, 1BH or a letter;\n"
    "                       a new record: ^], which no shell or editor needs)\n"
    "  --command C          default command trigger (a new record: ^\\)\n"
    "  --break C            default break trigger (a new record: ^^)\n"
    "  --emulation NAME     default emulation module (blank, the default: the\n"
    "                       built-in console)\n"
    "  --connect-type N     3: a start without a parameter file is a direct connection\n"
    "  --line LINE          host line: tty:PATH, /dev/..., modem, modem:listen=PORT,\n"
    "                       tcp:HOST:PORT, telnet:HOST:PORT, exec:COMMAND, pty, loopback\n"
    "  --drive X=DIR        map drive X: (B to Z) to DIR; repeatable\n"
    "  --callers-drive X    the drive a caller in answer mode works on, a mapped\n"
    "                       one, instead of the current drive\n"
    "  --printer SINK       LST: output: file:PATH, pipe:COMMAND, null\n"
    "  --charset CS         what bytes 80h-FFh from the line mean: auto (the\n"
    "                       default: UTF-8 where they are valid UTF-8, else the\n"
    "                       PC's glyphs), cp437, utf8 or raw\n"
    "  --show               print the record and exit\n"
    "  --help               show this text and exit\n"
    "  --version            show the version and exit\n";

constexpr std::string_view kHint = " (zarn-install --help lists the options)";

using core::InstallBlock;
using core::InstallRecordError;

struct Failure {
  std::string message;
};

// Each setting goes through the record's own parser, so both read alike.
void Apply(InstallBlock& block, const std::string& key, const std::string& value) {
  InstallBlock parsed = block;
  try {
    InstallBlock one = core::ParseInstallRecord(key + " = " + value + "\n", "--" + key);
    if (key == "port") {
      parsed.portBase = one.portBase;
      parsed.irqVectorSlot = one.irqVectorSlot;
    } else if (key == "vector") {
      parsed.irqVectorSlot = one.irqVectorSlot;
    } else if (key == "module-args") {
      parsed.moduleArg1 = one.moduleArg1;
      parsed.moduleArg2 = one.moduleArg2;
      parsed.moduleArg3 = one.moduleArg3;
      parsed.moduleArg4 = one.moduleArg4;
    } else if (key == "escape") {
      parsed.defaultEscapeTrigger = one.defaultEscapeTrigger;
    } else if (key == "command") {
      parsed.defaultCommandTrigger = one.defaultCommandTrigger;
    } else if (key == "break") {
      parsed.defaultBreakTrigger = one.defaultBreakTrigger;
    } else if (key == "emulation") {
      parsed.defaultEmulationName = one.defaultEmulationName;
    } else if (key == "connect-type") {
      parsed.installConnectType = one.installConnectType;
    } else if (key == "line") {
      (void)platform::host::CheckLineForm(one.line);  // the form only; the device may be plugged in later
      parsed.line = one.line;
    } else if (key == "printer") {
      parsed.printer = one.printer;
    } else if (key == "charset") {
      parsed.charset = one.charset;
    } else if (key == "callers.drive") {
      parsed.callersDrive = one.callersDrive;
    } else if (key.rfind("drive.", 0) == 0) {
      std::erase_if(parsed.drives, [&](const core::DriveMapping& d) { return d.letter == one.drives[0].letter; });
      parsed.drives.push_back(one.drives[0]);
    }
  } catch (const InstallRecordError& e) {
    throw Failure{e.message};
  } catch (const platform::host::LineError& e) {
    throw Failure{"--line: " + e.message};
  }
  block = parsed;
}

std::string Current(const InstallBlock& b, const std::string& key) {
  // Reuse the record's formatting: find the key's line in it.
  const std::string text = core::FormatInstallRecord(b);
  const std::string prefix = key + " = ";
  const std::size_t at = text.find("\n" + prefix);
  if (at == std::string::npos) return "";
  const std::size_t start = at + 1 + prefix.size();
  return text.substr(start, text.find('\n', start) - start);
}

void Ask(InstallBlock& block) {
  const char* keys[] = {"port", "vector", "module-args", "escape", "command", "break",
                        "emulation", "connect-type", "line", "printer", "charset"};
  std::cout << "ZARN installation. Press Enter to keep the value in brackets.\n";
  for (const char* key : keys) {
    for (;;) {
      std::cout << key << " [" << Current(block, key) << "]: " << std::flush;
      std::string answer;
      if (!std::getline(std::cin, answer)) throw Failure{"input ended; nothing written"};
      if (answer.empty()) break;
      try {
        Apply(block, key, answer);
        break;
      } catch (const Failure& f) {
        std::cout << f.message << "\n";
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> file;
  bool show = false;
  std::vector<std::pair<std::string, std::string>> settings;
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--help") {
        std::cout << kUsage;
        return 0;
      }
      if (a == "--version") {
        std::cout << "zarn-install " ZARN_VERSION "\n";
        return 0;
      }
      if (a == "--show") {
        show = true;
        continue;
      }
      if (a.rfind("--", 0) != 0) throw Failure{"unexpected argument '" + a + "'"};
      if (i + 1 >= args.size()) throw Failure{"option " + a + " needs a value"};
      const std::string key = a.substr(2);
      const std::string value = args[++i];
      if (key == "file") {
        file = value;
      } else if (key == "drive") {
        if (value.size() < 3 || value[1] != '=') throw Failure{"--drive wants X=DIR"};
        settings.emplace_back(std::string("drive.") + value[0], value.substr(2));
      } else if (key == "callers-drive") {
        settings.emplace_back("callers.drive", value);
      } else if (key == "port" || key == "vector" || key == "module-args" || key == "escape" || key == "command" ||
                 key == "break" || key == "emulation" || key == "connect-type" || key == "line" || key == "printer" ||
                 key == "charset") {
        settings.emplace_back(key, value);
      } else {
        throw Failure{"unknown option " + a};
      }
    }

    const std::filesystem::path path = core::LocateInstallRecord(file);
    InstallBlock block;  // a new record: the built-in console
    block.line = "modem";
    if (std::filesystem::exists(path)) block = core::ReadInstallRecord(path);
    if (show) {
      std::cout << core::FormatInstallRecord(block);
      return 0;
    }
    // The port comes first so that an explicit vector wins over its default.
    std::stable_partition(settings.begin(), settings.end(), [](const auto& s) { return s.first == "port"; });
    for (const auto& [key, value] : settings) Apply(block, key, value);
    if (settings.empty()) {
      if (!::isatty(STDIN_FILENO)) throw Failure{"no options given and standard input is not a terminal"};
      Ask(block);
    }
    if (block.portBase == 0) throw Failure{"no port: give --port COM1 (COM1-COM4, or a UART address such as 0x3F8)"};
    core::WriteInstallRecord(path, block);
    std::cout << "Installation record written to " << path.string() << "\n";
    return 0;
  } catch (const Failure& f) {
    std::cerr << "zarn-install: " << f.message << kHint << "\n";
  } catch (const InstallRecordError& e) {
    std::cerr << "zarn-install: " << e.message << kHint << "\n";
  }
  return 2;
}
