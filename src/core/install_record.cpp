#include "core/install_record.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "formats/formats.h"

namespace core {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Files through stdio: the C++ streams would set up their locale for the
// whole run, a few hundred KB of memory, for one small file.
struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  const File file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) text.append(chunk, n);
  if (std::ferror(file.get())) return std::nullopt;
  return text;
}

// "0x3F8" is the C form users type; "3F8H" the record's own.
std::optional<std::uint16_t> ParseHexOrNumber(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return formats::ParseNumber(std::string(text.substr(2)) + "H");
  }
  return formats::ParseNumber(text);
}

std::string Hex(unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (int i = digits - 1; i >= 0; --i) out.push_back(kDigits[(value >> (4 * i)) & 0xF]);
  return out;
}

std::optional<std::uint8_t> ParseByte(std::string_view text) {
  const std::optional<std::uint16_t> v = ParseHexOrNumber(text);
  if (!v || *v > 0xFF) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

}  // namespace

std::optional<std::uint8_t> ParseCharValue(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::uint8_t{0};
  if (text[0] == '^' && text.size() == 2) return static_cast<std::uint8_t>(text[1] & 0x1F);
  if (text[0] >= '0' && text[0] <= '9') return ParseByte(text);
  if (text.size() == 1) return static_cast<std::uint8_t>(text[0]);
  return std::nullopt;
}

std::string FormatCharValue(std::uint8_t c) {
  if (c < 0x20) return std::string("^") + static_cast<char>(c + 0x40);
  if (c >= 0x7F || c == ' ' || c == '#' || (c >= '0' && c <= '9')) return std::to_string(c);
  return std::string(1, static_cast<char>(c));
}

std::optional<CharsetChoice> ParseCharsetName(std::string_view text) {
  const std::string upper = Upper(Trim(text));
  if (upper == "CP437") return CharsetChoice::Cp437;
  if (upper == "UTF8" || upper == "UTF-8") return CharsetChoice::Utf8;
  if (upper == "RAW") return CharsetChoice::Raw;
  if (upper == "AUTO") return CharsetChoice::Auto;
  return std::nullopt;
}

std::string_view CharsetName(CharsetChoice choice) {
  switch (choice) {
    case CharsetChoice::Cp437: return "cp437";
    case CharsetChoice::Utf8: return "utf8";
    case CharsetChoice::Raw: return "raw";
    case CharsetChoice::Auto: break;
  }
  return "auto";
}

std::optional<std::uint16_t> ParsePortBase(std::string_view text) {
  const std::string upper = Upper(Trim(text));
  if (upper == "COM1") return 0x3F8;
  if (upper == "COM2") return 0x2F8;
  if (upper == "COM3") return 0x3E8;
  if (upper == "COM4") return 0x2E8;
  // A UART's registers are 8 ports at an address of the PC's I/O range; 0 is
  // the record of a copy not yet installed.
  const std::optional<std::uint16_t> port = ParseHexOrNumber(upper);
  if (!port || (*port != 0 && (*port % 8 != 0 || *port < 0x100 || *port > 0x3F8))) return std::nullopt;
  return port;
}

std::uint16_t DefaultVectorSlot(std::uint16_t portBase) {
  return (portBase == 0x3F8 || portBase == 0x3E8) ? 0x30 : 0x2C;
}

InstallBlock ParseInstallRecord(std::string_view text, std::string_view fileName) {
  InstallBlock block;
  bool vectorGiven = false;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++lineNumber;
    const std::string_view line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;

    auto fail = [&](std::string_view what) -> InstallRecordError {
      return {std::string(fileName) + ":" + std::to_string(lineNumber) + ": " + std::string(what) + ": " +
              std::string(line)};
    };
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) throw fail("expected key = value");
    const std::string key = Upper(Trim(line.substr(0, eq)));
    const std::string_view value = Trim(line.substr(eq + 1));

    if (key == "PORT") {
      const auto port = ParsePortBase(value);
      if (!port) throw fail("bad port (COM1-COM4, or a UART address: a multiple of 8 from 0x100 to 0x3F8)");
      block.portBase = *port;
    } else if (key == "VECTOR") {
      const auto slot = ParseHexOrNumber(value);
      if (!slot || *slot > 0x3FC || *slot % 4 != 0) throw fail("bad vector slot (a multiple of 4 below 400h)");
      block.irqVectorSlot = *slot;
      vectorGiven = true;
    } else if (key == "MODULE-ARGS") {
      std::uint8_t args[4];
      std::string_view rest = value;
      for (int i = 0; i < 4; ++i) {
        const std::size_t comma = rest.find(',');
        const auto arg = ParseByte(Trim(rest.substr(0, comma)));
        if (!arg || (i < 3 && comma == std::string_view::npos)) throw fail("module-args needs four bytes A,B,C,D");
        args[i] = *arg;
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      }
      if (!Trim(rest).empty()) throw fail("module-args needs four bytes A,B,C,D");
      block.moduleArg1 = args[0];
      block.moduleArg2 = args[1];
      block.moduleArg3 = args[2];
      block.moduleArg4 = args[3];
    } else if (key == "ESCAPE" || key == "COMMAND" || key == "BREAK") {
      const auto c = ParseCharValue(value);
      if (!c) throw fail("bad character (^K, 27, 1BH or a letter)");
      (key == "ESCAPE" ? block.defaultEscapeTrigger : key == "COMMAND" ? block.defaultCommandTrigger
                                                                        : block.defaultBreakTrigger) = *c;
    } else if (key == "EMULATION") {
      if (value.size() > 8) throw fail("emulation name longer than 8 characters");
      block.defaultEmulationName.fill(' ');
      const std::string upper = Upper(value);
      for (std::size_t i = 0; i < upper.size(); ++i) block.defaultEmulationName[i] = upper[i];
    } else if (key == "CONNECT-TYPE") {
      const auto n = ParseByte(value);
      if (!n) throw fail("bad connect type");
      block.installConnectType = *n;
    } else if (key == "LINE") {
      if (value.empty()) throw fail("empty line");
      block.line = std::string(value);
    } else if (key.rfind("DRIVE.", 0) == 0 && key.size() == 7 && key[6] >= 'B' && key[6] <= 'Z') {
      if (value.empty()) throw fail("empty drive directory");
      block.drives.push_back({key[6], std::string(value)});
    } else if (key == "DRIVE.A") {
      throw fail("drive A: is the working directory and cannot be mapped");
    } else if (key == "CALLERS.DRIVE") {
      // "B" or "B:": a drive the record or --drive maps (start-up checks it).
      const std::string letter = Upper(value);
      if ((letter.size() != 1 && (letter.size() != 2 || letter[1] != ':')) || letter[0] < 'A' || letter[0] > 'Z') {
        throw fail("bad callers' drive (a letter, A to Z)");
      }
      block.callersDrive = letter[0];
    } else if (key == "PRINTER") {
      block.printer = std::string(value);
    } else if (key == "CHARSET") {
      const auto charset = ParseCharsetName(value);
      if (!charset) throw fail("bad charset (cp437, utf8, raw or auto)");
      block.charset = *charset;
    } else {
      throw fail("unknown key");
    }
  }
  if (!vectorGiven && block.portBase != 0) block.irqVectorSlot = DefaultVectorSlot(block.portBase);
  return block;
}

std::string FormatInstallRecord(const InstallBlock& b) {
  std::string out;
  out += "# ZARN installation record, written by zarn-install.\n";
  out += "port = " + Hex(b.portBase, 3) + "\n";
  out += "vector = " + Hex(b.irqVectorSlot, 2) + "\n";
  out += "module-args = " + Hex(b.moduleArg1, 2) + "," + Hex(b.moduleArg2, 2) + "," + Hex(b.moduleArg3, 2) + "," +
         Hex(b.moduleArg4, 2) + "\n";
  out += "escape = " + FormatCharValue(b.defaultEscapeTrigger) + "\n";
  out += "command = " + FormatCharValue(b.defaultCommandTrigger) + "\n";
  out += "break = " + FormatCharValue(b.defaultBreakTrigger) + "\n";
  std::string name(b.defaultEmulationName.data(), b.defaultEmulationName.size());
  while (!name.empty() && name.back() == ' ') name.pop_back();
  out += "emulation = " + name + "\n";
  out += "connect-type = " + std::to_string(b.installConnectType) + "\n";
  if (!b.line.empty()) out += "line = " + b.line + "\n";
  for (const DriveMapping& d : b.drives) out += "drive." + std::string(1, d.letter) + " = " + d.directory + "\n";
  if (b.callersDrive != 0) out += "callers.drive = " + std::string(1, b.callersDrive) + "\n";
  if (!b.printer.empty()) out += "printer = " + b.printer + "\n";
  if (b.charset != CharsetChoice::Auto) out += "charset = " + std::string(CharsetName(b.charset)) + "\n";
  return out;
}

InstallBlock ReadInstallRecord(const std::filesystem::path& file) {
  const std::optional<std::string> text = ReadWholeFile(file);
  if (!text) throw InstallRecordError{"cannot read the installation record " + file.string()};
  return ParseInstallRecord(*text, file.string());
}

void WriteInstallRecord(const std::filesystem::path& file, const InstallBlock& block) {
  const std::string text = FormatInstallRecord(block);
  std::error_code error;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
  const std::filesystem::path temporary = file.string() + ".new";
  {
    File out(std::fopen(temporary.c_str(), "wb"));
    const bool written =
        out && std::fwrite(text.data(), 1, text.size(), out.get()) == text.size() && std::fclose(out.release()) == 0;
    if (!written) throw InstallRecordError{"cannot write " + temporary.string()};
  }
  std::filesystem::rename(temporary, file, error);
  if (error) throw InstallRecordError{"cannot write " + file.string() + ": " + error.message()};
}

std::filesystem::path LocateInstallRecord(std::optional<std::string> explicitFile) {
  if (explicitFile && !explicitFile->empty()) return *explicitFile;
  if (const char* env = std::getenv("ZARN_INSTALL"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "zarn" / "install";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".config" / "zarn" / "install";
}

}  // namespace core
