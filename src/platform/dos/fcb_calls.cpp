// The FCB functions of the DOS stand-in: open, close, search, delete,
// sequential and random records, create, rename (0Fh-17h, 21h).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ctime>

#include "platform/dos/internal/dos_impl.h"

namespace platform::dos {
namespace {

using internal::DriveState;
using internal::FcbFile;
using internal::FcbName;
using internal::FoundEntry;

// The value 1 means end of file from a read and disk full from a write, so a caller tells them
// apart by the function it called. The record functions also return 1 for an FCB that is not open.
constexpr std::uint8_t kOk = 0x00;
constexpr std::uint8_t kFailed = 0xFF;
constexpr std::uint8_t kEndOfFile = 1;
constexpr std::uint8_t kDiskFull = 1;
constexpr std::uint8_t kTransferAreaTooSmall = 2;
constexpr std::uint8_t kPartRecord = 3;
constexpr std::uint16_t kRecordSize = 128;
constexpr std::uint8_t kRecordsPerBlock = 128;
// This mark goes into the reserved bytes of the FCB proper, while the search mark goes into those
// of the extended header, so one FCB can hold an open file and a running search together.
constexpr std::uint8_t kOpenMark = 'Z';  // in the FCB's reserved bytes: an open file's slot
constexpr std::uint8_t kSearchMark = 'S';

// Name and extension are joined without a dot or trimming, as 11 blank-filled characters. A '?' is
// copied like any other character, so the result can serve as a pattern too.
FcbName NameOf(const Fcb& fcb) {
  FcbName out;
  std::memcpy(out.data(), fcb.name.data(), 8);
  std::memcpy(out.data() + 8, fcb.extension.data(), 3);
  return out;
}

// Only an extended header carries an attribute byte that counts; for a plain FCB the search runs
// with attributes 0.
std::uint8_t SearchAttributesOf(const ExtendedFcb& fcb) {
  return fcb.flag == kExtendedFcbFlag ? fcb.attribute : 0;
}

// Zero stands for 128, so the block functions can divide by the result.
std::uint16_t RecordSizeOf(const Fcb& fcb) {
  const std::uint16_t size = fcb.recordSize.Get();
  return size == 0 ? kRecordSize : size;
}

// Block 2, record 5 with 128-byte records gives (2 * 128 + 5) * 128 = 33408. The sum is done in 64
// bits because a high block number with large records passes 32 bits.
std::uint64_t SequentialOffset(const Fcb& fcb) {
  return (static_cast<std::uint64_t>(fcb.currentBlock.Get()) * kRecordsPerBlock + fcb.currentRecord) *
         RecordSizeOf(fcb);
}

// After record 127 of block 3 comes record 0 of block 4.
void AdvanceRecord(Fcb& fcb) {
  if (++fcb.currentRecord == kRecordsPerBlock) {
    fcb.currentRecord = 0;
    fcb.currentBlock.Set(static_cast<std::uint16_t>(fcb.currentBlock.Get() + 1));
  }
}

// Slot 3 with generation 258 is stored as the bytes 3, 2, 1, 0, 0, 'Z'. The slot has one byte, so
// slot numbers must stay below 256. Lookup reads this layout back, and the two must change
// together.
void StampOpen(Fcb& fcb, std::size_t slot, std::uint32_t generation) {
  fcb.reserved.fill(0);
  fcb.reserved[0] = static_cast<std::uint8_t>(slot);
  for (int i = 0; i < 4; ++i) fcb.reserved[static_cast<std::size_t>(1 + i)] = static_cast<std::uint8_t>(generation >> (8 * i));
  fcb.reserved[5] = kOpenMark;
}

// Reads four bytes, low byte first. It serves both the generation in an open FCB and the search id
// in the extended header.
std::uint32_t ReadStamp(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return value;
}

// The host name for a file DOS makes: in lower case when the directory has
// a host file of the same name part in lower case, so that editing or
// receiving notes.txt leaves notes.txt (and notes.bak), not NOTES.TXT
// beside it; else as DOS spells it.
std::optional<std::string> NewHostName(const FcbName& name, const std::vector<internal::HostEntry>& entries) {
  std::optional<std::string> host = internal::FcbToHostName(name);
  if (!host) return host;
  constexpr std::size_t kNamePart = 8;
  for (const internal::HostEntry& e : entries) {
    // Only the eight name characters are compared, so notes.txt decides the case for a new
    // NOTES.BAK. The test for capitals below takes in the whole host name: notes.TXT does not
    // count as lower case.
    if (!std::equal(name.begin(), name.begin() + kNamePart, e.fcbName.begin())) continue;
    const bool lower = std::none_of(e.hostName.begin(), e.hostName.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!lower) continue;
    for (char& c : *host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    break;
  }
  return host;
}

}  // namespace

// The open file an FCB refers to, if its stamp is still good.
FcbFile* Dos::Impl::Lookup(const Fcb& fcb) {
  // These bytes lie in the program's own memory and may hold anything, so the mark and the slot's
  // range are checked before the table is indexed.
  if (fcb.reserved[5] != kOpenMark) return nullptr;
  const std::size_t slot = fcb.reserved[0];
  if (slot >= fcbFiles.size()) return nullptr;
  FcbFile& file = fcbFiles[slot];
  // The generation catches an FCB whose slot has since gone to another file: a stamp of slot 2,
  // generation 7 no longer matches once slot 2 holds generation 12.
  if (!file.fd.valid() || file.generation != ReadStamp(&fcb.reserved[1])) return nullptr;
  // A successful lookup counts as a use, which is what keeps a busy file from being chosen by
  // AcquireSlot.
  file.lastUse = ++useCounter;
  return &file;
}

// A free slot. A file that is only read is never closed (DOS needs no close
// for it), so when the table is full the one unused longest goes, preferring
// a file that was only read.
std::size_t Dos::Impl::AcquireSlot() {
  // The table's size stands for "none chosen yet". The table needs at least one slot, as the
  // chosen one is indexed after the loop.
  std::size_t best = fcbFiles.size();
  for (std::size_t i = 0; i < fcbFiles.size(); ++i) {
    const FcbFile& file = fcbFiles[i];
    if (!file.fd.valid()) return i;
    if (best == fcbFiles.size()) {
      best = i;
      continue;
    }
    const FcbFile& chosen = fcbFiles[best];
    // Being written outweighs age: a file only read and last used at 90 goes before a written one
    // last used at 5. Between two of the same kind the smaller lastUse goes.
    if (file.written != chosen.written ? !file.written : file.lastUse < chosen.lastUse) best = i;
  }
  // The evicted file is closed without CloseFile's trimming, date stamp or replacement step. Its
  // FCB then fails in Lookup, first for the closed descriptor and later for the new generation.
  Abandon(fcbFiles[best]);
  return best;
}

// Ends an open file without completing it. For a replacement the temporary is removed and its
// share of the budgets given back; for any other file only the descriptor is closed, and what was
// written stays.
void Dos::Impl::Abandon(FcbFile& file) {
  if (file.replacement) {
    // The size has to be read while the descriptor is still open, since it is what the byte budget
    // gets back once the temporary is gone.
    const std::optional<internal::HostStat> st = internal::StatFd(file.fd.get());
    DriveState* state = Drive(file.drive);
    if (state != nullptr && state->host.Unlink(file.replacement->directory, file.replacement->temporary)) {
      if (state->freeBytes && st) *state->freeBytes += st->size;
      // ReplaceAt takes a directory slot only when there was no file to replace, so only then is
      // one returned.
      if (state->freeSlots && !file.replacement->replacedSize) ++*state->freeSlots;
    }
    file.replacement.reset();
  }
  file.fd.Reset();
}

// Takes over the descriptor, puts it in a slot and ties the FCB to it. The name fields are left
// alone, and so are the current and random record numbers, which the program sets itself.
void Dos::Impl::FillOpened(ExtendedFcb& x, std::uint8_t drive, internal::UniqueFd fd, bool written,
                           const FoundEntry& info) {
  const std::size_t slot = AcquireSlot();
  FcbFile& file = fcbFiles[slot];
  file.fd = std::move(fd);
  file.drive = drive;
  // A new generation for each opening makes stamps left from the slot's earlier files stale.
  file.generation = nextGeneration++;
  file.lastUse = ++useCounter;
  file.written = written;
  // The slot may have held another file, whose pending date or replacement must not be applied to
  // this one when it closes.
  file.stamp.reset();
  file.replacement.reset();
  Fcb& fcb = x.fcb;
  // The default drive is written out as a number, so the FCB goes on naming the same drive after
  // the program selects another.
  if (fcb.drive == 0) fcb.drive = static_cast<std::uint8_t>(drive + 1);
  fcb.currentBlock.Set(0);
  // Opening resets the record size to 128, so a program that wants another size has to set it
  // after this call.
  fcb.recordSize.Set(kRecordSize);
  fcb.fileSize.Set(info.size);
  fcb.date.Set(info.date);
  fcb.time.Set(info.time);
  StampOpen(fcb, slot, file.generation);
}

std::uint8_t Dos::OpenFile(ExtendedFcb& x) {
  std::uint8_t drive = 0;
  DriveState* state = impl_->FcbDrive(x.fcb.drive, &drive);
  if (state == nullptr) return kFailed;
  const internal::RelativePath cwd = state->Cwd();
  const auto entries = state->host.List(cwd);
  if (!entries) return kFailed;
  const FcbName pattern = NameOf(x.fcb);
  // The first file that fits both name and attributes is taken. If the host then refuses to open
  // it, the call fails and later matches are not tried.
  for (const internal::HostEntry& entry : *entries) {
    if (entry.stat.directory || !internal::FcbMatches(pattern, entry.fcbName)) continue;
    const FoundEntry info = impl_->Describe(drive, cwd, entry);
    if (!AttributesAllow(info.attribute, SearchAttributesOf(x))) continue;
    internal::UniqueFd fd = internal::OpenFile(state->host, internal::Join(cwd, entry.hostName),
                                               internal::OpenFor::ReadWrite);
    if (!fd.valid()) return kFailed;
    // The file starts as not written, so unless a write follows, CloseFile leaves its length alone
    // and AcquireSlot prefers it for eviction.
    impl_->FillOpened(x, drive, std::move(fd), false, info);
    return kOk;
  }
  return kFailed;
}

std::uint8_t Dos::CloseFile(ExtendedFcb& x) {
  FcbFile* file = impl_->Lookup(x.fcb);
  if (file == nullptr) return kFailed;
  // As DOS writes the FCB's file size into the directory on close, a
  // written file ends at that size: a program that knows the exact length
  // of what it wrote in whole records sets it to drop the last record's fill.
  if (file->written) {
    const std::optional<internal::HostStat> st = internal::StatFd(file->fd.get());
    const std::uint64_t size = x.fcb.fileSize.Get();
    // Three records of 128 bytes make 384; with the FCB's size set to 300 the file is cut to 300
    // and 84 bytes return to the budget. A size larger than the file does not extend it.
    if (st && st->size > size) {
      // A failed cut leaves the file open and the FCB stamped, so the program still holds it.
      if (!internal::TruncateFd(file->fd.get(), size)) return kFailed;
      DriveState* state = impl_->Drive(file->drive);
      if (state != nullptr && state->freeBytes) *state->freeBytes += st->size - size;
    }
  }
  // A stamp that cannot be set leaves the time of the last write: the data
  // is what counts.
  if (file->stamp) (void)internal::SetModifiedFd(file->fd.get(), *file->stamp);
  if (file->replacement) {
    DriveState* state = impl_->Drive(file->drive);
    const FcbFile::Replacement& r = *file->replacement;
    if (state == nullptr || !state->host.Replace(r.directory, r.temporary, r.target)) {
      // The temporary could not take the target's name, so it is removed and the FCB released; the
      // caller learns from the result that the new contents are lost.
      impl_->Abandon(*file);
      x.fcb.reserved.fill(0);
      return kFailed;
    }
    // The old file took up room until this moment, so its size is credited only now. This must
    // come before the reset below, because r refers into the object being cleared.
    if (state->freeBytes && r.replacedSize) *state->freeBytes += *r.replacedSize;
    file->replacement.reset();
  }
  file->fd.Reset();
  x.fcb.reserved.fill(0);
  return kOk;
}

std::uint8_t Dos::DiscardFile(ExtendedFcb& x) {
  FcbFile* file = impl_->Lookup(x.fcb);
  if (file == nullptr) return kFailed;
  // With no replacement pending there is nothing to take back, so the data written so far is kept.
  if (!file->replacement) return CloseFile(x);
  impl_->Abandon(*file);
  x.fcb.reserved.fill(0);
  return kOk;
}

// The date is only remembered here, because later writes would change the host's time again;
// CloseFile applies it. The FCB fields change after both checks have passed, so a refused date
// leaves them as they were.
std::uint8_t Dos::SetFileDateTime(ExtendedFcb& x, std::uint16_t date, std::uint16_t time) {
  FcbFile* file = impl_->Lookup(x.fcb);
  if (file == nullptr) return kFailed;
  std::optional<std::tm> local = internal::UnpackDateTime(date, time);
  if (!local) return kFailed;
  // The packed date and time are local time, which mktime turns into the host's time value.
  const std::time_t when = std::mktime(&*local);
  if (when == static_cast<std::time_t>(-1)) return kFailed;
  file->stamp = when;
  x.fcb.date.Set(date);
  x.fcb.time.Set(time);
  return kOk;
}

// Hands out the next entry of the stored search; SearchFirst and SearchNext both end here, so the
// first result and the later ones have the same form.
std::uint8_t Dos::Impl::EmitFcbEntry(const ExtendedFcb& x) {
  internal::Search& search = fcbSearch;
  if (search.next >= search.entries.size()) return kFailed;
  const FoundEntry& found = search.entries[search.next++];
  std::size_t at = 0;
  const bool extended = x.flag == kExtendedFcbFlag;
  // A plain search needs 33 bytes, the drive byte and the 32-byte entry; an extended one needs 40,
  // with the 7-byte header in front.
  if (dta.size() < (extended ? 7u : 0u) + 1 + sizeof(DirectoryEntry)) return kFailed;
  if (extended) {
    dta[0] = kExtendedFcbFlag;
    std::fill_n(dta.begin() + 1, 5, 0);
    dta[6] = x.attribute;
    at = 7;
  }
  dta[at] = static_cast<std::uint8_t>(search.drive + 1);
  // Starting from zeros gives the reserved bytes and the first cluster, which are not filled in
  // below, a defined value.
  DirectoryEntry entry{};
  std::memcpy(entry.name.data(), found.name.data(), 8);
  std::memcpy(entry.extension.data(), found.name.data() + 8, 3);
  entry.attribute = found.attribute;
  entry.time.Set(found.time);
  entry.date.Set(found.date);
  entry.size.Set(found.size);
  std::memcpy(dta.data() + at + 1, &entry, sizeof entry);
  return kOk;
}

std::uint8_t Dos::SearchFirst(ExtendedFcb& x) {
  std::uint8_t drive = 0;
  DriveState* state = impl_->FcbDrive(x.fcb.drive, &drive);
  if (state == nullptr) return kFailed;
  const auto entries = impl_->Entries(drive, state->cwdHost);
  if (!entries) return kFailed;
  const FcbName pattern = NameOf(x.fcb);
  // The matches are collected in full now, so files made or deleted between calls of SearchNext do
  // not change what it returns.
  internal::Search search;
  search.id = impl_->nextSearchId++;
  search.drive = drive;
  for (const FoundEntry& entry : *entries) {
    if (internal::FcbMatches(pattern, entry.name) && AttributesAllow(entry.attribute, SearchAttributesOf(x))) {
      search.entries.push_back(entry);
    }
  }
  // One FCB search is kept at a time. Starting another replaces it, and an FCB holding the earlier
  // id then fails in SearchNext.
  impl_->fcbSearch = std::move(search);
  // The search goes on from the FCB, as in DOS: its header keeps the search's id.
  for (int i = 0; i < 4; ++i) x.reserved[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(impl_->fcbSearch.id >> (8 * i));
  x.reserved[4] = kSearchMark;
  return impl_->EmitFcbEntry(x);
}

std::uint8_t Dos::SearchNext(ExtendedFcb& x) {
  // Both the mark and the id must fit, so a header that never started a search, or whose search
  // was replaced, gets no entries from another one.
  if (x.reserved[4] != kSearchMark || ReadStamp(x.reserved.data()) != impl_->fcbSearch.id) return kFailed;
  return impl_->EmitFcbEntry(x);
}

std::uint8_t Dos::DeleteFile(ExtendedFcb& x) {
  std::uint8_t drive = 0;
  DriveState* state = impl_->FcbDrive(x.fcb.drive, &drive);
  if (state == nullptr) return kFailed;
  const internal::RelativePath cwd = state->Cwd();
  const auto entries = state->host.List(cwd);
  if (!entries) return kFailed;
  const FcbName pattern = NameOf(x.fcb);
  unsigned deleted = 0;
  // The loop runs over a listing taken beforehand, so deleting does not disturb it. Files that are
  // protected or that the host will not remove are passed over, and one deletion is enough for
  // success.
  for (const internal::HostEntry& entry : *entries) {
    if (entry.stat.directory || !internal::FcbMatches(pattern, entry.fcbName)) continue;
    const FoundEntry info = impl_->Describe(drive, cwd, entry);
    if ((info.attribute & kAttrReadOnly) != 0 || !AttributesAllow(info.attribute, SearchAttributesOf(x))) continue;
    if (!state->host.Unlink(cwd, entry.hostName)) continue;
    ++deleted;
    if (state->freeBytes) *state->freeBytes += entry.stat.size;
    if (state->freeSlots) ++*state->freeSlots;
  }
  return deleted > 0 ? kOk : kFailed;
}

// Reads the record at `offset` into the transfer area: 0 whole, 3 part (the
// rest zero), 1 nothing left.
std::uint8_t Dos::Impl::ReadRecord(const Fcb& fcb, std::uint64_t offset) {
  FcbFile* file = Lookup(fcb);
  if (file == nullptr) return kEndOfFile;
  const std::uint16_t size = RecordSizeOf(fcb);
  if (dta.size() < size) return kTransferAreaTooSmall;
  const std::span<std::uint8_t> record = dta.first(size);
  const std::optional<std::size_t> n = internal::ReadAt(file->fd.get(), record, offset);
  if (!n || *n == 0) return kEndOfFile;
  // With a 300-byte file and 128-byte records, the read at 256 gets 44 bytes, clears the other 84
  // and returns 3; the read at 384 gets none and returns 1. Without the fill, the previous
  // record's bytes would show in the tail.
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(*n), record.end(), 0);
  return *n == size ? kOk : kPartRecord;
}

std::uint8_t Dos::SequentialRead(ExtendedFcb& x) {
  const std::uint8_t result = impl_->ReadRecord(x.fcb, SequentialOffset(x.fcb));
  // A part record counts as read and moves the position. At the end or on an error the position
  // stays, so a repeated call asks for the same record.
  if (result == kOk || result == kPartRecord) AdvanceRecord(x.fcb);
  return result;
}

std::uint8_t Dos::RandomRead(ExtendedFcb& x) {
  Fcb& fcb = x.fcb;
  const std::uint32_t record = fcb.randomRecord.Get();
  // Random access moves the sequential position to the same record.
  fcb.currentBlock.Set(static_cast<std::uint16_t>(record / kRecordsPerBlock));
  // Record 300 becomes block 2, record 44. Nothing advances afterwards, so a SequentialRead that
  // follows reads this same record again.
  fcb.currentRecord = static_cast<std::uint8_t>(record % kRecordsPerBlock);
  return impl_->ReadRecord(fcb, static_cast<std::uint64_t>(record) * RecordSizeOf(fcb));
}

std::uint8_t Dos::SequentialWrite(ExtendedFcb& x) {
  Fcb& fcb = x.fcb;
  FcbFile* file = impl_->Lookup(fcb);
  if (file == nullptr) return kDiskFull;
  DriveState* state = impl_->Drive(file->drive);
  const std::uint16_t size = RecordSizeOf(fcb);
  if (impl_->dta.size() < size) return kTransferAreaTooSmall;
  const std::uint64_t offset = SequentialOffset(fcb);
  if (state == nullptr) return kDiskFull;
  const std::uint64_t end = offset + size;
  // The file's growth counts only against a drive given a capacity; other
  // writes cost no look at the file's size (a stream writes many records).
  std::uint64_t growth = 0;
  if (state->freeBytes) {
    const std::optional<internal::HostStat> st = internal::StatFd(file->fd.get());
    if (!st) return kDiskFull;
    // Only bytes past the present end cost anything: writing 256 to 384 in a 300-byte file costs
    // 84, and rewriting a record inside the file costs nothing. Bytes skipped before the offset
    // count as growth too.
    growth = end > st->size ? end - st->size : 0;
    if (growth > *state->freeBytes) return kDiskFull;
  }
  if (!internal::WriteAt(file->fd.get(), impl_->dta.first(size), offset)) return kDiskFull;
  // The budget is charged only after the write has succeeded, so a failed write costs nothing.
  if (state->freeBytes) *state->freeBytes -= growth;
  file->written = true;
  // CloseFile cuts the file to this field, so it must keep up with the writes. It is capped
  // because the FCB has only 32 bits for it.
  if (end > fcb.fileSize.Get()) fcb.fileSize.Set(static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFu)));
  AdvanceRecord(fcb);
  return kOk;
}

std::uint8_t Dos::RandomBlockRead(ExtendedFcb& x, std::uint16_t& records) {
  Fcb& fcb = x.fcb;
  const std::uint16_t wanted = records;
  // The count is cleared first, so the early returns report no records; it is set again only when
  // some were read.
  records = 0;
  FcbFile* file = impl_->Lookup(fcb);
  if (file == nullptr) return kEndOfFile;
  // The size is held in 64 bits so that multiplying it by the record count or number cannot
  // overflow.
  const std::uint64_t size = RecordSizeOf(fcb);
  if (impl_->dta.size() < size * wanted) return kTransferAreaTooSmall;
  const std::span<std::uint8_t> area = impl_->dta.first(size * wanted);
  const std::optional<std::size_t> n =
      internal::ReadAt(file->fd.get(), area, static_cast<std::uint64_t>(fcb.randomRecord.Get()) * size);
  if (!n || *n == 0) return kEndOfFile;
  std::fill(area.begin() + static_cast<std::ptrdiff_t>(*n), area.end(), 0);
  // Rounds up, so a part record counts: 300 bytes of 128-byte records give (300 + 127) / 128 = 3,
  // and the remainder of 44 makes the result 3, a part record.
  records = static_cast<std::uint16_t>((*n + size - 1) / size);
  const std::uint32_t next = fcb.randomRecord.Get() + records;
  fcb.randomRecord.Set(next);
  fcb.currentBlock.Set(static_cast<std::uint16_t>(next / kRecordsPerBlock));
  fcb.currentRecord = static_cast<std::uint8_t>(next % kRecordsPerBlock);
  return *n % size == 0 ? kOk : kPartRecord;
}

std::uint8_t Dos::RandomBlockWrite(ExtendedFcb& x, std::uint16_t& records) {
  Fcb& fcb = x.fcb;
  const std::uint16_t wanted = records;
  records = 0;
  FcbFile* file = impl_->Lookup(fcb);
  if (file == nullptr) return kDiskFull;
  DriveState* state = impl_->Drive(file->drive);
  if (state == nullptr) return kDiskFull;
  const std::uint64_t size = RecordSizeOf(fcb);
  if (impl_->dta.size() < size * wanted) return kTransferAreaTooSmall;
  const std::uint64_t offset = static_cast<std::uint64_t>(fcb.randomRecord.Get()) * size;
  std::uint16_t fit = wanted;
  std::uint64_t growth = 0;
  if (state->freeBytes) {
    // As many whole records as the drive still holds, as one at a time would.
    const std::optional<internal::HostStat> st = internal::StatFd(file->fd.get());
    if (!st) return kDiskFull;
    // With an empty file, 300 bytes free and four records of 128 wanted, 512 and 384 are too much
    // and 256 fits, so two records go. Records that only overwrite need no room, so some may fit
    // even with a budget of 0.
    const auto growthFor = [&](std::uint64_t n) {
      const std::uint64_t end = offset + n * size;
      return end > st->size ? end - st->size : 0;
    };
    while (fit > 0 && growthFor(fit) > *state->freeBytes) --fit;
    growth = growthFor(fit);
  }
  // A failed write returns before the FCB or the budget is touched, with the count at 0. When no
  // record fits, the host is not called.
  if (fit > 0 && !internal::WriteAt(file->fd.get(), impl_->dta.first(fit * size), offset)) return kDiskFull;
  if (state->freeBytes) *state->freeBytes -= growth;
  if (fit > 0) file->written = true;
  const std::uint64_t end = offset + fit * size;
  if (end > fcb.fileSize.Get()) fcb.fileSize.Set(static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFu)));
  const std::uint32_t next = fcb.randomRecord.Get() + fit;
  fcb.randomRecord.Set(next);
  fcb.currentBlock.Set(static_cast<std::uint16_t>(next / kRecordsPerBlock));
  fcb.currentRecord = static_cast<std::uint8_t>(next % kRecordsPerBlock);
  records = fit;
  // A short write still moves the FCB past the records that went, so the program can go on from
  // there once there is room.
  return fit == wanted ? kOk : kDiskFull;
}

// Decides what a create would act on, an existing file or a new name, and refuses what is not
// allowed. It changes neither the directory nor the budgets; CreateAt and ReplaceAt do that with
// the result.
std::optional<Dos::Impl::CreateTarget> Dos::Impl::FindCreateTarget(const ExtendedFcb& x,
                                                                   std::optional<std::string_view> hostName) {
  CreateTarget target;
  target.state = FcbDrive(x.fcb.drive, &target.drive);
  if (target.state == nullptr) return std::nullopt;
  const FcbName name = NameOf(x.fcb);
  // A pattern cannot name a file to be made. When a host name is given, the FCB's own name is not
  // used, so it is not checked.
  if (!hostName && std::find(name.begin(), name.end(), '?') != name.end()) return std::nullopt;
  if (hostName && (!internal::IsVisibleHostName(*hostName) || hostName->size() > internal::kHostNameLimit)) {
    return std::nullopt;
  }
  target.directory = target.state->Cwd();
  const auto entries = target.state->host.List(target.directory);
  if (!entries) return std::nullopt;
  const auto existing = std::find_if(entries->begin(), entries->end(), [&](const internal::HostEntry& e) {
    return hostName ? internal::SameHostName(e.hostName, *hostName) : internal::SameName(e.fcbName, name);
  });
  if (existing != entries->end()) {
    // DOS empties a file of that name, but not a directory or a protected file.
    const FoundEntry info = Describe(target.drive, target.directory, *existing);
    if (existing->stat.directory || (info.attribute & kAttrReadOnly) != 0 ||
        !AttributesAllow(info.attribute, SearchAttributesOf(x))) {
      return std::nullopt;
    }
    target.hostName = existing->hostName;
    target.existing = *existing;
    target.dosName = existing->fcbName;
    return target;
  }
  // This comes after the search for an existing file, since reusing one needs no new directory
  // entry and must work in a full directory.
  if (target.state->freeSlots && *target.state->freeSlots == 0) return std::nullopt;
  if (hostName) {
    std::vector<FcbName> taken;
    for (const internal::HostEntry& e : *entries) taken.push_back(e.fcbName);
    const std::optional<FcbName> plain = internal::HostNameToFcb(*hostName);
    // A host name that is already 8.3 keeps that form only if no entry is reached by it, and
    // another file's alias may already hold it. Otherwise it gets an alias that is free among the
    // taken names.
    const bool plainFree = plain && std::find(taken.begin(), taken.end(), *plain) == taken.end();
    const std::optional<FcbName> dosName = plainFree ? plain : internal::FreeAlias(*hostName, taken);
    if (!dosName) return std::nullopt;
    target.hostName = std::string(*hostName);
    target.dosName = *dosName;
    return target;
  }
  const std::optional<std::string> newName = NewHostName(name, *entries);
  if (!newName) return std::nullopt;
  target.hostName = *newName;
  target.dosName = name;
  return target;
}

void Dos::Impl::FillCreated(ExtendedFcb& x, std::uint8_t drive, internal::UniqueFd fd) {
  FoundEntry info;
  const std::optional<internal::HostStat> st = internal::StatFd(fd.get());
  if (st) {
    const std::tm local = LocalTime(st->mtime);
    info.time = internal::PackTime(local);
    info.date = internal::PackDate(local);
  }
  // The file counts as written from the start, so AcquireSlot gives it up only after files that
  // were just read, and CloseFile holds it to the FCB's size.
  FillOpened(x, drive, std::move(fd), true, info);
}

std::uint8_t Dos::Impl::CreateAt(ExtendedFcb& x, const CreateTarget& target) {
  internal::DriveState& state = *target.state;
  const internal::RelativePath path = internal::Join(target.directory, target.hostName);
  internal::UniqueFd fd;
  if (target.existing) {
    fd = internal::OpenFile(state.host, path, internal::OpenFor::Truncate);
    if (!fd.valid()) return kFailed;
    // Truncating has freed the old contents, so their whole size returns to the budget. As with
    // the slot below, the count changes only once the host has done its part.
    if (state.freeBytes) *state.freeBytes += target.existing->stat.size;
  } else {
    fd = internal::OpenFile(state.host, path, internal::OpenFor::CreateNew);
    if (!fd.valid()) return kFailed;
    if (state.freeSlots) --*state.freeSlots;
  }
  FillCreated(x, target.drive, std::move(fd));
  return kOk;
}

namespace {

// The temporary a replacement is written under. A leading dot: no listing
// shows it, and no DOS name can reach it. A long target is cut (with a hash
// of the whole, so two long names do not share one) to stay within the
// host's limit on a name.
std::string TemporaryName(const std::string& target) {
  constexpr std::size_t kKept = 200;
  // The cut form comes to at most 223 characters: the dot, 200 of the name, '~', 16 hash digits
  // and ".part".
  if (target.size() <= kKept) return "." + target + ".part";
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(target));
  return "." + target.substr(0, kKept) + "~" + hash + ".part";
}

}  // namespace

std::uint8_t Dos::Impl::ReplaceAt(ExtendedFcb& x, const CreateTarget& target) {
  internal::DriveState& state = *target.state;
  FcbFile::Replacement replacement;
  replacement.directory = target.directory;
  replacement.target = target.hostName;
  // Whether this is set also records if a directory slot was taken: Abandon and CloseFile both
  // rely on it for their bookkeeping.
  if (target.existing) replacement.replacedSize = target.existing->stat.size;
  replacement.temporary = TemporaryName(replacement.target);
  (void)state.host.Unlink(replacement.directory, replacement.temporary);  // left by a run that ended mid-way
  internal::UniqueFd fd = internal::OpenFile(state.host, internal::Join(replacement.directory, replacement.temporary),
                                             internal::OpenFor::CreateNew);
  if (!fd.valid()) return kFailed;
  if (state.freeSlots && !replacement.replacedSize) --*state.freeSlots;
  FillCreated(x, target.drive, std::move(fd));
  // This has to follow FillCreated, which picks the slot, clears any replacement in it and stamps
  // its number into the FCB, where it is read here.
  fcbFiles[x.fcb.reserved[0]].replacement = std::move(replacement);
  return kOk;
}

std::uint8_t Dos::CreateFile(ExtendedFcb& x) {
  const std::optional<Impl::CreateTarget> target = impl_->FindCreateTarget(x, std::nullopt);
  if (!target) return kFailed;
  return impl_->CreateAt(x, *target);
}

std::uint8_t Dos::CreateReplacement(ExtendedFcb& x) {
  // What CreateFile would refuse to empty, this refuses to replace.
  const std::optional<Impl::CreateTarget> target = impl_->FindCreateTarget(x, std::nullopt);
  if (!target) return kFailed;
  return impl_->ReplaceAt(x, *target);
}

std::uint8_t Dos::CreateNamed(ExtendedFcb& x, std::string_view hostName, Creating when) {
  const std::optional<Impl::CreateTarget> target = impl_->FindCreateTarget(x, hostName);
  if (!target) return kFailed;
  const std::uint8_t result = when == Creating::WhenWhole ? impl_->ReplaceAt(x, *target) : impl_->CreateAt(x, *target);
  if (result != kOk) return result;
  // The name is filled in only after success, so a refused create leaves the FCB's name as it was.
  // For a long host name this is the alias.
  std::memcpy(x.fcb.name.data(), target->dosName.data(), 8);
  std::memcpy(x.fcb.extension.data(), target->dosName.data() + 8, 3);
  return kOk;
}

std::uint8_t Dos::RenameFile(std::span<std::uint8_t> renameFcb) {
  const std::size_t header = !renameFcb.empty() && renameFcb[0] == kExtendedFcbFlag ? 7 : 0;
  // The new name ends 28 bytes after the drive byte, so a plain FCB needs 28 bytes and an extended
  // one 35.
  if (renameFcb.size() < header + kRenameNewNameOffset + 11) return kFailed;
  const std::uint8_t searchAttributes = header != 0 ? renameFcb[6] : 0;
  const std::span<const std::uint8_t> fcb = renameFcb.subspan(header);
  FcbName oldPattern;
  FcbName newPattern;
  std::memcpy(oldPattern.data(), fcb.data() + 1, 11);
  std::memcpy(newPattern.data(), fcb.data() + kRenameNewNameOffset, 11);
  std::uint8_t drive = 0;
  DriveState* state = impl_->FcbDrive(fcb[0], &drive);
  if (state == nullptr) return kFailed;
  const internal::RelativePath cwd = state->Cwd();
  const auto entries = state->host.List(cwd);
  if (!entries) return kFailed;
  std::vector<FcbName> names;  // the directory as it is after each rename
  for (const internal::HostEntry& entry : *entries) names.push_back(entry.fcbName);
  unsigned renamed = 0;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const internal::HostEntry& entry = (*entries)[i];
    if (entry.stat.directory || !internal::FcbMatches(oldPattern, entry.fcbName)) continue;
    if (!AttributesAllow(impl_->Describe(drive, cwd, entry).attribute, searchAttributes)) continue;
    // A '?' in the new name keeps the old name's character in that place.
    FcbName target;
    for (std::size_t k = 0; k < target.size(); ++k) target[k] = newPattern[k] == '?' ? entry.fcbName[k] : newPattern[k];
    const std::optional<std::string> hostName = NewHostName(target, *entries);
    if (!hostName) continue;
    const std::optional<FcbName> folded = internal::HostNameToFcb(*hostName);
    // A name already in the directory is not overwritten; that file is skipped and the loop goes
    // on.
    if (!folded || std::find(names.begin(), names.end(), *folded) != names.end()) continue;
    if (!state->host.Rename(cwd, entry.hostName, *hostName)) continue;
    // The list follows each rename, so when A1.TXT and A2.TXT would both become A.TXT, the first
    // gets the name and the second is skipped. A name given up here is free for later entries.
    names[i] = *folded;
    ++renamed;
  }
  return renamed > 0 ? kOk : kFailed;
}

}  // namespace platform::dos
