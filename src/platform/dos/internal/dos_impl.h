// platform/dos/internal/dos_impl.h: the state behind platform::dos::Dos,
// shared by the files that implement its calls.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/internal/host_fs.h"
#include "platform/dos/internal/names.h"
#include "platform/pc/zeroed_memory.h"

namespace platform::dos {

namespace internal {

// A drive: its host root, its current directory, and the test budgets.
struct DriveState {
  char letter;
  std::filesystem::path rootPath;
  HostRoot host;
  std::vector<std::string> cwdHost;  // host names of the current directory's components
  std::vector<std::string> cwdDos;   // the same as DOS names
  std::optional<std::uint64_t> freeBytes;  // bytes new writes may still take
  std::optional<std::uint32_t> freeSlots;  // directory entries that may still be made

  [[nodiscard]] RelativePath Cwd() const;
};

// A directory resolved from a DOS path, and the last component when asked for.
struct Located {
  std::uint8_t drive = 0;          // 0 = A:
  std::vector<std::string> host;   // host components of the directory
  std::vector<std::string> dos;    // DOS components of the directory
  std::string last;                // the final component (the file), as typed
  [[nodiscard]] RelativePath Directory() const;
};

// An entry as the searches report it.
struct FoundEntry {
  FcbName name;
  std::uint8_t attribute = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t size = 0;
  std::string hostName;  // empty for "." and ".."
};

// A file opened or created through an FCB. The FCB's reserved bytes hold the
// slot and its generation, so a stale FCB is told from the slot's new owner.
struct FcbFile {
  UniqueFd fd;
  std::uint8_t drive = 0;
  std::uint32_t generation = 0;
  std::uint64_t lastUse = 0;
  bool written = false;
  std::optional<std::time_t> stamp;  // the modification time to give it at close
  // A replacement (CreateReplacement) is written under `temporary` and takes
  // the name `target` only when it closes.
  struct Replacement {
    RelativePath directory;
    std::string temporary;
    std::string target;
    std::optional<std::uint64_t> replacedSize;  // the file it replaces, when there is one
  };
  std::optional<Replacement> replacement;
};

struct Search {
  std::uint32_t id = 0;
  std::uint8_t drive = 0;
  std::vector<FoundEntry> entries;
  std::size_t next = 0;
};

}  // namespace internal

struct Dos::Impl {
  explicit Impl(DosConfig config);

  std::vector<std::optional<internal::DriveState>> drives;  // by letter, 0 = A:
  std::uint8_t current = 0;
  std::array<std::uint8_t, 128> initialTransferArea{};
  std::span<std::uint8_t> dta{initialTransferArea};

  static constexpr std::size_t kFcbSlots = 64;
  std::array<internal::FcbFile, kFcbSlots> fcbFiles;
  std::uint32_t nextGeneration = 1;
  std::uint64_t useCounter = 0;

  static constexpr std::uint16_t kFirstHandle = 5;  // 0-4 are the standard devices
  static constexpr std::size_t kHandles = 20;
  std::array<internal::UniqueFd, kHandles> handles;

  std::uint32_t nextSearchId = 1;
  internal::Search fcbSearch;
  internal::Search findSearch;

  platform::pc::ZeroedMemory pool;
  std::uint32_t poolUsedParagraphs = 0;

  std::unique_ptr<io::Sink> printer;
  std::unique_ptr<io::Sink> auxOut;
  std::unique_ptr<io::Source> auxIn;
  WallClock wallClock;

  std::map<std::pair<std::uint8_t, std::string>, std::uint8_t> extraAttributes;

  // --- helpers shared by the call files ---
  // The drive an FCB drive byte or a 0 = A: index names, when it exists.
  internal::DriveState* Drive(std::uint8_t index);
  internal::DriveState* FcbDrive(std::uint8_t fcbDrive, std::uint8_t* index);
  // Resolves a DOS path to a directory; with `wantLast` the final component
  // is kept apart as the file name. Errors as DOS reports them.
  [[nodiscard]] std::optional<internal::Located> Locate(std::string_view path, bool wantLast, DosError* error);
  // The visible entries of a directory as the searches report them, with
  // "." and ".." first in a subdirectory.
  [[nodiscard]] std::optional<std::vector<internal::FoundEntry>> Entries(std::uint8_t drive,
                                                                         const std::vector<std::string>& host);
  [[nodiscard]] internal::FoundEntry Describe(std::uint8_t drive, const internal::RelativePath& directory,
                                              const internal::HostEntry& entry);
  std::tm LocalTime(std::time_t t) const;

  // FCB files (fcb_calls.cpp).
  // Where a create of the FCB's name lands: the file of that name it takes
  // the place of, or the host name a new one gets; nullopt when DOS would
  // refuse the create (a wildcard, a directory or a protected file of that
  // name, no room in the directory).
  struct CreateTarget {
    internal::DriveState* state = nullptr;
    std::uint8_t drive = 0;
    internal::RelativePath directory;
    std::string hostName;
    internal::FcbName dosName{};  // what the file is reached by once made
    std::optional<internal::HostEntry> existing;
  };
  // With a host name, the create is of that name (CreateNamed) rather than
  // the FCB's 8.3 name.
  [[nodiscard]] std::optional<CreateTarget> FindCreateTarget(const ExtendedFcb& x,
                                                             std::optional<std::string_view> hostName);
  std::uint8_t CreateAt(ExtendedFcb& x, const CreateTarget& target);
  std::uint8_t ReplaceAt(ExtendedFcb& x, const CreateTarget& target);
  // The entry a handle-call component names: by its DOS name, or else by its
  // host name compared without case.
  [[nodiscard]] static const internal::HostEntry* FindNamed(const std::vector<internal::HostEntry>& entries,
                                                            std::string_view component);
  // Fills the FCB for a file just created, stamped with its host time.
  void FillCreated(ExtendedFcb& x, std::uint8_t drive, internal::UniqueFd fd);
  internal::FcbFile* Lookup(const Fcb& fcb);
  std::size_t AcquireSlot();
  // Closes the slot's file; a replacement's temporary goes and the file it
  // was to replace stays.
  void Abandon(internal::FcbFile& file);
  void FillOpened(ExtendedFcb& x, std::uint8_t drive, internal::UniqueFd fd, bool written,
                  const internal::FoundEntry& info);
  std::uint8_t EmitFcbEntry(const ExtendedFcb& x);
  std::uint8_t ReadRecord(const Fcb& fcb, std::uint64_t offset);
  // Handle search (path_calls.cpp).
  DosError EmitFindEntry();
};

// Whether a search with `searchAttributes` reports an entry with `attribute`.
[[nodiscard]] bool AttributesAllow(std::uint8_t attribute, std::uint8_t searchAttributes);

}  // namespace platform::dos
