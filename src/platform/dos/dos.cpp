// The DOS stand-in: construction, the console and device functions, drives,
// date and time, disk space, memory, termination. FCB calls are in
// fcb_calls.cpp, directory and handle calls in path_calls.cpp.
#include <algorithm>
#include <stdexcept>

#include "platform/dos/internal/dos_impl.h"
#include "platform/pc/machine.h"

namespace platform::dos {
namespace {

using internal::DriveState;

constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kTab = 0x09;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kBell = 0x07;
constexpr std::uint8_t kCaret = '^';
constexpr std::uint8_t kBlank = ' ';
constexpr std::uint8_t kLetterOffset = 0x40;
constexpr std::size_t kParagraph = 16;
constexpr std::uint16_t kPoolSegment = 0x1000;  // where the simulated pool starts
constexpr std::uint16_t kInvalidDrive = 0xFFFF;
constexpr std::uint16_t kBytesPerSector = 512;
constexpr std::uint32_t kMostClusters = 0xFFFF;
constexpr std::uint16_t kMostSectorsPerCluster = 0x8000;
// A console wait ends early on a key, so a long slice costs nothing.
constexpr LoopCount kConsoleWait = Milliseconds(100);

}  // namespace

namespace internal {

RelativePath DriveState::Cwd() const {
  RelativePath out;
  for (const std::string& part : cwdHost) out = Join(out, part);
  return out;
}

RelativePath Located::Directory() const {
  RelativePath out;
  for (const std::string& part : host) out = Join(out, part);
  return out;
}

}  // namespace internal

bool AttributesAllow(std::uint8_t attribute, std::uint8_t searchAttributes) {
  if ((attribute & kAttrVolume) != 0) return (searchAttributes & kAttrVolume) != 0;
  const std::uint8_t special = attribute & (kAttrHidden | kAttrSystem | kAttrDirectory);
  return (special & ~searchAttributes) == 0;
}

Dos::Impl::Impl(DosConfig config)
    : pool(static_cast<std::size_t>(config.memoryParagraphs) * kParagraph),
      printer(std::move(config.printer)),
      auxOut(std::move(config.auxOut)),
      auxIn(std::move(config.auxIn)),
      wallClock(std::move(config.wallClock)) {
  if (config.drives.empty()) throw std::invalid_argument("the DOS stand-in needs at least one drive");
  for (DriveConfig& drive : config.drives) {
    const char letter = internal::AsciiUpper(drive.letter);
    if (letter < 'A' || letter > 'Z') throw std::invalid_argument("drive letter out of range");
    const auto index = static_cast<std::size_t>(letter - 'A');
    if (drives.size() <= index) drives.resize(index + 1);
    if (drives[index]) throw std::invalid_argument(std::string("drive given twice: ") + letter);
    drives[index].emplace(internal::DriveState{letter, drive.root, internal::HostRoot(drive.root), {}, {},
                                               drive.capacityBytes, drive.directorySlots});
  }
  current = static_cast<std::uint8_t>(std::find_if(drives.begin(), drives.end(),
                                                   [](const auto& d) { return d.has_value(); }) -
                                      drives.begin());
  if (!wallClock) wallClock = [] { return std::chrono::system_clock::now(); };
}

DriveState* Dos::Impl::Drive(std::uint8_t index) {
  if (index >= drives.size() || !drives[index]) return nullptr;
  return &*drives[index];
}

DriveState* Dos::Impl::FcbDrive(std::uint8_t fcbDrive, std::uint8_t* index) {
  const std::uint8_t drive = fcbDrive == 0 ? current : static_cast<std::uint8_t>(fcbDrive - 1);
  if (fcbDrive > drives.size()) return nullptr;
  if (index != nullptr) *index = drive;
  return Drive(drive);
}

std::optional<internal::Located> Dos::Impl::Locate(std::string_view path, bool wantLast, DosError* error) {
  auto fail = [&](DosError e) -> std::optional<internal::Located> {
    if (error != nullptr) *error = e;
    return std::nullopt;
  };
  internal::DosPath parts = internal::SplitPath(path);
  if (!parts.driveValid) return fail(DosError::InvalidDrive);
  internal::Located out;
  out.drive = parts.drive.value_or(current);
  DriveState* drive = Drive(out.drive);
  if (drive == nullptr) return fail(DosError::InvalidDrive);
  if (wantLast) {
    if (parts.components.empty() || parts.trailingSeparator) return fail(DosError::FileNotFound);
    out.last = parts.components.back();
    parts.components.pop_back();
  }
  if (!parts.absolute) {
    out.host = drive->cwdHost;
    out.dos = drive->cwdDos;
  }
  for (const std::string& component : parts.components) {
    if (component == ".") continue;
    if (component == "..") {
      // ".." is taken apart here, by name: at the root there is no parent.
      if (out.host.empty()) return fail(DosError::PathNotFound);
      out.host.pop_back();
      out.dos.pop_back();
      continue;
    }
    const auto entries = drive->host.List(out.Directory());
    if (!entries) return fail(DosError::PathNotFound);
    const internal::HostEntry* found = FindNamed(*entries, component);
    if (found == nullptr || !found->stat.directory) return fail(DosError::PathNotFound);
    out.host.push_back(found->hostName);
    out.dos.push_back(internal::FcbToDosName(found->fcbName));
  }
  return out;
}

std::tm Dos::Impl::LocalTime(std::time_t t) const {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

internal::FoundEntry Dos::Impl::Describe(std::uint8_t drive, const internal::RelativePath& directory,
                                         const internal::HostEntry& entry) {
  internal::FoundEntry out;
  out.name = entry.fcbName;
  out.hostName = entry.hostName;
  out.attribute = entry.stat.directory ? kAttrDirectory : kAttrArchive;
  if (entry.stat.readOnly && !entry.stat.directory) out.attribute |= kAttrReadOnly;
  const auto extra = extraAttributes.find({drive, internal::Join(directory, entry.hostName)});
  if (extra != extraAttributes.end()) out.attribute |= extra->second;
  const std::tm local = LocalTime(entry.stat.mtime);
  out.time = internal::PackTime(local);
  out.date = internal::PackDate(local);
  out.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(entry.stat.size, 0xFFFFFFFFu));
  return out;
}

std::optional<std::vector<internal::FoundEntry>> Dos::Impl::Entries(std::uint8_t drive,
                                                                    const std::vector<std::string>& host) {
  DriveState* state = Drive(drive);
  if (state == nullptr) return std::nullopt;
  internal::RelativePath directory;
  for (const std::string& part : host) directory = internal::Join(directory, part);
  const auto listed = state->host.List(directory);
  if (!listed) return std::nullopt;
  std::vector<internal::FoundEntry> out;
  if (!host.empty()) {
    // A subdirectory lists itself and its parent first, as on a FAT disk.
    internal::RelativePath parent;
    for (std::size_t i = 0; i + 1 < host.size(); ++i) parent = internal::Join(parent, host[i]);
    const std::pair<internal::FcbName, internal::RelativePath> dots[] = {{internal::kDotName, directory},
                                                                         {internal::kDotDotName, parent}};
    for (const auto& [name, path] : dots) {
      const std::optional<internal::HostStat> st = state->host.Stat(path);
      if (!st) continue;
      internal::FoundEntry dot;
      dot.name = name;
      dot.attribute = kAttrDirectory;
      const std::tm local = LocalTime(st->mtime);
      dot.time = internal::PackTime(local);
      dot.date = internal::PackDate(local);
      out.push_back(dot);
    }
  }
  for (const internal::HostEntry& entry : *listed) out.push_back(Describe(drive, directory, entry));
  return out;
}

Dos::Dos(pc::Machine& machine, DosConfig config)
    : machine_(machine), impl_(std::make_unique<Impl>(std::move(config))) {}

Dos::~Dos() {
  // A replacement still being written at the end never got whole.
  for (internal::FcbFile& file : impl_->fcbFiles) {
    if (file.replacement) impl_->Abandon(file);
  }
  if (impl_->printer) impl_->printer->Flush();
  if (impl_->auxOut) impl_->auxOut->Flush();
}

// --- console, auxiliary, printer ---

namespace {

std::uint8_t WaitForKey(pc::Machine& machine) {
  for (;;) {
    machine.Poll();
    if (const std::optional<std::uint8_t> key = machine.terminal().ReadKeyByte()) return *key;
    machine.clock().WaitForInput(kConsoleWait);
  }
}

}  // namespace

std::uint8_t Dos::ReadKeyEcho() {
  const std::uint8_t c = WaitForKey(machine_);
  DisplayChar(c);
  return c;
}

void Dos::PollWhileWriting() {
  // Text is written a byte a call (the online loop shows what the line
  // brings): the PC is pumped every few bytes, often enough that the line
  // keeps flowing into the ring while a long text is written, without
  // asking a receive handler that holds its byte back again for every byte.
  if (++writtenSincePoll_ < kWritesPerPoll) return;
  writtenSincePoll_ = 0;
  machine_.Poll();
}

void Dos::DisplayChar(std::uint8_t c) {
  PollWhileWriting();
  machine_.terminal().Output(c);
}

std::optional<std::uint8_t> Dos::AuxIn() {
  machine_.Poll();
  return impl_->auxIn ? impl_->auxIn->Get() : std::nullopt;
}

void Dos::AuxOut(std::uint8_t c) {
  machine_.Poll();
  if (impl_->auxOut) impl_->auxOut->Put(c);
}

void Dos::PrinterOut(std::uint8_t c) {
  machine_.Poll();
  if (impl_->printer) impl_->printer->Put(c);
}

std::optional<std::uint8_t> Dos::DirectConsoleInput() {
  machine_.Poll();
  return machine_.terminal().ReadKeyByte();
}

void Dos::DirectConsoleOutput(std::uint8_t c) {
  PollWhileWriting();
  machine_.terminal().Output(c);
}

void Dos::BufferedInput(std::span<std::uint8_t> buffer) {
  if (buffer.size() < 3 || buffer[0] == 0) return;
  // The limit counts the CR; the buffer must also hold the two header bytes.
  const std::size_t limit = std::min<std::size_t>(buffer[0], buffer.size() - 2);
  std::size_t count = 0;
  auto echo = [&](std::uint8_t c) {
    if (c < kBlank && c != kTab) {
      DisplayChar(kCaret);
      DisplayChar(static_cast<std::uint8_t>(c + kLetterOffset));
    } else {
      DisplayChar(c);
    }
  };
  for (;;) {
    const std::uint8_t c = WaitForKey(machine_);
    if (c == 0) {
      WaitForKey(machine_);  // an extended key: its scan code is dropped too
      continue;
    }
    if (c == kCarriageReturn) break;
    if (c == kBackspace) {
      if (count == 0) continue;
      const std::uint8_t gone = buffer[2 + --count];
      const int columns = (gone < kBlank && gone != kTab) ? 2 : 1;
      for (int i = 0; i < columns; ++i) {
        DisplayChar(kBackspace);
        DisplayChar(kBlank);
        DisplayChar(kBackspace);
      }
      continue;
    }
    if (count + 1 >= limit) {
      DisplayChar(kBell);  // full: only CR is taken now
      continue;
    }
    buffer[2 + count++] = c;
    if (c == kLineFeed) {
      DisplayChar(kCarriageReturn);
      DisplayChar(kLineFeed);
    } else {
      echo(c);
    }
  }
  buffer[2 + count] = kCarriageReturn;
  buffer[1] = static_cast<std::uint8_t>(count);
  DisplayChar(kCarriageReturn);
}

bool Dos::ConsoleStatus() {
  machine_.Poll();
  return machine_.terminal().KeyWaiting();
}

// --- drives ---

std::uint8_t Dos::SelectDrive(std::uint8_t drive) {
  if (impl_->Drive(drive) != nullptr) impl_->current = drive;
  return static_cast<std::uint8_t>(driveCount());
}

std::uint8_t Dos::CurrentDrive() const { return impl_->current; }

void Dos::SetTransferAddress(std::span<std::uint8_t> dta) { impl_->dta = dta; }

// --- date, time, disk space ---

Date Dos::GetDate() const {
  const std::time_t now = std::chrono::system_clock::to_time_t(impl_->wallClock());
  const std::tm local = impl_->LocalTime(now);
  return Date{static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint8_t>(local.tm_mon + 1),
              static_cast<std::uint8_t>(local.tm_mday), static_cast<std::uint8_t>(local.tm_wday)};
}

Time Dos::GetTime() const {
  const auto now = impl_->wallClock();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const std::tm local = impl_->LocalTime(seconds);
  const auto sinceSecond = now - std::chrono::system_clock::from_time_t(seconds);
  const auto hundredths = std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count() / 10;
  return Time{static_cast<std::uint8_t>(local.tm_hour), static_cast<std::uint8_t>(local.tm_min),
              static_cast<std::uint8_t>(local.tm_sec),
              static_cast<std::uint8_t>(std::clamp<long long>(hundredths, 0, 99))};
}

DiskFree Dos::GetFreeSpace(std::uint8_t drive) const {
  const std::uint8_t index = drive == 0 ? impl_->current : static_cast<std::uint8_t>(drive - 1);
  const DriveState* state = impl_->Drive(index);
  const std::optional<internal::HostRoot::Space> space =
      state != nullptr ? state->host.FreeSpace() : std::nullopt;
  if (!space) return DiskFree{kInvalidDrive, 0, 0, 0};
  std::uint64_t freeBytes = space->freeBytes;
  if (state->freeBytes) freeBytes = std::min(freeBytes, *state->freeBytes);
  const std::uint64_t totalBytes = std::max(space->totalBytes, freeBytes);
  // Clusters grow until the disk's clusters fit DOS's 16-bit count.
  std::uint16_t sectorsPerCluster = 1;
  while (sectorsPerCluster < kMostSectorsPerCluster &&
         totalBytes / (static_cast<std::uint64_t>(kBytesPerSector) * sectorsPerCluster) > kMostClusters) {
    sectorsPerCluster = static_cast<std::uint16_t>(sectorsPerCluster * 2);
  }
  const std::uint64_t clusterBytes = static_cast<std::uint64_t>(kBytesPerSector) * sectorsPerCluster;
  return DiskFree{sectorsPerCluster,
                  static_cast<std::uint16_t>(std::min<std::uint64_t>(freeBytes / clusterBytes, kMostClusters)),
                  kBytesPerSector,
                  static_cast<std::uint16_t>(std::min<std::uint64_t>(totalBytes / clusterBytes, kMostClusters))};
}

// --- memory ---

Allocation Dos::Allocate(std::uint16_t paragraphs) {
  const std::uint32_t total = static_cast<std::uint32_t>(impl_->pool.size() / kParagraph);
  const std::uint32_t left = total - impl_->poolUsedParagraphs;
  if (paragraphs > left) {
    return Allocation{false, 0, static_cast<std::uint16_t>(std::min<std::uint32_t>(left, 0xFFFF)), {}};
  }
  Allocation out;
  out.ok = true;
  out.segment = static_cast<std::uint16_t>(kPoolSegment + impl_->poolUsedParagraphs);
  out.block = impl_->pool.span().subspan(impl_->poolUsedParagraphs * kParagraph,
                                         static_cast<std::size_t>(paragraphs) * kParagraph);
  impl_->poolUsedParagraphs += paragraphs;
  return out;
}

void Dos::Terminate(std::uint8_t exitCode) {
  if (impl_->printer) impl_->printer->Flush();
  if (impl_->auxOut) impl_->auxOut->Flush();
  machine_.FlushOutput();
  throw ProgramTerminated{exitCode};
}

// --- the host side ---

std::optional<std::filesystem::path> Dos::HostPath(std::string_view path) {
  const std::optional<internal::Located> where = impl_->Locate(path, true, nullptr);
  if (!where) return std::nullopt;
  const DriveState* state = impl_->Drive(where->drive);
  if (state == nullptr) return std::nullopt;
  std::filesystem::path host = state->rootPath;
  for (const std::string& component : where->host) host /= component;
  std::string name = where->last;
  if (const auto entries = state->host.List(where->Directory())) {
    if (const internal::HostEntry* e = Impl::FindNamed(*entries, where->last)) name = e->hostName;
  }
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(host / name, error);
  if (error) return host / name;
  return resolved;
}

std::size_t Dos::driveCount() const { return impl_->drives.size(); }

const std::filesystem::path& Dos::DriveRoot(std::uint8_t drive) const {
  const DriveState* state = impl_->Drive(drive);
  if (state == nullptr) throw std::out_of_range("no such drive");
  return state->rootPath;
}

void Dos::SetCapacity(std::uint8_t drive, std::optional<std::uint64_t> bytes) {
  if (DriveState* state = impl_->Drive(drive)) state->freeBytes = bytes;
}

void Dos::SetDirectorySlots(std::uint8_t drive, std::optional<std::uint32_t> slots) {
  if (DriveState* state = impl_->Drive(drive)) state->freeSlots = slots;
}

void Dos::SetWallClock(WallClock clock) {
  impl_->wallClock = clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); };
}

void Dos::SetPrinter(std::unique_ptr<io::Sink> printer) {
  if (impl_->printer) impl_->printer->Flush();
  impl_->printer = std::move(printer);
}

void Dos::SetAuxiliary(std::unique_ptr<io::Sink> out, std::unique_ptr<io::Source> in) {
  if (impl_->auxOut) impl_->auxOut->Flush();
  impl_->auxOut = std::move(out);
  impl_->auxIn = std::move(in);
}

void Dos::SetHiddenSystem(std::uint8_t drive, const std::string& hostPath, std::uint8_t attributes) {
  impl_->extraAttributes[{drive, hostPath}] = attributes & (kAttrHidden | kAttrSystem);
}

}  // namespace platform::dos
