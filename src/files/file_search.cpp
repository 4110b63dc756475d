// Directory search into a file list, printing a record's name, and creating a
// file after asking about an existing one.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/console.h"
#include "files/file_layer.h"

namespace files {
namespace {

constexpr std::string_view kDeviceNames = "CON:RDR:PUN:LST:NUL:";
constexpr std::size_t kDeviceNameLength = 4;
constexpr std::uint8_t kSearchAttributes = 0x07;  // read-only, hidden, system
constexpr std::size_t kFoundEntryAt = 8;          // behind the extended header and the drive byte
constexpr std::uint8_t kDosFailed = 0xFF;

}  // namespace

SearchResult FileSearch(core::App& app, FileRecord& pattern, std::span<FileListEntry> list) {
  assert(list.size() >= 2);
  const std::size_t capacity = std::min(kListCapacity, list.size() - 1);
  SearchResult result{0, false};
  if (IsDevice(pattern.drive())) {
    std::memcpy(&list[0], &pattern.fcb.fcb, sizeof(FileListEntry));
    result.count = 1;
    list[1].drive = kListEnd;
    return result;
  }
  const std::uint8_t remembered = app.dos.CurrentDrive();
  const std::uint8_t drive = pattern.drive();
  const bool otherDrive = drive != 0 && drive - 1 != remembered;
  if (otherDrive) app.dos.SelectDrive(static_cast<std::uint8_t>(drive - 1));
  // Found entries arrive in the default transfer area.
  app.dos.SetTransferAddress(app.defaultTransferArea);
  pattern.fcb.flag = platform::dos::kExtendedFcbFlag;
  pattern.fcb.attribute = kSearchAttributes;
  // A long name is matched against the host names (a wildcard or not, in
  // either case); the FCB search then goes on with it.
  const auto first = [&] {
    if (pattern.longName.empty()) return app.dos.SearchFirst(pattern.fcb);
    return app.dos.SearchFirstNamed(pattern.fcb, pattern.longName);
  };
  for (std::uint8_t r = first(); r != kDosFailed; r = app.dos.SearchNext(pattern.fcb)) {
    if (result.count == capacity) {
      // The list is full; the caller refuses the search rather than act on part of it.
      result.overflow = true;
      break;
    }
    FileListEntry& entry = list[result.count++];
    entry.drive = drive;
    std::memcpy(&entry.entry, app.defaultTransferArea.data() + kFoundEntryAt, sizeof entry.entry);
  }
  if (otherDrive) app.dos.SelectDrive(remembered);
  list[result.count].drive = kListEnd;
  return result;
}

std::string FileLongHostName(core::App& app, const FileRecord& record) {
  if (IsDevice(record.drive()) || IsLongPattern(record)) return {};
  std::string host = FileHostName(app, record);
  if (platform::dos::FitsShortName(host)) return {};
  return host;
}

std::string LongBackupName(std::string_view longHostName) {
  std::string name(longHostName);
  name += kLongBackupSuffix;
  return name;
}

void FilePrintName(core::App& app, const FileRecord& record) {
  const std::uint8_t drive = record.drive();
  if (IsDevice(drive)) {
    const std::size_t index = drive - kDeviceCon;
    if (index * kDeviceNameLength >= kDeviceNames.size()) return;  // no name for a code outside the table
    for (const char c : kDeviceNames.substr(index * kDeviceNameLength, kDeviceNameLength)) {
      core::PutChar(app, static_cast<std::uint8_t>(c));
    }
    return;
  }
  const std::uint8_t letter = drive == 0 ? static_cast<std::uint8_t>('A' + CurrentDrive(app))
                                         : static_cast<std::uint8_t>('A' + drive - 1);
  core::PutChar(app, letter);
  core::PutChar(app, ':');
  if (!record.longName.empty()) {
    for (const char c : record.longName) core::PutChar(app, static_cast<std::uint8_t>(c));
    return;
  }
  for (const char c : record.fcb.fcb.name) core::PutChar(app, static_cast<std::uint8_t>(c));
  core::PutChar(app, '.');
  for (const char c : record.fcb.fcb.extension) core::PutChar(app, static_cast<std::uint8_t>(c));
}

CreateResult CreateFileConfirmed(core::App& app, FileRecord& record, std::span<std::uint8_t> buffer,
                                 FileMode mode) {
  if (!IsDevice(record.drive())) {
    if (!FileResolveLongName(app, record)) {
      FileCreate(app, record, buffer, mode);  // refused there, as any name the drive cannot take
      return CreateResult::Created;
    }
    const std::uint8_t drive = record.drive();
    app.dos.SetTransferAddress(app.defaultTransferArea);
    const bool exists = app.dos.SearchFirst(record.fcb) != kDosFailed;
    record.fcb.fcb.drive = drive;
    if (exists) {
      core::PrintText(app, kOverwriteQuestion);
      const std::uint8_t answer = core::GetKeyEcho(app);
      core::NewLine(app);
      if (core::ToUpper(answer & 0x7F) != 'Y') return CreateResult::Declined;
    }
  }
  FileCreate(app, record, buffer, mode);
  return CreateResult::Created;
}

}  // namespace files
