// The file layer: names into FCBs, byte-at-a-time reading and writing over
// whole 128-byte records, the character devices, the fatal disk errors.
#include "files/file_layer.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "core/console.h"
#include "core/modes.h"
#include "core/texts.h"
#include "serial/serial.h"

namespace files {
namespace {

using platform::dos::ExtendedFcb;

constexpr std::size_t kNameLength = 8;
constexpr std::size_t kExtensionLength = 3;
constexpr std::uint8_t kDriveLetterBase = 0x40;  // 'A' - 0x40 = drive 1
constexpr std::uint8_t kCleanedCharacter = '!';
// Characters a name may not hold; each becomes '!'.
constexpr std::string_view kNameRejects = "*\"_+=[];:/\\|<>,.";
constexpr std::uint32_t kRecordsPerBlock = 128;  // an FCB block

// The device table: three letters and the device code.
struct DeviceName {
  std::string_view letters;
  std::uint8_t code;
};
constexpr std::array<DeviceName, 5> kDevices{{
    {"CON", kDeviceCon}, {"RDR", kDeviceRdr}, {"PUN", kDevicePun}, {"LST", kDeviceLst}, {"NUL", kDeviceNul}}};

// Reading CON: fills the buffer with one DOS line: limit, count, text, CR LF.
constexpr std::uint8_t kConsoleLineLimit = 120;  // the CR included
constexpr std::size_t kConsoleBufferNeeded = 123;
constexpr std::size_t kConsoleTextAt = 2;
constexpr std::uint8_t kConsolePrompt = '?';

constexpr std::uint8_t kReadAtEnd = 1;  // the end status bit of an end of file
constexpr std::uint8_t kSequentialWhole = 0;
constexpr std::uint8_t kSequentialPart = 3;
constexpr std::uint8_t kDosFailed = 0xFF;
constexpr std::uint8_t kTabStop = 8;
constexpr int kFatalExitStatus = 1;

std::span<char> NameField(FileRecord& record) {
  return {record.fcb.fcb.name.data(), kNameLength};
}
std::span<char> ExtensionField(FileRecord& record) {
  return {record.fcb.fcb.extension.data(), kExtensionLength};
}

std::uint8_t ByteAt(std::string_view text, std::size_t at) {
  return at < text.size() ? static_cast<std::uint8_t>(text[at]) : 0;
}

bool EndsText(std::uint8_t c) { return c == 0 || c == core::kCarriageReturn; }
bool EndsPart(std::uint8_t c) { return c == ' ' || c == '='; }

// Top bit off; the characters a name may not hold, and wildcards too when
// asked, become '!'.
void CleanName(FileRecord& record, bool wildcardsToo) {
  auto clean = [&](char& slot) {
    auto c = static_cast<std::uint8_t>(static_cast<std::uint8_t>(slot) & 0x7F);
    if (c < 0x20 || c == core::kDel || kNameRejects.find(static_cast<char>(c)) != std::string_view::npos ||
        (wildcardsToo && c == '?')) {
      c = kCleanedCharacter;
    }
    slot = static_cast<char>(c);
  };
  for (char& c : NameField(record)) clean(c);
  for (char& c : ExtensionField(record)) clean(c);
}

void DefaultTransferArea(core::App& app) { app.dos.SetTransferAddress(app.defaultTransferArea); }

// Only the job that was writing ends; the file keeps what was written.
// Where the program goes then is the loop of modes' choice.
void Fatal(core::App& app, FileRecord& record, std::string_view message) {
  // Refused when it never opened: nothing to close. A replacement that did
  // not get whole leaves the old file.
  if (record.replacing == Replacing::WhenWhole) {
    (void)app.dos.DiscardFile(record.fcb);
  } else {
    (void)app.dos.CloseFile(record.fcb);
  }
  record.replacing = Replacing::AtCreate;
  throw JobAborted{message, app.state.remoteMode};
}

// CON: read for a remote caller's command is the caller's keyboard: the
// line comes from the caller (its hang-up ends the command), with the '?'
// prompt and the echo on both screens.
void ReadCallersLine(core::App& app, std::span<std::uint8_t> buffer) {
  core::RemoteModeScope remote(app, app.state.remoteMode);
  remote.Set(true);
  core::PutChar(app, kConsolePrompt);
  core::InputLine line;
  line.maximum = static_cast<std::uint8_t>(kConsoleLineLimit - 1);
  const std::uint8_t typed = core::ReadLine(app, line);
  std::copy_n(line.text.begin(), typed, buffer.begin() + kConsoleTextAt);
  buffer[1] = typed;
}

// Fills the buffer from the file (or the console); false at the end.
bool FillBuffer(core::App& app, FileRecord& record) {
  if ((record.endStatus & kReadAtEnd) != 0) return false;
  const std::uint8_t drive = record.drive();
  if (drive == kDeviceCon) {
    std::span<std::uint8_t> buffer = record.buffer;
    assert(buffer.size() >= kConsoleBufferNeeded);
    if (buffer.size() < kConsoleBufferNeeded) return false;
    buffer[0] = kConsoleLineLimit;
    buffer[1] = 0;
    if (app.state.callersCommand) {
      ReadCallersLine(app, buffer);
    } else {
      app.dos.DisplayChar(kConsolePrompt);
      app.dos.BufferedInput(buffer);
      app.dos.DisplayChar(core::kLineFeed);
    }
    const std::size_t typed = buffer[1];
    buffer[kConsoleTextAt + typed] = core::kCarriageReturn;
    buffer[kConsoleTextAt + typed + 1] = core::kLineFeed;
    record.cursor = kConsoleTextAt;
    record.count = static_cast<std::uint16_t>(typed + 2);
    return true;
  }
  if (IsDevice(drive)) return false;
  record.cursor = 0;
  std::size_t bytes = 0;
  if (record.mode == FileMode::Binary) {
    // The whole buffer in one random block read at the sequential position.
    platform::dos::Fcb& fcb = record.fcb.fcb;
    fcb.randomRecord.Set(static_cast<std::uint32_t>(fcb.currentBlock.Get()) * kRecordsPerBlock + fcb.currentRecord);
    app.dos.SetTransferAddress(record.buffer.first(static_cast<std::size_t>(record.bufferRecords) * kRecordSize));
    std::uint16_t records = record.bufferRecords;
    const std::uint8_t result = app.dos.RandomBlockRead(record.fcb, records);
    DefaultTransferArea(app);
    // Fewer records than asked for: the file ends in this fill.
    if (result != kSequentialWhole || records < record.bufferRecords) record.endStatus = kReadAtEnd;
    record.count = static_cast<std::uint16_t>(records * kRecordSize);
    return records != 0;
  }
  for (std::size_t slot = 0; slot < record.bufferRecords; ++slot) {
    // The transfer address walks along the caller's buffer: no record is copied.
    app.dos.SetTransferAddress(record.buffer.subspan(slot * kRecordSize, kRecordSize));
    const std::uint8_t result = app.dos.SequentialRead(record.fcb);
    if (result != kSequentialWhole && result != kSequentialPart) {
      record.endStatus = result;
      break;
    }
    if (result == kSequentialPart && record.mode == FileMode::Text) {
      // Host text files seldom end in 1Ah: the zeros that pad their last
      // record are not text, so a text read ends at the file's real end.
      const std::uint32_t tail = record.fcb.fcb.fileSize.Get() % kRecordSize;
      bytes += tail == 0 ? kRecordSize : tail;
      break;
    }
    bytes += kRecordSize;
  }
  DefaultTransferArea(app);
  record.count = static_cast<std::uint16_t>(bytes);
  return bytes != 0;
}

void Flush(core::App& app, FileRecord& record) {
  const std::size_t records =
      record.mode == FileMode::Text ? record.count / kRecordSize : (record.count + kRecordSize - 1) / kRecordSize;
  if (records > 0) {
    // The whole buffer in one random block write at the sequential
    // position: one host write, not one for each record.
    platform::dos::Fcb& fcb = record.fcb.fcb;
    fcb.randomRecord.Set(static_cast<std::uint32_t>(fcb.currentBlock.Get()) * kRecordsPerBlock + fcb.currentRecord);
    app.dos.SetTransferAddress(record.buffer.first(records * kRecordSize));
    std::uint16_t written = static_cast<std::uint16_t>(records);
    if (app.dos.RandomBlockWrite(record.fcb, written) != 0) {
      DefaultTransferArea(app);
      Fatal(app, record, kDiskFull);
    }
  }
  DefaultTransferArea(app);
  record.count = 0;
  record.cursor = 0;
}

void Prepare(FileRecord& record, std::span<std::uint8_t> buffer, FileMode mode) {
  record.mode = mode;
  record.buffer = buffer;
  record.bufferRecords = static_cast<std::uint8_t>(std::min<std::size_t>(buffer.size() / kRecordSize, 255));
  record.endStatus = 0;
  record.count = 0;
  record.cursor = 0;
  record.fcb.fcb.currentRecord = 0;
  record.fcb.fcb.randomRecord.Set(0);
}

// A long name's rough 8.3 shape, for the FCB until the drive resolves it:
// what a blank-name check or a message sees meanwhile.
void RoughName(FileRecord& record) {
  std::fill(NameField(record).begin(), NameField(record).end(), ' ');
  std::fill(ExtensionField(record).begin(), ExtensionField(record).end(), ' ');
  const std::string_view name = record.longName;
  const std::size_t dot = name.rfind('.');
  const std::string_view base = name.substr(0, dot == 0 ? std::string_view::npos : dot);
  const std::string_view extension = dot == 0 || dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  auto fill = [](std::span<char> field, std::string_view part) {
    std::size_t n = 0;
    for (const char c : part) {
      if (n == field.size()) break;
      const auto u = static_cast<std::uint8_t>(c);
      if (u <= ' ' || u >= core::kDel || c == '.') continue;  // the letters an FCB can hold
      field[n++] = static_cast<char>(core::ToUpper(u));
    }
  };
  fill(NameField(record), base);
  fill(ExtensionField(record), extension);
  CleanName(record, false);
  if (record.fcb.fcb.name[0] == ' ') record.fcb.fcb.name[0] = kCleanedCharacter;
}

bool IsLongNameByte(std::uint8_t c) { return c >= 0x20 && c != core::kDel && c != '/' && c != '\\' && c != ':'; }

// A name in double quotes from `p` (at the quote): the record's long name.
ParseResult ParseQuotedName(std::string_view text, std::size_t p, FileRecord& record) {
  std::size_t end = p + 1;
  while (end < text.size() && text[end] != '"' && !EndsText(static_cast<std::uint8_t>(text[end]))) ++end;
  const std::string_view name = text.substr(p + 1, end - p - 1);
  const std::size_t next = end < text.size() && text[end] == '"' ? end + 1 : end;
  if (name.empty()) return {false, next};
  for (const char c : name) {
    if (!IsLongNameByte(static_cast<std::uint8_t>(c))) return {false, next};
  }
  record.longName = std::string(name);
  RoughName(record);
  return {true, next};
}

// The unquoted word from `p`, when it is a long name: no path, no drive.
std::optional<std::string> LongWord(std::string_view text, std::size_t p) {
  std::size_t end = p;
  while (end < text.size() && !EndsText(static_cast<std::uint8_t>(text[end])) && !EndsPart(static_cast<std::uint8_t>(text[end]))) {
    if (!IsLongNameByte(static_cast<std::uint8_t>(text[end]))) return std::nullopt;
    ++end;
  }
  if (end == p) return std::nullopt;
  return std::string(text.substr(p, end - p));
}

ParseResult ParseShortName(std::string_view text, std::size_t at, FileRecord& record);

}  // namespace

ParseResult FileParseName(std::string_view text, std::size_t at, FileRecord& record) {
  record.longName.clear();
  std::size_t p = at;
  while (ByteAt(text, p) == ' ') ++p;
  if (ByteAt(text, p) == '"') {
    record.fcb.fcb.drive = 0;
    std::fill(NameField(record).begin(), NameField(record).end(), ' ');
    std::fill(ExtensionField(record).begin(), ExtensionField(record).end(), ' ');
    return ParseQuotedName(text, p, record);
  }
  return ParseShortName(text, at, record);
}

std::optional<std::string> FileLongWord(std::string_view text, std::size_t at) {
  std::size_t p = at;
  while (ByteAt(text, p) == ' ') ++p;
  FileRecord probe;
  const ParseResult shortName = ParseShortName(text, p, probe);
  if (shortName.ok && (EndsText(ByteAt(text, shortName.next)) || EndsPart(ByteAt(text, shortName.next - 1)))) {
    return std::nullopt;
  }
  return LongWord(text, p);
}

namespace {

ParseResult ParseShortName(std::string_view text, std::size_t at, FileRecord& record) {
  record.fcb.fcb.drive = 0;
  std::fill(NameField(record).begin(), NameField(record).end(), ' ');
  std::fill(ExtensionField(record).begin(), ExtensionField(record).end(), ' ');
  std::size_t p = at;
  while (ByteAt(text, p) == ' ') ++p;

  // The name part; ':' turns what was collected into a drive or a device.
  const std::span<char> name = NameField(record);
  std::size_t pos = 0;
  bool extensionFollows = false;
  for (;;) {
    const std::uint8_t c = core::ToUpper(ByteAt(text, p));
    if (EndsText(c)) break;
    ++p;
    if (c == ':') {
      const std::string_view collected(name.data(), 3);
      const auto device = std::find_if(kDevices.begin(), kDevices.end(),
                                       [&](const DeviceName& d) { return d.letters == collected; });
      if (device != kDevices.end()) {
        record.fcb.fcb.drive = device->code;
      } else {
        // Only a letter names a drive; anything else would land on a device
        // code or past the drives, so the name is refused.
        const auto letter = static_cast<std::uint8_t>(name[0]);
        if (letter < 'A' || letter > 'Z') return {false, p};
        record.fcb.fcb.drive = static_cast<std::uint8_t>(letter - kDriveLetterBase);
      }
      std::fill(name.begin(), name.end(), ' ');
      pos = 0;
      continue;
    }
    if (c == '.') {
      extensionFollows = true;
      break;
    }
    if (EndsPart(c)) break;
    if (c == '*') {
      // Later characters overwrite the question marks from here on.
      std::fill(name.begin() + static_cast<std::ptrdiff_t>(pos), name.end(), '?');
      continue;
    }
    // A ninth character fails the parse, also when it follows an asterisk.
    if (pos == kNameLength) return {false, p};
    name[pos++] = static_cast<char>(c);
  }

  if (extensionFollows) {
    const std::span<char> extension = ExtensionField(record);
    pos = 0;
    for (;;) {
      const std::uint8_t c = core::ToUpper(ByteAt(text, p));
      if (EndsText(c)) break;
      ++p;
      if (EndsPart(c)) break;
      if (c == '*') {
        std::fill(extension.begin() + static_cast<std::ptrdiff_t>(pos), extension.end(), '?');
        break;
      }
      if (pos == kExtensionLength) return {false, p};
      extension[pos++] = static_cast<char>(c);
    }
  }
  CleanName(record, false);
  return {true, p};
}

}  // namespace

namespace {

// Whether the record's long name is still what names it: its FCB holds the
// name's rough form or the 8.3 name that reaches it. One whose FCB was named
// since (a conflict rule numbered it, a caller set another name) goes by
// the FCB.
bool LongNameStillHeld(core::App& app, const FileRecord& record) {
  if (IsLongPattern(record)) return true;
  const auto same = [&](const FileRecord& other) {
    return other.fcb.fcb.name == record.fcb.fcb.name && other.fcb.fcb.extension == record.fcb.fcb.extension;
  };
  FileRecord rough = record;
  RoughName(rough);
  if (same(rough)) return true;
  FileRecord resolved = record;
  return FileResolveLongName(app, resolved) && same(resolved);
}

}  // namespace

bool IsLongPattern(const FileRecord& record) {
  return record.longName.find_first_of("*?") != std::string::npos;
}

bool FileResolveLongName(core::App& app, FileRecord& record) {
  if (record.longName.empty() || IsDevice(record.drive())) return true;
  if (IsLongPattern(record)) return true;  // a search resolves it, entry by entry
  const std::optional<std::array<char, 11>> name = app.dos.ShortNameFor(record.drive(), record.longName);
  if (!name) return false;
  std::copy_n(name->begin(), kNameLength, record.fcb.fcb.name.begin());
  std::copy_n(name->begin() + kNameLength, kExtensionLength, record.fcb.fcb.extension.begin());
  // A file already there keeps its own spelling of the name.
  if (const std::optional<std::string> host = app.dos.LongName(record.fcb)) {
    const auto folded = [](char c) { return core::ToUpper(static_cast<std::uint8_t>(c)); };
    if (std::equal(host->begin(), host->end(), record.longName.begin(), record.longName.end(),
                   [&](char a, char b) { return folded(a) == folded(b); })) {
      record.longName = *host;
    }
  }
  return true;
}

std::string FileHostName(core::App& app, const FileRecord& record) {
  if (!record.longName.empty() && !IsLongPattern(record)) return record.longName;
  if (!IsDevice(record.drive())) {
    if (const std::optional<std::string> host = app.dos.LongName(record.fcb)) {
      // An 8.3 name goes as DOS spells it, as it always has.
      if (!platform::dos::FitsShortName(*host)) return *host;
    }
  }
  return ShortNameText(record);
}

std::string ShortNameText(const FileRecord& record) {
  std::string name;
  for (const char c : record.fcb.fcb.name) {
    if (c != ' ') name.push_back(c);
  }
  std::string extension;
  for (const char c : record.fcb.fcb.extension) {
    if (c != ' ') extension.push_back(c);
  }
  if (!extension.empty()) name += "." + extension;
  return name;
}


std::uint8_t FileOpenRead(core::App& app, FileRecord& record, std::span<std::uint8_t> buffer, FileMode mode) {
  Prepare(record, buffer, mode);
  if (IsDevice(record.drive())) return 0;
  if (!record.longName.empty() && !LongNameStillHeld(app, record)) record.longName.clear();
  if (IsLongPattern(record) || !FileResolveLongName(app, record)) return kDosFailed;
  record.fcb.flag = platform::dos::kExtendedFcbFlag;
  const std::uint8_t result = app.dos.OpenFile(record.fcb);
  record.fcb.fcb.currentRecord = 0;
  record.fcb.fcb.randomRecord.Set(0);
  return result;
}

std::optional<std::uint8_t> FileReadByte(core::App& app, FileRecord& record) {
  if (record.count == 0 && !FillBuffer(app, record)) return std::nullopt;
  if (record.count == 0) return std::nullopt;
  const std::uint8_t byte = record.buffer[record.cursor++];
  --record.count;
  if (record.mode == FileMode::Text && byte == core::kCtrlZ) return std::nullopt;
  return byte;
}

void FileReleaseInput(core::App&, FileRecord&) {
  // An FCB that was only read needs no close.
}

void FileCreate(core::App& app, FileRecord& record, std::span<std::uint8_t> buffer, FileMode mode) {
  if (!FileTryCreate(app, record, buffer, mode)) Fatal(app, record, kDiskFull);
}

bool FileTryCreate(core::App& app, FileRecord& record, std::span<std::uint8_t> buffer, FileMode mode) {
  record.mode = mode;
  if (IsDevice(record.drive())) {
    if (record.drive() == kDeviceLst) app.printerColumn = 0;
    return true;
  }
  Prepare(record, buffer, mode);
  record.fcb.fcb.currentBlock.Set(0);
  record.fcb.attribute = 0;
  record.fcb.flag = platform::dos::kExtendedFcbFlag;
  if (!record.longName.empty() && !LongNameStillHeld(app, record)) record.longName.clear();
  if (!record.longName.empty()) {
    // Made under its host name; the FCB gets the 8.3 name that reaches it.
    if (IsLongPattern(record)) return false;
    using Creating = platform::dos::Dos::Creating;
    const Creating when = record.replacing == Replacing::WhenWhole ? Creating::WhenWhole : Creating::AtOnce;
    if (app.dos.CreateNamed(record.fcb, record.longName, when) == kDosFailed) return false;
    record.fcb.fcb.currentRecord = 0;
    record.fcb.fcb.randomRecord.Set(0);
    return true;
  }
  CleanName(record, true);
  if (record.replacing == Replacing::WhenWhole) {
    if (app.dos.CreateReplacement(record.fcb) == kDosFailed) return false;
  } else {
    (void)app.dos.DeleteFile(record.fcb);  // nothing to delete is fine
    if (app.dos.CreateFile(record.fcb) == kDosFailed) return false;
  }
  record.fcb.fcb.currentRecord = 0;
  record.fcb.fcb.randomRecord.Set(0);
  return true;
}

bool FileWriteByte(core::App& app, FileRecord& record, std::uint8_t byte) {
  switch (record.drive()) {
    case kDeviceCon:
      if (byte != core::kCtrlZ) app.dos.DisplayChar(byte);
      return true;
    case kDevicePun:
      app.dos.AuxOut(byte);
      return true;
    case kDeviceLst:
      if (byte == core::kTab) {
        do {
          app.dos.PrinterOut(' ');
          ++app.printerColumn;
        } while (app.printerColumn % kTabStop != 0);
        return true;
      }
      app.dos.PrinterOut(byte);
      app.printerColumn = byte == core::kLineFeed ? 0 : static_cast<std::uint8_t>(app.printerColumn + 1);
      return true;
    case kDeviceNul:
      return true;
    default:
      break;
  }
  if (IsDevice(record.drive())) return false;  // RDR: and codes outside the table
  assert(record.bufferRecords > 0 && "FileCreate prepares the buffer");
  if (record.count == record.bufferRecords * kRecordSize) Flush(app, record);
  record.buffer[record.cursor++] = byte;
  ++record.count;
  return true;
}

bool FileWriteCrLf(core::App& app, FileRecord& record) {
  const bool cr = FileWriteByte(app, record, core::kCarriageReturn);
  const bool lf = FileWriteByte(app, record, core::kLineFeed);
  return cr && lf;
}

void FileCloseWrite(core::App& app, FileRecord& record) {
  if (IsDevice(record.drive())) return;
  if (record.mode == FileMode::Text) {
    // The flush writes whole records only, so this completes the last one
    // with Ctrl-Z, or adds a record of them on a record boundary.
    for (std::size_t i = 0; i < kRecordSize; ++i) (void)FileWriteByte(app, record, core::kCtrlZ);
  }
  Flush(app, record);
  if (app.dos.CloseFile(record.fcb) == kDosFailed) Fatal(app, record, kUnableToClose);
  record.replacing = Replacing::AtCreate;
}

std::size_t FileReadBytes(core::App& app, FileRecord& record, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  if (record.mode != FileMode::Binary || IsDevice(record.drive())) {
    while (done < out.size()) {
      const std::optional<std::uint8_t> b = FileReadByte(app, record);
      if (!b) break;
      out[done++] = *b;
    }
    return done;
  }
  while (done < out.size()) {
    if (record.count == 0 && !FillBuffer(app, record)) break;
    const std::size_t n = std::min<std::size_t>(record.count, out.size() - done);
    std::copy_n(record.buffer.begin() + static_cast<std::ptrdiff_t>(record.cursor), n,
                out.begin() + static_cast<std::ptrdiff_t>(done));
    record.cursor += n;
    record.count = static_cast<std::uint16_t>(record.count - n);
    done += n;
  }
  return done;
}

bool FileWriteBytes(core::App& app, FileRecord& record, std::span<const std::uint8_t> bytes) {
  if (IsDevice(record.drive())) {
    for (const std::uint8_t b : bytes) {
      if (!FileWriteByte(app, record, b)) return false;
    }
    return true;
  }
  const std::size_t capacity = static_cast<std::size_t>(record.bufferRecords) * kRecordSize;
  while (!bytes.empty()) {
    if (record.count == capacity) Flush(app, record);
    const std::size_t n = std::min(capacity - record.count, bytes.size());
    std::copy_n(bytes.begin(), n, record.buffer.begin() + static_cast<std::ptrdiff_t>(record.cursor));
    record.cursor += n;
    record.count = static_cast<std::uint16_t>(record.count + n);
    bytes = bytes.subspan(n);
  }
  return true;
}

void FileCloseWriteExact(core::App& app, FileRecord& record, std::uint32_t length) {
  if (IsDevice(record.drive())) return;
  Flush(app, record);
  if (length < record.fcb.fcb.fileSize.Get()) record.fcb.fcb.fileSize.Set(length);
  if (app.dos.CloseFile(record.fcb) == kDosFailed) Fatal(app, record, kUnableToClose);
  record.replacing = Replacing::AtCreate;
}

void FileCloseAbandoned(core::App& app, FileRecord& record, std::optional<std::uint32_t> length) {
  if (IsDevice(record.drive())) return;
  if (record.replacing == Replacing::WhenWhole) {
    (void)app.dos.DiscardFile(record.fcb);  // refused when it never opened: nothing to drop
    record.replacing = Replacing::AtCreate;
    return;
  }
  try {
    if (length) {
      FileCloseWriteExact(app, record, *length);
    } else {
      FileCloseWrite(app, record);
    }
  } catch (const JobAborted&) {
    // The disk filled in the last records: the layer has closed what fitted.
  }
}

void FileStampDateTime(core::App& app, FileRecord& record, std::uint16_t date, std::uint16_t time) {
  if (IsDevice(record.drive())) return;
  (void)app.dos.SetFileDateTime(record.fcb, date, time);
}

namespace {

// The sequential position at record `n` of the file.
void PositionAtRecord(FileRecord& record, std::uint32_t n) {
  record.fcb.fcb.currentBlock.Set(static_cast<std::uint16_t>(n / kRecordsPerBlock));
  record.fcb.fcb.currentRecord = static_cast<std::uint8_t>(n % kRecordsPerBlock);
  record.fcb.fcb.randomRecord.Set(n);
}

}  // namespace

std::optional<std::uint32_t> FileOpenAppend(core::App& app, FileRecord& record, std::span<std::uint8_t> buffer) {
  if (IsDevice(record.drive())) return std::nullopt;
  if (FileOpenRead(app, record, buffer, FileMode::Binary) != 0) return std::nullopt;
  const std::uint32_t length = record.fcb.fcb.fileSize.Get();
  const std::uint32_t tail = length % kRecordSize;
  PositionAtRecord(record, length / kRecordSize);
  if (tail != 0) {
    // The part record is read into the buffer, so that the first flush
    // writes it back whole with the new bytes after it.
    app.dos.SetTransferAddress(record.buffer.first(kRecordSize));
    (void)app.dos.RandomRead(record.fcb);
    DefaultTransferArea(app);
    PositionAtRecord(record, length / kRecordSize);
  }
  record.cursor = tail;
  record.count = static_cast<std::uint16_t>(tail);
  return length;
}

void FileSeekRead(core::App& app, FileRecord& record, std::uint32_t offset) {
  if (IsDevice(record.drive())) return;
  PositionAtRecord(record, offset / kRecordSize);
  record.endStatus = 0;
  record.count = 0;
  record.cursor = 0;
  for (std::uint32_t skip = offset % kRecordSize; skip > 0; --skip) {
    if (!FileReadByte(app, record)) break;
  }
}

void EmergencyExit(core::App&) { throw core::EndProgram{kFatalExitStatus}; }

std::uint8_t CurrentDrive(core::App& app) { return app.dos.CurrentDrive(); }

void PrinterOut(core::App& app, std::uint8_t byte) { app.dos.PrinterOut(byte); }

void PrinterCrLf(core::App& app) {
  PrinterOut(app, core::kCarriageReturn);
  PrinterOut(app, core::kLineFeed);
}

std::uint32_t KBytesRoundUp(std::uint32_t bytes) { return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0); }

}  // namespace files
