// files/file_layer.h: every file the program reads or writes goes through
// here: DOS-style names in FCBs, whole 128-byte records through the caller's
// buffer, byte-at-a-time reading and writing in text or binary mode, the five
// character devices, directory search.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/file_record.h"

namespace files {

inline constexpr std::string_view kDiskFull = "Disk Full - Job Aborted";
inline constexpr std::string_view kUnableToClose = "Unable to Close - Job Aborted";

// A failed create, a full disk or a refused close ends the job that was
// writing, never the program (which would lose the unsaved settings and the
// call): the layer closes what was written and throws this. The job may
// catch it to tidy up or to say it in its own words; otherwise the loop of
// modes shows the message and goes back to the menu or the online loop (in
// the answer role always the online loop: the caller's link resumes).
struct JobAborted {
  std::string_view message;
  bool remoteMode = false;  // as it was when the job ended: the caller is told too
};

struct ParseResult {
  bool ok;
  std::size_t next;  // position just after the name's terminator
};
// Parses text from `at` into the record's drive, name and extension. A name
// in double quotes is taken as it is (blanks, '-', '+', case and all) as the
// record's long name, but refused with a path or a drive in it. The FCB then
// holds that name cut to 8.3, until the drive says which 8.3 name reaches
// it (FileResolveLongName; the calls below that open, create and search do
// that themselves). An unquoted name must fit 8.3, as it always had to.
[[nodiscard]] ParseResult FileParseName(std::string_view text, std::size_t at, FileRecord& record);
// The unquoted word at `at` when it is no 8.3 name but could be a host name
// (no path, no drive, no control byte): a caller that finds such a file
// takes it ("long-name-upload.bin"); nullopt for an 8.3 name or junk.
[[nodiscard]] std::optional<std::string> FileLongWord(std::string_view text, std::size_t at);

// For a record with a long name: its FCB gets the 8.3 name that reaches
// that host name now (the file's, compared without case, or the alias a new
// file of that name would get). False when no file may have that name.
[[nodiscard]] bool FileResolveLongName(core::App& app, FileRecord& record);
// The name the record's file has on the host: what a sender offers and the
// screen shows ("Read Me.txt"); "NAME.EXT" for a file of an 8.3 name.
[[nodiscard]] std::string FileHostName(core::App& app, const FileRecord& record);
// The FCB's 8.3 name as text, "NAME.EXT", its blanks dropped.
[[nodiscard]] std::string ShortNameText(const FileRecord& record);
// The record's host name when it is no 8.3 name: its long name, or the name
// behind the alias its FCB holds; "" for an 8.3 name or a device. A backup or
// a numbered copy of such a file is named after it, not after the alias.
[[nodiscard]] std::string FileLongHostName(core::App& app, const FileRecord& record);
// A long-named file's backup: the whole name and ".bak" ("notes 2.txt.bak"),
// where an 8.3 name's extension becomes BAK.
inline constexpr std::string_view kLongBackupSuffix = ".bak";
[[nodiscard]] std::string LongBackupName(std::string_view longHostName);
// Whether a long name holds a wildcard ('*' or '?').
[[nodiscard]] bool IsLongPattern(const FileRecord& record);

// 0 opened, FFh not found; a device always succeeds.
[[nodiscard]] std::uint8_t FileOpenRead(core::App& app, FileRecord& record, std::span<std::uint8_t> buffer,
                                        FileMode mode);
// The next byte, or nullopt at the end.
[[nodiscard]] std::optional<std::uint8_t> FileReadByte(core::App& app, FileRecord& record);
void FileReleaseInput(core::App& app, FileRecord& record);
// Does not come back on failure: throws JobAborted with "Disk Full - Job
// Aborted" (a full directory, or a name the drive refuses).
void FileCreate(core::App& app, FileRecord& record, std::span<std::uint8_t> buffer, FileMode mode);
// The same, for a caller that says a refusal in its own words: false when
// the drive refuses the create (nothing made, nothing shown).
[[nodiscard]] bool FileTryCreate(core::App& app, FileRecord& record, std::span<std::uint8_t> buffer, FileMode mode);
[[nodiscard]] bool FileWriteByte(core::App& app, FileRecord& record, std::uint8_t byte);
// FileReadByte for up to out.size() bytes, a buffer's run at a time
// (binary); answers how many were read.
[[nodiscard]] std::size_t FileReadBytes(core::App& app, FileRecord& record, std::span<std::uint8_t> out);
// FileWriteByte for each byte in turn, copied into the buffer a run at a time.
[[nodiscard]] bool FileWriteBytes(core::App& app, FileRecord& record, std::span<const std::uint8_t> bytes);
[[nodiscard]] bool FileWriteCrLf(core::App& app, FileRecord& record);
// A full disk in the last records or a refused close throws JobAborted.
void FileCloseWrite(core::App& app, FileRecord& record);
// Closes a binary file written with a known length: the zeros that filled
// out its last record go (a length past what was written changes nothing).
void FileCloseWriteExact(core::App& app, FileRecord& record, std::uint32_t length);
// Closes a file whose writing ended badly (an aborted transfer): a new file
// keeps what was written (to `length` when given), a replacement (Replacing::
// WhenWhole) goes, and the file it was to replace stays as it was. Never
// throws JobAborted: the job has already failed.
void FileCloseAbandoned(core::App& app, FileRecord& record, std::optional<std::uint32_t> length = std::nullopt);
// The file being written gets this DOS date and time when it closes; one
// out of range is ignored (the file keeps the time of its last write).
void FileStampDateTime(core::App& app, FileRecord& record, std::uint16_t date, std::uint16_t time);
// Opens an existing file to write on at its end, as a resumed receive does;
// its length, or nullopt when it cannot be opened.
[[nodiscard]] std::optional<std::uint32_t> FileOpenAppend(core::App& app, FileRecord& record,
                                                          std::span<std::uint8_t> buffer);
// A file opened for reading (binary) reads on from `offset`: a sender asked
// to go back, or to resume.
void FileSeekRead(core::App& app, FileRecord& record, std::uint32_t offset);

// Fills `list` (entries, then the FFh end mark) and returns the entry count.
// A pattern with a long name matches host names ("*.tar.gz").
// More than 256 matches: the first 256 are kept and `overflow` is set.
struct SearchResult {
  std::uint16_t count;
  bool overflow;
};
SearchResult FileSearch(core::App& app, FileRecord& pattern, std::span<FileListEntry> list);

void FilePrintName(core::App& app, const FileRecord& record);
[[noreturn]] void EmergencyExit(core::App& app);
[[nodiscard]] std::uint8_t CurrentDrive(core::App& app);
void PrinterOut(core::App& app, std::uint8_t byte);
void PrinterCrLf(core::App& app);
[[nodiscard]] std::uint32_t KBytesRoundUp(std::uint32_t bytes);

// Asks before replacing an existing disk file. Declined: nothing created.
enum class CreateResult : std::uint8_t { Created, Declined };
CreateResult CreateFileConfirmed(core::App& app, FileRecord& record, std::span<std::uint8_t> buffer,
                                 FileMode mode);

inline constexpr std::string_view kOverwriteQuestion =
    "{There is already a file with that name.} Overwrite it (Y/N)? ";

}  // namespace files
