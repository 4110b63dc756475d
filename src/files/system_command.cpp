// The system command line: the split into word and arguments, the command
// table, and one function per command.
#include "files/system_command.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "files/own_files.h"
#include "formats/formats.h"

namespace files {
namespace {

using platform::dos::DosError;
using platform::dos::FindData;

constexpr std::size_t kWordWidth = 6;
constexpr std::size_t kFirstArgumentWidth = 60;
constexpr std::size_t kSecondArgumentWidth = 20;

constexpr std::string_view kNoSuchFiles = "No such file(s)\r\n";
constexpr std::string_view kFilenameConflict = "Filename conflict\r\n";
constexpr std::string_view kLocation = "Current drive/directory = ";
constexpr std::string_view kAllFiles = "*.*";
constexpr std::uint8_t kFindEverything = 0xFF;
constexpr std::uint8_t kSkipInDir = platform::dos::kAttrHidden | platform::dos::kAttrSystem | platform::dos::kAttrVolume;
constexpr std::uint8_t kSkipInWideAndSize = kSkipInDir | platform::dos::kAttrDirectory;

constexpr std::string_view kHelpText =
    "Available commands:\r\n\r\n\tCHDIR pn\tchange working directory\r\n\tDIR pn\t\tlist files in directory\r\n"
    "\tDIRW pn\t\tlist files in directory, wide\r\n\tDRIVE d:\tlogin new drive\r\n"
    "\tERASE pn\terase file(s) [alias: ERA,DEL]\r\n\tHELP \t\tprint available commands\r\n"
    "\tLIST pn\t\tlist file to printer\r\n\tMKDIR pn\tmake new directory\r\n"
    "\tRENAME old new\trename file [alias: REN]\r\n\tRMDIR pn\tremove directory\r\n"
    "\tSIZE pn   \tdisplay size of files(s)\r\n\tSPACE d:\tdisplay space remaining on disk\r\n"
    "\tTIME\t\tdisplay current date & time\r\n\tTYPE pn  \ttype file to console\r\n\r\n"
    "d: = drive name, pn = pathname\r\n";

// DIR: name, size (or the directory mark), date, 12-hour time.
constexpr std::string_view kDirLine = "nnnnnnnn.nnn nnnnnnnn  MM-DD-YY  HH:MMx\r\n";
constexpr std::string_view kDirMark = "<DIR>     ";
constexpr std::size_t kDirNameAt = 0;
constexpr std::size_t kNameWidth = 12;
constexpr std::size_t kDirSizeAt = 13;
constexpr std::size_t kSizeWidth = 8;
constexpr std::size_t kDirMonthAt = kDirLine.find("MM-");
constexpr std::size_t kDirDayAt = kDirLine.find("DD");
constexpr std::size_t kDirYearAt = kDirLine.find("YY");
constexpr std::size_t kDirHourAt = kDirLine.find("HH");
constexpr std::size_t kDirMinuteAt = kDirLine.find(":MM") + 1;
constexpr std::size_t kDirHalfDayAt = kDirLine.find('x');
constexpr std::size_t kWideColumns = 15;
constexpr unsigned kNamesPerWideLine = 5;

constexpr std::string_view kSizeHeading = "Filename         Size    300 Baud   1200 Baud\r\n\r\n";
constexpr std::string_view kSizeLine = "nnnnnnnn.nnn   nnnnnK   nnnm nnns   nnnm nnns\r\n";
constexpr std::string_view kSizeRule = "               ------   ---- ----   ---- ----\r\n";
constexpr std::string_view kSizeTotalLabel = "Total Size     ";
constexpr std::size_t kSizeKAt = 15;
constexpr std::size_t kSizeMinutes300At = 24;
constexpr std::size_t kSizeSeconds300At = 29;
constexpr std::size_t kSizeMinutes1200At = 36;
constexpr std::size_t kSizeSeconds1200At = 41;
constexpr std::size_t kKWidth = 5;
constexpr std::size_t kTimeWidth = 3;
// Transfer seconds per kilobyte, in tenths: 37.5 at 300 baud, 9.4 at 1200.
constexpr std::uint64_t kTenthsPerK300 = 375;
constexpr std::uint64_t kTenthsPerK1200 = 94;

constexpr std::string_view kSpaceText = "nnnnnnnn bytes available on disk\r\nnnnnnnnn bytes total disk space\r\n";
constexpr std::size_t kSpaceFreeAt = 0;
constexpr std::size_t kSpaceTotalAt = kSpaceText.find("\r\n") + 2;
constexpr std::uint16_t kInvalidDrive = 0xFFFF;

constexpr std::string_view kTimeText = "Date = MM/DD/YY    Time = HH:MM:SS\r\n";
constexpr std::size_t kTimeMonthAt = kTimeText.find("MM/");
constexpr std::size_t kTimeDayAt = kTimeText.find("DD");
constexpr std::size_t kTimeYearAt = kTimeText.find("YY");
constexpr std::size_t kTimeHourAt = kTimeText.find("HH");
constexpr std::size_t kTimeMinuteAt = kTimeText.find(":MM") + 1;
constexpr std::size_t kTimeSecondAt = kTimeText.find("SS");

constexpr std::size_t kFileBlock = 512;

enum class Command { ChangeDirectory, Directory, DirectoryWide, Erase, Drive, Help, List, MakeDirectory,
                     Rename, RemoveDirectory, Size, Space, Time, Type };

struct CommandKey {
  std::string_view key;  // six characters, blank-padded
  Command command;
};
constexpr std::array<CommandKey, 18> kCommands{{
    {"CD    ", Command::ChangeDirectory}, {"CHDIR ", Command::ChangeDirectory}, {"DIR   ", Command::Directory},
    {"DIRW  ", Command::DirectoryWide},   {"DEL   ", Command::Erase},           {"DRIVE ", Command::Drive},
    {"ERA   ", Command::Erase},           {"ERASE ", Command::Erase},           {"HELP  ", Command::Help},
    {"LIST  ", Command::List},            {"MKDIR ", Command::MakeDirectory},   {"REN   ", Command::Rename},
    {"RENAME", Command::Rename},          {"RMDIR ", Command::RemoveDirectory}, {"SIZE  ", Command::Size},
    {"SPACE ", Command::Space},           {"TIME  ", Command::Time},            {"TYPE  ", Command::Type},
}};

struct Parts {
  std::string word;  // blank-padded to six when it fits
  std::string first;
  std::string second;
  bool firstQuoted = false;
  bool secondQuoted = false;
};

char Upper(char c) { return static_cast<char>(core::ToUpper(static_cast<std::uint8_t>(c))); }

// A host name is longer than an argument's usual field.
constexpr std::size_t kQuotedArgumentWidth = 255;

// A double-quoted argument from `p` (at the quote), as typed: case, blanks
// and all; `p` ends past the closing quote.
std::string Quoted(std::string_view line, std::size_t& p) {
  std::string out;
  ++p;
  while (p < line.size() && line[p] != '"' && out.size() < kQuotedArgumentWidth) out.push_back(line[p++]);
  if (p < line.size() && line[p] == '"') ++p;
  return out;
}

// The word ends at a blank, of which exactly one is consumed; the first
// argument at a blank or '=', or after 60 characters; the second takes the
// rest, blanks included, up to 20 characters. An argument in double quotes
// is taken as typed, up to its closing quote.
Parts Split(std::string_view line) {
  line = line.substr(0, line.find_first_of(std::string_view("\0\r", 2)));
  Parts parts;
  std::size_t p = 0;
  while (p < line.size() && line[p] != ' ') parts.word.push_back(Upper(line[p++]));
  if (p < line.size()) ++p;
  if (p < line.size() && line[p] == '"') {
    parts.first = Quoted(line, p);
    parts.firstQuoted = true;
    if (p < line.size() && (line[p] == ' ' || line[p] == '=')) ++p;
  } else {
    while (p < line.size() && parts.first.size() < kFirstArgumentWidth) {
      const char c = line[p++];
      if (c == ' ' || c == '=') break;
      parts.first.push_back(Upper(c));
    }
  }
  if (p < line.size() && line[p] == '"') {
    parts.second = Quoted(line, p);
    parts.secondQuoted = true;
  } else {
    while (p < line.size() && parts.second.size() < kSecondArgumentWidth) parts.second.push_back(Upper(line[p++]));
  }
  if (parts.word.size() < kWordWidth) parts.word.resize(kWordWidth, ' ');
  return parts;
}

void PrintRaw(core::App& app, std::string_view text) {
  for (const char c : text) core::PutChar(app, static_cast<std::uint8_t>(c));
}

void SystemCommandError(core::App& app) {
  core::PrintText(app, core::kSystemCommandError);
  core::PrintText(app, core::kCrLf);
}

FindData Found(const core::App& app) {
  FindData data;
  std::memcpy(&data, app.defaultTransferArea.data(), sizeof data);
  return data;
}

std::string_view FoundName(const FindData& data) {
  return {data.name.data(), strnlen(data.name.data(), data.name.size())};
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

// The host name of the entry just found, when it is more than its 8.3 name
// says (the entry has an alias); else empty, so an 8.3 listing is as it was.
std::string FoundLongName(core::App& app, const FindData& data) {
  std::string name = app.dos.FindLongName();
  if (name.empty() || SameIgnoringCase(name, FoundName(data))) return {};
  return name;
}

// The searches of this command line use the default transfer area.
DosError FindFirst(core::App& app, std::string_view pattern) {
  app.dos.SetTransferAddress(app.defaultTransferArea);
  return app.dos.FindFirst(pattern, kFindEverything);
}

// DIR and DIRW complete a drive or a directory to all its files; SIZE only a drive.
std::string Pattern(const std::string& argument, bool directoryToo) {
  if (argument.empty()) return std::string(kAllFiles);
  const char last = argument.back();
  if (last == ':' || (directoryToo && last == '\\')) return argument + std::string(kAllFiles);
  return argument;
}

void ShowLocation(core::App& app) {
  core::PrintText(app, kLocation);
  core::PutChar(app, static_cast<std::uint8_t>('A' + CurrentDrive(app)));
  core::PutChar(app, ':');
  const std::optional<std::string> path = app.dos.GetCurrentDirectory(0);
  if (path && !path->empty()) {
    core::PutChar(app, '\\');
    PrintRaw(app, *path);
  }
  core::NewLine(app);
}

void ChangeDirectory(core::App& app, const Parts& parts) {
  if (app.dos.ChangeDirectory(parts.first) != DosError::None) SystemCommandError(app);
  ShowLocation(app);
}

void SelectDrive(core::App& app, const Parts& parts) {
  // No check: DOS keeps the current drive for a letter it does not know.
  if (!parts.first.empty()) app.dos.SelectDrive(static_cast<std::uint8_t>(parts.first[0] - 'A'));
  ShowLocation(app);
}

std::string DirLine(const FindData& data) {
  std::string line(kDirLine);
  const unsigned time = data.time.Get();
  const unsigned date = data.date.Get();
  unsigned hour = time >> 11;
  const bool afternoon = hour >= 12;
  if (hour == 0) hour = 12;
  if (hour > 12) hour -= 12;
  line[kDirHalfDayAt] = afternoon ? 'p' : 'a';
  formats::FillTwoDigits(line, kDirMinuteAt, time >> 5 & 0x3F, false);
  formats::FillTwoDigits(line, kDirHourAt, hour, true);
  formats::FillTwoDigits(line, kDirYearAt, (80 + (date >> 9)) % 100, false);
  formats::FillTwoDigits(line, kDirDayAt, date & 0x1F, false);
  formats::FillTwoDigits(line, kDirMonthAt, date >> 5 & 0x0F, true);
  if ((data.attribute & platform::dos::kAttrDirectory) != 0) {
    line.replace(kDirSizeAt, kDirMark.size(), kDirMark);
  } else {
    formats::FillNumber(line, kDirSizeAt, kSizeWidth, data.size.Get());
  }
  formats::FillTemplate(line, kDirNameAt, FoundName(data), kNameWidth);
  return line;
}

void Directory(core::App& app, const Parts& parts) {
  DosError result = FindFirst(app, Pattern(parts.first, true));
  if (result != DosError::None) {
    core::PrintText(app, kNoSuchFiles);
    return;
  }
  for (; result == DosError::None; result = app.dos.FindNext()) {
    const FindData data = Found(app);
    if ((data.attribute & kSkipInDir) != 0) continue;
    std::string line = DirLine(data);
    // A long name follows the columns of its alias.
    if (const std::string longName = FoundLongName(app, data); !longName.empty()) {
      line.insert(line.size() - core::kCrLf.size(), "  " + longName);
    }
    core::PrintZText(app, line);
  }
  core::NewLine(app);
}

void DirectoryWide(core::App& app, const Parts& parts) {
  DosError result = FindFirst(app, Pattern(parts.first, true));
  if (result != DosError::None) {
    core::PrintText(app, kNoSuchFiles);
    return;
  }
  unsigned shown = 0;
  for (; result == DosError::None; result = app.dos.FindNext()) {
    const FindData data = Found(app);
    if ((data.attribute & kSkipInWideAndSize) != 0) continue;
    // A long name takes as many columns as it needs, whole columns each.
    const std::string longName = FoundLongName(app, data);
    std::string field = longName.empty() ? std::string(FoundName(data)) : longName + " ";
    const std::size_t columns = std::max<std::size_t>(1, (field.size() + kWideColumns - 1) / kWideColumns);
    if (shown % kNamesPerWideLine + columns > kNamesPerWideLine && shown % kNamesPerWideLine != 0) {
      core::NewLine(app);
      shown += kNamesPerWideLine - shown % kNamesPerWideLine;
    }
    field.resize(columns * kWideColumns, ' ');
    PrintRaw(app, field);
    shown += static_cast<unsigned>(columns);
    if (shown % kNamesPerWideLine != 0 && columns >= kNamesPerWideLine) shown += kNamesPerWideLine - shown % kNamesPerWideLine;
    if (shown % kNamesPerWideLine == 0) core::NewLine(app);
  }
  core::NewLine(app);
}

// A caller's command: it may not touch the files ZARN loads.
bool ByCaller(const core::App& app) { return app.state.callersCommand || app.state.remoteMode; }

void Erase(core::App& app, const Parts& parts) {
  DosError result = FindFirst(app, parts.first);
  if (result != DosError::None) {
    core::PrintText(app, kNoSuchFiles);
    return;
  }
  // Found names are bare; the path in front comes from the pattern.
  const std::size_t cut = parts.first.find_last_of("\\:");
  const std::string prefix = cut == std::string::npos ? std::string() : parts.first.substr(0, cut + 1);
  std::vector<std::string> names;  // all found first: a check may search the drive too
  for (; result == DosError::None; result = app.dos.FindNext()) names.emplace_back(FoundName(Found(app)));
  for (const std::string& name : names) {
    const std::string path = prefix + name;
    if (ByCaller(app) && IsOwnFile(app, path)) {
      SayProtected(app, name);
      continue;
    }
    (void)app.dos.DeletePath(path);  // failures are ignored
  }
}

// TYPE and LIST: the text up to a Ctrl-Z, all 8 bits of it (a file of PC
// glyphs or UTF-8 is shown right). Host files end their lines with
// LF alone, so an LF that does not follow a CR goes out as CR LF.
template <typename Out>
bool CopyText(core::App& app, const std::string& path, Out out) {
  const std::optional<std::uint16_t> handle = app.dos.OpenHandle(path);
  if (!handle) {
    core::PrintText(app, kNoSuchFiles);
    return false;
  }
  std::array<std::uint8_t, kFileBlock> block{};
  std::uint8_t previous = 0;
  bool done = false;
  while (!done) {
    const std::size_t n = app.dos.ReadHandle(*handle, block).value_or(0);
    if (n == 0) break;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t c = block[i];  // 8-bit text (PC glyphs, UTF-8) is shown as it is
      if (c == core::kCtrlZ) {
        done = true;
        break;
      }
      if (c == core::kLineFeed && previous != core::kCarriageReturn) out(core::kCarriageReturn);
      out(c);
      previous = c;
    }
  }
  (void)app.dos.CloseHandle(*handle);
  return true;
}

void Type(core::App& app, const Parts& parts) {
  if (CopyText(app, parts.first, [&](std::uint8_t c) { core::PutChar(app, c); })) core::NewLine(app);
}

void List(core::App& app, const Parts& parts) {
  if (CopyText(app, parts.first, [&](std::uint8_t c) { PrinterOut(app, c); })) PrinterCrLf(app);
}

// Whether a rename would take a file ZARN loads away, or give one's name to
// another file, for any file the old name matches ('?' in the new name keeps
// the old name's character); the first such name is said.
bool RenameTouchesOwnFile(core::App& app, const FileRecord& oldName, const FileRecord& newName) {
  platform::dos::ExtendedFcb pattern{};
  pattern.fcb.drive = oldName.drive();
  pattern.fcb.name = oldName.fcb.fcb.name;
  pattern.fcb.extension = oldName.fcb.fcb.extension;
  std::vector<FileRecord> pairs;  // old, new, old, new...
  for (std::uint8_t found = app.dos.SearchFirst(pattern); found == 0; found = app.dos.SearchNext(pattern)) {
    FileRecord from;
    std::memcpy(&from.fcb.fcb, app.defaultTransferArea.data(), 12);  // the drive byte and the 8.3 name
    FileRecord to = from;  // a rename stays in the old name's directory
    for (std::size_t k = 0; k < 8; ++k) {
      if (newName.fcb.fcb.name[k] != '?') to.fcb.fcb.name[k] = newName.fcb.fcb.name[k];
    }
    for (std::size_t k = 0; k < 3; ++k) {
      if (newName.fcb.fcb.extension[k] != '?') to.fcb.fcb.extension[k] = newName.fcb.fcb.extension[k];
    }
    pairs.push_back(from);
    pairs.push_back(to);
  }
  for (const FileRecord& record : pairs) {
    if (!IsOwnFile(app, record)) continue;
    FileRecord shown = record;
    shown.drive() = 0;  // as ERA says it: the bare name
    SayProtected(app, RecordPath(shown));
    return true;
  }
  return false;
}

// REN to or from a host name that is no 8.3 name: one file, never over another.
void RenameLong(core::App& app, FileRecord& oldName, FileRecord& newName) {
  if (!FileResolveLongName(app, oldName) || IsLongPattern(oldName) || IsLongPattern(newName)) {
    core::PrintText(app, kNoSuchFiles);
    return;
  }
  const std::string target = newName.longName.empty() ? RecordPath(newName) : newName.longName;
  if (app.dos.ShortNameFor(oldName.drive(), target) && app.dos.SearchFirstNamed(newName.fcb, target) == 0) {
    core::PrintText(app, kFilenameConflict);
    return;
  }
  FileRecord renamed = newName;
  renamed.longName = target;
  renamed.drive() = 0;
  if (ByCaller(app) && (IsOwnFile(app, oldName) || IsOwnFile(app, renamed))) {
    SayProtected(app, IsOwnFile(app, oldName) ? RecordPath(oldName) : target);
    return;
  }
  if (app.dos.RenameNamed(oldName.fcb, target) != 0) core::PrintText(app, kNoSuchFiles);
}

// An argument as the name parser takes it: quoted again when it was.
std::string NameArgument(const std::string& argument, bool quoted) {
  return quoted ? "\"" + argument + "\"" : argument;
}

void Rename(core::App& app, const Parts& parts) {
  FileRecord oldName;
  FileRecord newName;
  (void)FileParseName(NameArgument(parts.first, parts.firstQuoted), 0, oldName);  // parse failures are ignored here
  (void)FileParseName(NameArgument(parts.second, parts.secondQuoted), 0, newName);
  app.dos.SetTransferAddress(app.defaultTransferArea);
  if (!oldName.longName.empty() || !newName.longName.empty()) return RenameLong(app, oldName, newName);
  platform::dos::ExtendedFcb target{};
  target.fcb.drive = newName.drive();
  target.fcb.name = newName.fcb.fcb.name;
  target.fcb.extension = newName.fcb.fcb.extension;
  if (app.dos.SearchFirst(target) == 0) {
    core::PrintText(app, kFilenameConflict);
    return;
  }
  if (ByCaller(app) && RenameTouchesOwnFile(app, oldName, newName)) return;
  // The rename FCB: the old name in the FCB proper, the new one 16 bytes on.
  std::array<std::uint8_t, sizeof(platform::dos::Fcb)> fcb{};
  fcb[0] = oldName.drive();
  std::memcpy(&fcb[1], oldName.fcb.fcb.name.data(), 8);
  std::memcpy(&fcb[9], oldName.fcb.fcb.extension.data(), 3);
  fcb[platform::dos::kRenameNewNameOffset - 1] = newName.drive();
  std::memcpy(&fcb[platform::dos::kRenameNewNameOffset], newName.fcb.fcb.name.data(), 8);
  std::memcpy(&fcb[platform::dos::kRenameNewNameOffset + 8], newName.fcb.fcb.extension.data(), 3);
  if (app.dos.RenameFile(fcb) != 0) core::PrintText(app, kNoSuchFiles);
}

struct TransferTimes {
  std::uint64_t seconds300;
  std::uint64_t seconds1200;
};

std::string SizeLine(std::string_view nameField, std::uint64_t kilobytes, TransferTimes times) {
  std::string line(kSizeLine);
  formats::FillNumber(line, kSizeSeconds1200At, kTimeWidth, times.seconds1200 % 60);
  formats::FillNumber(line, kSizeMinutes1200At, kTimeWidth, times.seconds1200 / 60);
  formats::FillNumber(line, kSizeSeconds300At, kTimeWidth, times.seconds300 % 60);
  formats::FillNumber(line, kSizeMinutes300At, kTimeWidth, times.seconds300 / 60);
  formats::FillNumber(line, kSizeKAt, kKWidth, kilobytes);
  line.replace(0, kSizeKAt, nameField);
  return line;
}

void Size(core::App& app, const Parts& parts) {
  core::PrintText(app, kSizeHeading);
  std::uint64_t totalBytes = 0;
  TransferTimes total{0, 0};
  bool listed = false;
  DosError result = FindFirst(app, Pattern(parts.first, false));
  if (result != DosError::None) core::PrintText(app, kNoSuchFiles);
  for (; result == DosError::None; result = app.dos.FindNext()) {
    const FindData data = Found(app);
    if ((data.attribute & kSkipInWideAndSize) != 0) continue;
    const std::uint64_t kilobytes = KBytesRoundUp(data.size.Get());
    const TransferTimes times{kTenthsPerK300 * kilobytes / 10, kTenthsPerK1200 * kilobytes / 10};
    std::string name(FoundName(data));
    name.resize(kSizeKAt, ' ');
    std::string line = SizeLine(name, kilobytes, times);
    if (const std::string longName = FoundLongName(app, data); !longName.empty()) {
      line.insert(line.size() - core::kCrLf.size(), "  " + longName);
    }
    core::PrintText(app, line);
    totalBytes += data.size.Get();
    total.seconds300 += times.seconds300;
    total.seconds1200 += times.seconds1200;
    listed = true;
  }
  if (!listed) return;
  core::PrintText(app, kSizeRule);
  // The total's K comes from the total bytes, not from the sum of the K values.
  const std::uint64_t totalKilobytes = totalBytes / 1024 + (totalBytes % 1024 != 0 ? 1 : 0);
  core::PrintText(app, SizeLine(kSizeTotalLabel, totalKilobytes, total));
}

void Space(core::App& app, const Parts& parts) {
  const std::uint8_t drive = parts.first.empty() ? 0 : static_cast<std::uint8_t>(parts.first[0] - 'A' + 1);
  const platform::dos::DiskFree space = app.dos.GetFreeSpace(drive);
  if (space.sectorsPerCluster == kInvalidDrive) {
    SystemCommandError(app);  // a drive DOS does not know has no space to show
    return;
  }
  const std::uint64_t clusterBytes = static_cast<std::uint64_t>(space.sectorsPerCluster) * space.bytesPerSector;
  std::string text(kSpaceText);
  formats::FillNumber(text, kSpaceTotalAt, kSizeWidth, clusterBytes * space.totalClusters);
  formats::FillNumber(text, kSpaceFreeAt, kSizeWidth, clusterBytes * space.freeClusters);
  core::PrintText(app, text);
}

void Time(core::App& app) {
  const platform::dos::Date date = app.dos.GetDate();
  const platform::dos::Time time = app.dos.GetTime();
  std::string text(kTimeText);
  formats::FillTwoDigits(text, kTimeMonthAt, date.month, false);
  formats::FillTwoDigits(text, kTimeDayAt, date.day, false);
  formats::FillTwoDigits(text, kTimeYearAt, date.year % 100, false);
  formats::FillTwoDigits(text, kTimeHourAt, time.hour, false);
  formats::FillTwoDigits(text, kTimeMinuteAt, time.minute, false);
  formats::FillTwoDigits(text, kTimeSecondAt, time.second, false);
  core::PrintText(app, text);
}

}  // namespace

void RunSystemCommand(core::App& app, std::string_view line) {
  const Parts parts = Split(line);
  const CommandKey* found = nullptr;
  for (const CommandKey& key : kCommands) {
    if (key.key == parts.word) {
      found = &key;
      break;
    }
  }
  if (found == nullptr) {
    SystemCommandError(app);
    return;
  }
  switch (found->command) {
    case Command::ChangeDirectory: return ChangeDirectory(app, parts);
    case Command::Directory: return Directory(app, parts);
    case Command::DirectoryWide: return DirectoryWide(app, parts);
    case Command::Erase: return Erase(app, parts);
    case Command::Drive: return SelectDrive(app, parts);
    case Command::Help: return core::PrintText(app, kHelpText);
    case Command::List: return List(app, parts);
    case Command::MakeDirectory:
      if (app.dos.MakeDirectory(parts.first) != DosError::None) SystemCommandError(app);
      return;
    case Command::Rename: return Rename(app, parts);
    case Command::RemoveDirectory:
      if (app.dos.RemoveDirectory(parts.first) != DosError::None) SystemCommandError(app);
      return;
    case Command::Size: return Size(app, parts);
    case Command::Space: return Space(app, parts);
    case Command::Time: return Time(app);
    case Command::Type: return Type(app, parts);
  }
}

}  // namespace files
