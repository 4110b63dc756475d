// Starting and ending an edit: the file read into the buffer with line
// numbers, the BAK and "$$$" files, and the renames that put the new text in
// place.
#include "editor/editor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/console.h"
#include "core/texts.h"
#include "editor/internal/session.h"
#include "files/file_layer.h"
#include "formats/formats.h"

namespace editor {

using internal::EditorState;
using internal::kBytesAvailable;
using internal::kEnterFilename;
using internal::kFilenameError;
using internal::kOk;
using internal::PrintNumber5;
using internal::Session;

namespace {

constexpr std::string_view kNewFile = "New file\r\n";
constexpr std::string_view kErrorInInput = "Error in input\r\n";
constexpr std::string_view kFileTooLarge = "File too large\r\n";
constexpr std::string_view kLinesRead = " lines read\r\n";
constexpr std::string_view kLinesWritten = " lines written\r\n";

constexpr std::uint8_t kStartNameMaximum = 150;
constexpr std::uint16_t kReadNumberStep = 10;
constexpr std::array<char, 3> kBackupType = {'B', 'A', 'K'};
constexpr std::array<char, 3> kWorkType = {'$', '$', '$'};

using platform::dos::ExtendedFcb;

// An FCB for the DOS calls made directly: drive, name and the given type.
ExtendedFcb NamedFcb(const files::FileRecord& file, const std::array<char, 3>& type) {
  ExtendedFcb fcb{};
  fcb.flag = platform::dos::kExtendedFcbFlag;
  fcb.fcb.drive = file.fcb.fcb.drive;
  fcb.fcb.name = file.fcb.fcb.name;
  fcb.fcb.extension = type;
  return fcb;
}

// DOS function 17h: the new name stands at offset 11h from the drive byte.
void Rename(core::App& app, const ExtendedFcb& from, const ExtendedFcb& to) {
  std::array<std::uint8_t, sizeof(ExtendedFcb)> rename{};
  std::memcpy(rename.data(), &from, sizeof from);
  const std::size_t drive = offsetof(ExtendedFcb, fcb);
  std::memcpy(rename.data() + drive + platform::dos::kRenameNewNameOffset, to.fcb.name.data(), 8);
  std::memcpy(rename.data() + drive + platform::dos::kRenameNewNameOffset + 8, to.fcb.extension.data(), 3);
  (void)app.dos.RenameFile(rename);  // failures are not reported
}

// A file that does not exist yet is made as an empty one, so that END can
// rename it to BAK like any other.
[[nodiscard]] bool CreateEmptyFile(core::App& app, const files::FileRecord& file) {
  ExtendedFcb fcb = NamedFcb(file, file.fcb.fcb.extension);
  if (app.dos.CreateFile(fcb) != 0) return false;
  (void)app.dos.CloseFile(fcb);
  return true;
}

// The backup END will make goes first: NAME.BAK, or for a long name the
// file of that name and ".bak" (never the alias's BAK, which may be another
// file's).
void DeleteOldBackup(core::App& app, const files::FileRecord& file) {
  const std::string longHostName = files::FileLongHostName(app, file);
  files::FileRecord backup;
  backup.drive() = file.drive();
  if (longHostName.empty()) {
    backup.fcb = NamedFcb(file, kBackupType);
  } else {
    backup.longName = files::LongBackupName(longHostName);
    if (!files::FileResolveLongName(app, backup)) return;  // no file can have that name
    backup.fcb = NamedFcb(backup, backup.fcb.fcb.extension);
  }
  // A name that reaches no file (a free alias) deletes nothing.
  (void)app.dos.DeleteFile(backup.fcb);
}

// The stand-in keeps a host handle in every FCB it opened; a file that was
// only read is closed again here so that none is left behind.
void CloseFcb(core::App& app, files::FileRecord& file) { (void)app.dos.CloseFile(file.fcb); }

enum class ReadOutcome { Read, TooLarge };
enum class Stored { Yes, NumbersOverflow, Full };

// Lines end at CR; an LF that follows a CR belongs to it, while an LF alone
// also ends a line (the usual line end of files made on this host). A last
// line without any line end is kept.
ReadOutcome ReadIntoBuffer(core::App& app, EditorState& editor) {
  EditBuffer& buffer = editor.buffer;
  std::string line;
  bool pending = false;  // bytes of an unfinished line have been read
  bool afterCr = false;
  std::uint16_t lines = 0;
  std::uint16_t number = 0;
  const auto store = [&] {
    const auto next = static_cast<std::uint16_t>(number + kReadNumberStep);
    if (next <= number) return Stored::NumbersOverflow;  // wrapped after line 6553
    if (line.empty()) line = " ";
    if (!buffer.Append(next, line)) return Stored::Full;
    number = next;
    ++lines;
    line.clear();
    pending = false;
    return Stored::Yes;
  };
  // A part record at the end comes back filled with zeros: the file's own
  // size says where its text ends.
  std::uint32_t left = editor.inputFile.fcb.fcb.fileSize.Get();
  for (;;) {
    std::optional<std::uint8_t> byte;
    if (left > 0) {
      byte = files::FileReadByte(app, editor.inputFile);
      --left;
    }
    // All 8 bits: a line of PC glyphs or UTF-8 is written back as it was read.
    const std::uint8_t c = byte.value_or(core::kCtrlZ);
    const bool endOfFile = c == core::kCtrlZ;
    const bool endOfLine = c == core::kCarriageReturn || (c == core::kLineFeed && !afterCr);
    afterCr = c == core::kCarriageReturn;
    if (!endOfFile && !endOfLine) {
      if (c == core::kLineFeed) continue;
      pending = true;
      if (line.size() < kMaxLineLength) line.push_back(static_cast<char>(c));
      continue;
    }
    if (endOfFile && !pending) break;
    const Stored stored = store();
    if (stored == Stored::Full) {
      core::PrintText(app, kFileTooLarge);
      return ReadOutcome::TooLarge;
    }
    if (stored == Stored::NumbersOverflow) {
      core::PrintText(app, kErrorInInput);  // the lines read so far stay
      break;
    }
    if (endOfFile) break;
  }
  PrintNumber5(app, lines);
  core::PrintText(app, kLinesRead);
  return ReadOutcome::Read;
}

}  // namespace

namespace internal {

bool NamesOneFile(const files::FileRecord& record) {
  const platform::dos::Fcb& fcb = record.fcb.fcb;
  const auto wild = [](char c) { return c == '?'; };
  return fcb.name[0] != ' ' && std::none_of(fcb.name.begin(), fcb.name.end(), wild) &&
         std::none_of(fcb.extension.begin(), fcb.extension.end(), wild);
}

bool ParseEditableName(std::string_view text, files::FileRecord& record) {
  return files::FileParseName(text, 0, record).ok && !files::IsDevice(record.drive()) && NamesOneFile(record);
}

void PrintNumber5(core::App& app, std::uint16_t value) {
  std::string digits(5, ' ');
  formats::FillDecimal5(digits, 0, value);
  core::PrintText(app, digits);
}

void EndEdit(core::App& app, EditorState& editor) {
  EditBuffer& buffer = editor.buffer;
  std::uint16_t lines = 0;
  for (std::size_t at = EditBuffer::First(); !buffer.AtEnd(at); at = buffer.Next(at)) {
    for (const std::uint8_t c : buffer.Read(at).text) (void)files::FileWriteByte(app, editor.outputFile, c);
    (void)files::FileWriteCrLf(app, editor.outputFile);
    ++lines;
  }
  files::FileCloseWrite(app, editor.outputFile);
  PrintNumber5(app, lines);
  core::PrintText(app, kLinesWritten);
  files::FileReleaseInput(app, editor.inputFile);
  CloseFcb(app, editor.inputFile);
  const ExtendedFcb original = NamedFcb(editor.inputFile, editor.inputFile.fcb.fcb.extension);
  const ExtendedFcb work = NamedFcb(editor.inputFile, kWorkType);
  const std::string& hostName = editor.inputFile.longName;
  if (hostName.empty()) {
    Rename(app, original, NamedFcb(editor.inputFile, kBackupType));
    Rename(app, work, original);
    return;
  }
  // A long name's backup keeps the whole name; one too long for that is
  // kept as the alias's BAK. The work file then takes the host name
  // straight: moving the old file away may hand its alias to another.
  const std::string longHostName = files::FileLongHostName(app, editor.inputFile);
  if (longHostName.empty() || app.dos.RenameNamed(original, files::LongBackupName(longHostName)) != 0) {
    Rename(app, original, NamedFcb(editor.inputFile, kBackupType));
  }
  (void)app.dos.RenameNamed(work, hostName);
}

void AbandonEdit(core::App& app, EditorState& editor) {
  files::FileReleaseInput(app, editor.inputFile);
  CloseFcb(app, editor.inputFile);
  // Nothing was written to the work file: closing it leaves it empty.
  CloseFcb(app, editor.outputFile);
}

}  // namespace internal

void AllocateEditBuffer(core::App& app) { app.Get<EditorState>().buffer.Attach(app.editStorage); }

void Edit(core::App& app, std::string_view fileName) {
  EditorState& editor = app.Get<EditorState>();
  std::string name(fileName.substr(0, fileName.find('\0')));
  if (name.empty()) {
    core::PrintText(app, kEnterFilename);
    core::InputLine answer;
    answer.maximum = kStartNameMaximum;
    if (core::ReadLine(app, answer) == 0) return;
    name = answer.View();
  }
  editor.inputFile = files::FileRecord{};
  // A long name is worked on by its 8.3 name (the work and backup files
  // take their types from it) and given back to the edited file at the end.
  if (!internal::ParseEditableName(name, editor.inputFile) || !files::FileResolveLongName(app, editor.inputFile)) {
    core::PrintTextPause(app, kFilenameError);
    return;
  }
  // A file named by its alias is the long-named file all the same: its
  // name comes back at the end and names its backup.
  if (editor.inputFile.longName.empty()) editor.inputFile.longName = files::FileLongHostName(app, editor.inputFile);

  editor.buffer.Clear();
  Session session;

  editor.outputFile = files::FileRecord{};
  editor.outputFile.fcb = NamedFcb(editor.inputFile, editor.inputFile.fcb.fcb.extension);

  const bool existed = files::FileOpenRead(app, editor.inputFile, editor.inputBuffer, files::FileMode::Text) == 0;
  if (!existed) {
    core::PrintText(app, kNewFile);
    // A drive that is not there: stop before anything is touched, rather
    // than let the work file's creation end the program as a full disk.
    if (!CreateEmptyFile(app, editor.inputFile)) {
      core::PrintTextPause(app, kFilenameError);
      return;
    }
  }

  DeleteOldBackup(app, editor.inputFile);
  editor.outputFile.fcb.fcb.extension = kWorkType;
  files::FileCreate(app, editor.outputFile, editor.outputBuffer, files::FileMode::Text);

  if (existed && ReadIntoBuffer(app, editor) == ReadOutcome::TooLarge) {
    internal::AbandonEdit(app, editor);
    return;
  }
  PrintNumber5(app, editor.buffer.bytesFree());
  core::PrintText(app, kBytesAvailable);
  core::PrintText(app, kOk);
  internal::CommandLoop(app, editor, session);
}

}  // namespace editor
