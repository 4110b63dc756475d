// platform/dos/dos.h: the DOS stand-in. One object answers the DOS functions
// the program uses, over the host: drives mapped to host directories, 8.3
// names, FCB and handle files, the console, printer and auxiliary devices, a
// memory pool.
//
// Nothing outside a drive's root can be reached by any name, "..", symlink or
// path: this is what keeps a remote caller in answer mode inside the drives.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/fcb.h"
#include "platform/io/sink.h"

namespace platform::pc {
class Machine;
}

namespace platform::dos {

// Thrown by Terminate (function 4Ch); caught only by main.
struct ProgramTerminated {
  std::uint8_t exitCode = 0;
};

struct DiskFree {             // function 36h
  std::uint16_t sectorsPerCluster = 0;  // FFFFh: invalid drive
  std::uint16_t freeClusters = 0;
  std::uint16_t bytesPerSector = 0;
  std::uint16_t totalClusters = 0;
};

struct Date {                 // function 2Ah
  std::uint16_t year;
  std::uint8_t month, day, weekday;
};
struct Time {                 // function 2Ch
  std::uint8_t hour, minute, second, hundredths;
};

struct Allocation {           // function 48h
  bool ok = false;
  std::uint16_t segment = 0;             // when ok
  std::uint16_t largestParagraphs = 0;   // when refused
  std::span<std::uint8_t> block;         // the memory, when ok
};

// DOS error codes of the handle functions.
enum class DosError : std::uint16_t {
  None = 0,
  FileNotFound = 2,
  PathNotFound = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidHandle = 6,
  InvalidDrive = 15,
  CurrentDirectory = 16,
  NoMoreFiles = 18,
};

struct DriveConfig {
  char letter;                      // 'A'...
  std::filesystem::path root;       // host directory
  // Fault injection for tests: the bytes that new writes may still take, and
  // the directory entries that may still be made (deleting gives both back).
  // Unlimited by default. With a byte budget, 36h reports it as the free space.
  std::optional<std::uint64_t> capacityBytes;
  std::optional<std::uint32_t> directorySlots;
};

// Where 2Ah and 2Ch take the date and time from (file times come from the
// host files); empty means the host's clock. Tests set a fixed one.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct DosConfig {
  std::vector<DriveConfig> drives;             // A: first; at least one
  std::uint32_t memoryParagraphs = 0x2000;     // pool for function 48h
  std::unique_ptr<io::Sink> printer;         // LST: (05h); discarding when null
  std::unique_ptr<io::Sink> auxOut;          // PUN: (04h)
  std::unique_ptr<io::Source> auxIn;         // RDR: (03h)
  WallClock wallClock;                         // 2Ah/2Ch; empty: the host's clock
};

// Whether a host name is an 8.3 name (in either case), its own DOS name.
[[nodiscard]] bool FitsShortName(std::string_view hostName);

class Dos {
 public:
  Dos(pc::Machine& machine, DosConfig config);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // --- console, auxiliary, printer (they pump the virtual PC) ---
  std::uint8_t ReadKeyEcho();                          // 01h: waits, echoes
  void DisplayChar(std::uint8_t c);                    // 02h
  std::optional<std::uint8_t> AuxIn();                 // 03h
  void AuxOut(std::uint8_t c);                         // 04h
  void PrinterOut(std::uint8_t c);                     // 05h
  std::optional<std::uint8_t> DirectConsoleInput();    // 06h, DL = FFh
  void DirectConsoleOutput(std::uint8_t c);            // 06h, DL = c
  // 0Ah: buffer[0] is the limit (CR included), buffer[1] gets the count typed,
  // the text follows, ended by CR. Waits, echoes, BS edits.
  void BufferedInput(std::span<std::uint8_t> buffer);
  [[nodiscard]] bool ConsoleStatus();                  // 0Bh

  // --- drives ---
  std::uint8_t SelectDrive(std::uint8_t drive);        // 0Eh: 0 = A:; returns the drive count
  [[nodiscard]] std::uint8_t CurrentDrive() const;     // 19h: 0 = A:

  // --- FCB files; results as DOS gives them in AL ---
  std::uint8_t OpenFile(ExtendedFcb& fcb);             // 0Fh: 0 or FFh
  std::uint8_t CloseFile(ExtendedFcb& fcb);            // 10h: 0 or FFh
  // 57h/01h for an open FCB file: the directory gets this date and time when
  // the file closes, as DOS stamps a handle's. 0, or FFh for a file not open
  // or a date or time out of range (which changes nothing).
  std::uint8_t SetFileDateTime(ExtendedFcb& fcb, std::uint16_t date, std::uint16_t time);
  std::uint8_t SearchFirst(ExtendedFcb& fcb);          // 11h: 0 or FFh; entry into the DTA
  std::uint8_t SearchNext(ExtendedFcb& fcb);           // 12h
  std::uint8_t DeleteFile(ExtendedFcb& fcb);           // 13h: wildcards allowed
  std::uint8_t SequentialRead(ExtendedFcb& fcb);       // 14h: 0, 1 (end), 2, 3 (part record)
  std::uint8_t SequentialWrite(ExtendedFcb& fcb);      // 15h: 0, 1 (disk full), 2
  std::uint8_t CreateFile(ExtendedFcb& fcb);           // 16h: 0 or FFh (no directory space)
  // 16h for a file that replaces one only when it is whole: it is written
  // under a temporary name in the same directory, which no listing shows,
  // and CloseFile gives it the FCB's name (replacing the file there). Until
  // then the file of that name stays as it was. 0 or FFh, as CreateFile.
  std::uint8_t CreateReplacement(ExtendedFcb& fcb);
  // Closes a file: one made by CreateReplacement goes, and the file it was
  // to replace stays as it was; any other closes as CloseFile does.
  std::uint8_t DiscardFile(ExtendedFcb& fcb);
  std::uint8_t RenameFile(std::span<std::uint8_t> renameFcb);  // 17h: extended FCB bytes; 0 or FFh
  void SetTransferAddress(std::span<std::uint8_t> dta);         // 1Ah: at least 128 bytes
  std::uint8_t RandomRead(ExtendedFcb& fcb);           // 21h
  // 28h: `records` records from the DTA at the random record, which moves on
  // past them, as does the sequential position; 0, or 1 (disk full) with
  // `records` set to how many went.
  std::uint8_t RandomBlockWrite(ExtendedFcb& fcb, std::uint16_t& records);
  // 27h: `records` records into the DTA from the random record, which moves
  // on past them, as does the sequential position; 0, 1 (end: nothing
  // read) or 3 (the last one read is a part record, filled with zeros), with
  // `records` set to how many were read.
  std::uint8_t RandomBlockRead(ExtendedFcb& fcb, std::uint16_t& records);

  // --- long names ---
  // Every visible host file has a DOS name, its own 8.3 name or an alias
  // (platform/dos/internal/names.h says how aliases are made); these reach
  // the host name behind it, in the current directory of the FCB's drive.
  // The host name of the entry the FCB's 8.3 name reaches; nullopt if none.
  [[nodiscard]] std::optional<std::string> LongName(const ExtendedFcb& fcb);
  // The 8.3 name a host name is reached by: the entry of that name, compared
  // without case, or else the alias a new file of that name would be reached
  // by while the directory stays as it is. nullopt for a name no entry can
  // have (a leading dot, a control byte, nothing but dots).
  [[nodiscard]] std::optional<std::array<char, 11>> ShortNameFor(std::uint8_t fcbDrive, std::string_view hostName);
  // 16h under a host name (an existing one, compared without case, is
  // emptied and keeps its own spelling); `replace` makes it CreateReplacement.
  // The FCB gets the file's 8.3 name. 0 or FFh.
  enum class Creating : std::uint8_t { AtOnce, WhenWhole };
  std::uint8_t CreateNamed(ExtendedFcb& fcb, std::string_view hostName, Creating when);
  // 17h for one file, the one the FCB's 8.3 name reaches, to a host name;
  // never over another entry of that name (compared without case). 0 or FFh.
  std::uint8_t RenameNamed(const ExtendedFcb& fcb, std::string_view newHostName);
  // 11h for a host-name wildcard ('*', '?', either case) in place of the
  // FCB's 8.3 pattern; 12h goes on with it.
  std::uint8_t SearchFirstNamed(ExtendedFcb& fcb, std::string_view hostPattern);
  // The host name of the entry the last FCB search (11h/12h), or the last
  // handle search (4Eh/4Fh), put in the transfer area; "" for "." and "..".
  [[nodiscard]] std::string SearchLongName() const;
  [[nodiscard]] std::string FindLongName() const;

  // --- date, time, break checking, disk space ---
  [[nodiscard]] Date GetDate() const;                  // 2Ah
  [[nodiscard]] Time GetTime() const;                  // 2Ch
  void SetBreakChecking(bool on) { breakChecking_ = on; }   // 33h/01h
  [[nodiscard]] bool breakChecking() const { return breakChecking_; }
  [[nodiscard]] DiskFree GetFreeSpace(std::uint8_t drive) const;  // 36h: 0 = current

  // --- directories and handles (paths are DOS paths: "B:\\SUB\\FILE.TXT") ---
  DosError MakeDirectory(std::string_view path);       // 39h
  DosError RemoveDirectory(std::string_view path);     // 3Ah
  DosError ChangeDirectory(std::string_view path);     // 3Bh
  // 47h: drive 0 = current, 1 = A:; the path without drive and leading "\".
  [[nodiscard]] std::optional<std::string> GetCurrentDirectory(std::uint8_t drive) const;
  std::optional<std::uint16_t> OpenHandle(std::string_view path, DosError* error = nullptr);  // 3Dh, read
  DosError CloseHandle(std::uint16_t handle);                                                 // 3Eh
  // 3Fh: bytes read (0 at the end), or nullopt for a bad handle.
  std::optional<std::size_t> ReadHandle(std::uint16_t handle, std::span<std::uint8_t> out);
  DosError DeletePath(std::string_view path);                                                 // 41h
  DosError FindFirst(std::string_view pattern, std::uint8_t attributes);  // 4Eh: FindData into the DTA
  DosError FindNext();                                                    // 4Fh

  // --- memory ---
  Allocation Allocate(std::uint16_t paragraphs);       // 48h

  [[noreturn]] void Terminate(std::uint8_t exitCode);  // 4Ch

  // --- the host side, for start-up and tests ---
  // The host file a DOS path names ("B:\\SUB\\NAME.EXT", or a name in the
  // current directory), symlinks resolved; for a file not there, the name
  // it would get. nullopt when its drive or directory is not there.
  [[nodiscard]] std::optional<std::filesystem::path> HostPath(std::string_view path);
  [[nodiscard]] std::size_t driveCount() const;
  [[nodiscard]] const std::filesystem::path& DriveRoot(std::uint8_t drive) const;  // 0 = A:
  void SetCapacity(std::uint8_t drive, std::optional<std::uint64_t> bytes);
  void SetDirectorySlots(std::uint8_t drive, std::optional<std::uint32_t> slots);
  void SetWallClock(WallClock clock);
  // The device sinks, when start-up (or a test) decides them after construction.
  void SetPrinter(std::unique_ptr<io::Sink> printer);
  void SetAuxiliary(std::unique_ptr<io::Sink> out, std::unique_ptr<io::Source> in);
  // The host has no hidden or system files; tests mark one (kAttrHidden,
  // kAttrSystem) by its path below the drive root, e.g. "SUB/SECRET.TXT".
  void SetHiddenSystem(std::uint8_t drive, const std::string& hostPath, std::uint8_t attributes);
  [[nodiscard]] pc::Machine& machine() { return machine_; }

 private:
  struct Impl;
  static constexpr unsigned kWritesPerPoll = 32;
  void PollWhileWriting();
  pc::Machine& machine_;
  std::unique_ptr<Impl> impl_;
  bool breakChecking_ = true;
  unsigned writtenSincePoll_ = 0;
};

}  // namespace platform::dos
