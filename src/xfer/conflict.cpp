#include "xfer/conflict.h"

#include <array>
#include <cstring>
#include <string>

#include "core/console.h"
#include "files/file_layer.h"
#include "files/own_files.h"
#include "xfer/transfer_state.h"

namespace xfer {
namespace {

constexpr std::string_view kWarningFile = "{Warning...} File ";
constexpr std::string_view kReplacing = " already exists, replacing it\r\n";
constexpr std::string_view kRenamedTo = " already exists, renamed to ";
constexpr std::string_view kOverwrite = " already exists. Overwrite? (Y/N) ";
constexpr std::string_view kOverwriteOrResume = " already exists. Overwrite? (Y/N, R to resume) ";
constexpr std::string_view kResuming = " already exists, resuming it\r\n";
constexpr std::string_view kIgnoring = " already exists. Ignoring new file\r\n";
constexpr std::string_view kKeptBoth = " already exists, the new one is ";
constexpr std::array<char, 3> kBackupExtension = {'B', 'A', 'K'};
constexpr unsigned kKeptNumbers = 999;  // NAME.001 to NAME.999

constexpr std::size_t kNameBytes = 16;  // drive, name, extension, 4 more
constexpr std::size_t kBackupRecordSize = 32;

// The cleaning the file layer gives a name on create, '?' included, so that
// the search, delete and rename below act on the one file that will be made
// and never on a wildcard's worth of files.
void CleanName(files::FileRecord& record) {
  constexpr std::string_view kRefused = "*\"_+=[];:/\\|<>,.?";
  auto clean = [&](char& ch) {
    const auto c = static_cast<std::uint8_t>(ch & 0x7F);
    const bool refused = c < 0x20 || c == 0x7F || kRefused.find(static_cast<char>(c)) != std::string_view::npos;
    ch = refused ? '!' : static_cast<char>(c);
  };
  for (char& ch : record.fcb.fcb.name) clean(ch);
  for (char& ch : record.fcb.fcb.extension) clean(ch);
}

// A plain FCB naming the record's file (normal files only, as DOS searches).
platform::dos::ExtendedFcb PlainFcb(const files::FileRecord& record) {
  platform::dos::ExtendedFcb plain{};
  std::memcpy(&plain.fcb, &record.fcb.fcb, kNameBytes);
  return plain;
}

bool Exists(core::App& app, const files::FileRecord& record) {
  platform::dos::ExtendedFcb probe = PlainFcb(record);
  return app.dos.SearchFirst(probe) == 0;
}

void Warn(core::App& app, const files::FileRecord& record, std::string_view tail) {
  core::PrintText(app, kWarningFile);
  files::FilePrintName(app, record);
  core::PrintText(app, tail);
}

// A record on the record's drive naming the file of host name `hostName`
// (compared without case), or the alias a new one would get; false when no
// file may have that name (too long, say).
bool NameByHost(core::App& app, const files::FileRecord& record, std::string_view hostName, files::FileRecord& named) {
  named = files::FileRecord{};
  named.drive() = record.drive();
  named.longName = std::string(hostName);
  return files::FileResolveLongName(app, named);
}

// An 8.3 file: the existing one becomes NAME.BAK (an older NAME.BAK goes).
bool RenameShortToBackup(core::App& app, files::FileRecord& record) {
  std::array<std::uint8_t, kBackupRecordSize> backup{};
  std::memcpy(backup.data(), &record.fcb.fcb, kNameBytes);
  std::memcpy(backup.data() + 9, kBackupExtension.data(), kBackupExtension.size());
  platform::dos::ExtendedFcb oldBackup{};
  std::memcpy(&oldBackup.fcb, backup.data(), kNameBytes);
  (void)app.dos.DeleteFile(oldBackup);
  std::memcpy(backup.data() + kNameBytes, backup.data(), kNameBytes);
  std::memcpy(backup.data(), &record.fcb.fcb, kNameBytes);
  if (app.dos.RenameFile(backup) != 0) return false;

  files::FileRecord renamed;
  std::memcpy(&renamed.fcb.fcb, backup.data() + kNameBytes, kNameBytes);
  Warn(app, record, kRenamedTo);
  files::FilePrintName(app, renamed);
  core::NewLine(app);
  return true;
}

// A long-named file keeps its whole name in its backup ("name.bak"); the
// new file then takes the old one's name, even when it was named by the
// alias, which would otherwise become its host name.
bool RenameLongToBackup(core::App& app, files::FileRecord& record, const std::string& hostName) {
  const std::string backupName = files::LongBackupName(hostName);
  files::FileRecord backup;
  if (!NameByHost(app, record, backupName, backup)) return false;
  if (Exists(app, backup)) {
    // A backup name that is one of ZARN's own files is never deleted.
    if (files::IsOwnFile(app, backup)) return false;
    platform::dos::ExtendedFcb oldBackup = PlainFcb(backup);
    (void)app.dos.DeleteFile(oldBackup);
  }
  // Spelt after the file it keeps, not after an older backup's spelling.
  backup.longName = backupName;
  if (app.dos.RenameNamed(PlainFcb(record), backupName) != 0) return false;

  Warn(app, record, kRenamedTo);
  files::FilePrintName(app, backup);
  core::NewLine(app);
  record.longName = hostName;
  return files::FileResolveLongName(app, record);
}

// The existing file is kept under its backup name; false when the rename
// could not be made, so the existing file must stay as it is.
bool RenameToBackup(core::App& app, files::FileRecord& record, const std::string& longHostName) {
  if (longHostName.empty()) return RenameShortToBackup(app, record);
  return RenameLongToBackup(app, record, longHostName);
}

// "001" to "999".
std::array<char, 3> KeptNumber(unsigned n) {
  return {static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

// The new file takes the first free number and the one there stays: an
// 8.3 name's extension becomes the number (NAME.001), a long name gets it
// added ("name.tar.gz.001") so that nothing of it is lost. A number taken
// by any file, in either case, or one that would name a file ZARN loads is
// passed over; false when all are.
bool KeepBoth(core::App& app, files::FileRecord& record, const std::string& longHostName) {
  for (unsigned n = 1; n <= kKeptNumbers; ++n) {
    const std::array<char, 3> number = KeptNumber(n);
    files::FileRecord numbered = record;
    if (longHostName.empty()) {
      numbered.fcb.fcb.extension = number;
      numbered.longName.clear();
    } else if (!NameByHost(app, record, longHostName + '.' + std::string(number.data(), number.size()), numbered)) {
      return false;  // too long for any number
    }
    if (Exists(app, numbered) || files::IsOwnFile(app, numbered)) continue;
    Warn(app, record, kKeptBoth);
    files::FilePrintName(app, numbered);
    core::NewLine(app);
    record.fcb.fcb.name = numbered.fcb.fcb.name;
    record.fcb.fcb.extension = numbered.fcb.fcb.extension;
    if (!longHostName.empty()) record.longName = numbered.longName;
    return true;
  }
  return false;
}

bool IsBackupName(const files::FileRecord& record) {
  return std::memcmp(record.fcb.fcb.extension.data(), kBackupExtension.data(), kBackupExtension.size()) == 0;
}

}  // namespace

NameConflict ConflictRule(const core::App& app) {
  const std::uint8_t code = app.params.nameConflict;
  return code < kConflictOptions ? static_cast<NameConflict>(code) : NameConflict::Ignore;
}

void NoteConflictRuleChosen(core::App& app) {
  if (app.state.callersCommand || app.state.remoteMode) return;
  Transfer(app).conflictRuleChosen = true;
}

ConflictOutcome ApplyConflictRule(core::App& app, files::FileRecord& record, Resumable resumable) {
  record.replacing = files::Replacing::AtCreate;
  if (files::IsDevice(record.drive())) return ConflictOutcome::Create;
  CleanName(record);
  if (files::IsOwnFile(app, record)) {
    files::SayProtected(app, files::RecordPath(record));
    return ConflictOutcome::Discard;
  }
  // A typed long name is looked for by the 8.3 name that reaches it now.
  if (!files::FileResolveLongName(app, record)) return ConflictOutcome::Create;  // the create refuses it
  if (!Exists(app, record)) return ConflictOutcome::Create;
  const std::string longHostName = files::FileLongHostName(app, record);
  // A download nobody here asked for never changes a file that is there,
  // unless the rule was chosen in this run.
  const TransferState& t = Transfer(app);
  if (t.autoStarted && !t.conflictRuleChosen) {
    if (KeepBoth(app, record, longHostName)) return ConflictOutcome::Create;
    Warn(app, record, kIgnoring);
    return ConflictOutcome::Discard;
  }
  // Whatever replaces the file takes its place only once it is whole.
  record.replacing = files::Replacing::WhenWhole;
  switch (ConflictRule(app)) {
    case NameConflict::Replace:
      // The sender's resume continues the file the rule would replace.
      if (resumable == Resumable::Asked) {
        Warn(app, record, kResuming);
        return ConflictOutcome::Resume;
      }
      Warn(app, record, kReplacing);
      return ConflictOutcome::Create;
    case NameConflict::Backup:
      // An 8.3 BAK file has no other backup name; keeping it would delete
      // it while claiming a rename, so it is replaced, and said so. A long
      // name has one: "old.bak.bak".
      if (longHostName.empty() && IsBackupName(record)) {
        Warn(app, record, kReplacing);
        return ConflictOutcome::Create;
      }
      if (RenameToBackup(app, record, longHostName)) return ConflictOutcome::Create;
      Warn(app, record, kIgnoring);
      return ConflictOutcome::Discard;
    case NameConflict::Enquire: {
      // A caller's transfer that runs with the line its own (a batch) has
      // nobody to ask: the local keyboard is not the caller's, and the file
      // that is there stays.
      if (app.state.callersCommand && !app.state.remoteMode) {
        Warn(app, record, kIgnoring);
        return ConflictOutcome::Discard;
      }
      Warn(app, record, resumable != Resumable::No ? kOverwriteOrResume : kOverwrite);
      const std::uint8_t answer = core::ToUpper(core::GetKeyEcho(app) & 0x7F);
      core::NewLine(app);
      if (answer == 'Y') return ConflictOutcome::Create;
      if (answer == 'R' && resumable != Resumable::No) return ConflictOutcome::Resume;
      Warn(app, record, kIgnoring);
      return ConflictOutcome::Discard;
    }
    case NameConflict::Ignore:
      Warn(app, record, kIgnoring);
      return ConflictOutcome::Discard;
  }
  return ConflictOutcome::Discard;
}

bool CreateWithConflictRule(core::App& app, files::FileRecord& record, std::span<std::uint8_t> buffer,
                            files::FileMode mode) {
  if (ApplyConflictRule(app, record, Resumable::No) == ConflictOutcome::Discard) record.drive() = files::kDeviceNul;
  return files::FileTryCreate(app, record, buffer, mode);
}

}  // namespace xfer
