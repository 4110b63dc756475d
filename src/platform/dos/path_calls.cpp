// The path functions of the DOS stand-in: directories (39h-3Bh, 47h), handle
// reads (3Dh-3Fh), delete (41h) and the directory search (4Eh, 4Fh).
#include <algorithm>
#include <cstring>

#include "platform/dos/internal/dos_impl.h"

namespace platform::dos {
namespace {

using internal::DriveState;
using internal::FcbName;
using internal::FoundEntry;
using internal::HostEntry;

constexpr std::uint8_t kFindMark = 'F';

// A path that names nothing at all ("" or "B:"): DOS refuses it.
bool NamesNothing(std::string_view path) {
  const internal::DosPath parts = internal::SplitPath(path);
  return parts.components.empty() && !parts.absolute;
}

const HostEntry* FindExact(const std::vector<HostEntry>& entries, const FcbName& name) {
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const HostEntry& e) { return internal::SameName(e.fcbName, name); });
  return found == entries.end() ? nullptr : &*found;
}

}  // namespace

const HostEntry* Dos::Impl::FindNamed(const std::vector<HostEntry>& entries, std::string_view component) {
  if (const std::optional<FcbName> name = internal::ExactName(component)) {
    if (const HostEntry* entry = FindExact(entries, *name)) return entry;
  }
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const HostEntry& e) { return internal::SameHostName(e.hostName, component); });
  return found == entries.end() ? nullptr : &*found;
}

DosError Dos::MakeDirectory(std::string_view path) {
  DosError error = DosError::None;
  const std::optional<internal::Located> where = impl_->Locate(path, true, &error);
  if (!where) return error == DosError::FileNotFound ? DosError::PathNotFound : error;
  const std::optional<FcbName> name = internal::ExactName(where->last);
  if (!name) return DosError::PathNotFound;
  DriveState& drive = *impl_->Drive(where->drive);
  const auto entries = drive.host.List(where->Directory());
  if (!entries) return DosError::PathNotFound;
  if (FindExact(*entries, *name) != nullptr) return DosError::AccessDenied;
  if (drive.freeSlots && *drive.freeSlots == 0) return DosError::AccessDenied;
  if (!drive.host.MakeDirectory(where->Directory(), where->last)) return DosError::AccessDenied;
  if (drive.freeSlots) --*drive.freeSlots;
  return DosError::None;
}

DosError Dos::RemoveDirectory(std::string_view path) {
  if (NamesNothing(path)) return DosError::PathNotFound;
  DosError error = DosError::None;
  const std::optional<internal::Located> where = impl_->Locate(path, false, &error);
  if (!where) return error;
  if (where->host.empty()) return DosError::AccessDenied;  // the root
  DriveState& drive = *impl_->Drive(where->drive);
  if (where->host == drive.cwdHost) return DosError::CurrentDirectory;
  std::vector<std::string> parent = where->host;
  const std::string name = parent.back();
  parent.pop_back();
  internal::RelativePath parentPath;
  for (const std::string& part : parent) parentPath = internal::Join(parentPath, part);
  if (!drive.host.RemoveDirectory(parentPath, name)) return DosError::AccessDenied;
  if (drive.freeSlots) ++*drive.freeSlots;
  return DosError::None;
}

DosError Dos::ChangeDirectory(std::string_view path) {
  if (NamesNothing(path)) return DosError::PathNotFound;
  DosError error = DosError::None;
  const std::optional<internal::Located> where = impl_->Locate(path, false, &error);
  if (!where) return error;
  DriveState& drive = *impl_->Drive(where->drive);
  drive.cwdHost = where->host;
  drive.cwdDos = where->dos;
  return DosError::None;
}

std::optional<std::string> Dos::GetCurrentDirectory(std::uint8_t drive) const {
  const std::uint8_t index = drive == 0 ? impl_->current : static_cast<std::uint8_t>(drive - 1);
  const DriveState* state = impl_->Drive(index);
  if (state == nullptr) return std::nullopt;
  std::string out;
  for (const std::string& part : state->cwdDos) {
    if (!out.empty()) out.push_back('\\');
    out += part;
  }
  return out;
}

std::optional<std::uint16_t> Dos::OpenHandle(std::string_view path, DosError* error) {
  auto fail = [&](DosError e) -> std::optional<std::uint16_t> {
    if (error != nullptr) *error = e;
    return std::nullopt;
  };
  DosError located = DosError::None;
  const std::optional<internal::Located> where = impl_->Locate(path, true, &located);
  if (!where) return fail(located);
  DriveState& drive = *impl_->Drive(where->drive);
  const auto entries = drive.host.List(where->Directory());
  if (!entries) return fail(DosError::PathNotFound);
  const HostEntry* entry = Impl::FindNamed(*entries, where->last);
  if (entry == nullptr) return fail(DosError::FileNotFound);
  if (entry->stat.directory) return fail(DosError::AccessDenied);
  internal::UniqueFd fd =
      internal::OpenFile(drive.host, internal::Join(where->Directory(), entry->hostName), internal::OpenFor::Read);
  if (!fd.valid()) return fail(DosError::AccessDenied);
  for (std::size_t i = 0; i < impl_->handles.size(); ++i) {
    if (impl_->handles[i].valid()) continue;
    impl_->handles[i] = std::move(fd);
    if (error != nullptr) *error = DosError::None;
    return static_cast<std::uint16_t>(Impl::kFirstHandle + i);
  }
  return fail(DosError::TooManyOpenFiles);
}

DosError Dos::CloseHandle(std::uint16_t handle) {
  const std::size_t index = handle - static_cast<std::size_t>(Impl::kFirstHandle);
  if (handle < Impl::kFirstHandle || index >= impl_->handles.size() || !impl_->handles[index].valid()) {
    return DosError::InvalidHandle;
  }
  impl_->handles[index].Reset();
  return DosError::None;
}

std::optional<std::size_t> Dos::ReadHandle(std::uint16_t handle, std::span<std::uint8_t> out) {
  const std::size_t index = handle - static_cast<std::size_t>(Impl::kFirstHandle);
  if (handle < Impl::kFirstHandle || index >= impl_->handles.size() || !impl_->handles[index].valid()) {
    return std::nullopt;
  }
  return internal::ReadNext(impl_->handles[index].get(), out).value_or(0);
}

DosError Dos::DeletePath(std::string_view path) {
  DosError error = DosError::None;
  const std::optional<internal::Located> where = impl_->Locate(path, true, &error);
  if (!where) return error;
  DriveState& drive = *impl_->Drive(where->drive);
  const internal::RelativePath directory = where->Directory();
  const auto entries = drive.host.List(directory);
  if (!entries) return DosError::PathNotFound;
  const HostEntry* entry = Impl::FindNamed(*entries, where->last);
  if (entry == nullptr) return DosError::FileNotFound;
  const FoundEntry info = impl_->Describe(where->drive, directory, *entry);
  if ((info.attribute & (kAttrDirectory | kAttrReadOnly)) != 0) return DosError::AccessDenied;
  if (!drive.host.Unlink(directory, entry->hostName)) return DosError::AccessDenied;
  if (drive.freeBytes) *drive.freeBytes += entry->stat.size;
  if (drive.freeSlots) ++*drive.freeSlots;
  return DosError::None;
}

DosError Dos::Impl::EmitFindEntry() {
  internal::Search& search = findSearch;
  if (search.next >= search.entries.size()) return DosError::NoMoreFiles;
  if (dta.size() < sizeof(FindData)) return DosError::NoMoreFiles;
  const FoundEntry& found = search.entries[search.next++];
  FindData data{};
  for (int i = 0; i < 4; ++i) data.reserved[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(search.id >> (8 * i));
  data.reserved[4] = kFindMark;
  data.attribute = found.attribute;
  data.time.Set(found.time);
  data.date.Set(found.date);
  data.size.Set(found.size);
  const std::string name = internal::FcbToDosName(found.name);
  std::memcpy(data.name.data(), name.data(), std::min(name.size(), data.name.size() - 1));
  std::memcpy(dta.data(), &data, sizeof data);
  return DosError::None;
}

DosError Dos::FindFirst(std::string_view pattern, std::uint8_t attributes) {
  DosError error = DosError::None;
  const std::optional<internal::Located> where = impl_->Locate(pattern, true, &error);
  if (!where) return error;
  // A pattern that is no 8.3 pattern ("*.tar.gz", "Read Me.txt") is matched
  // against the host names alone; an 8.3 one against the DOS names and, for
  // the entries with an alias, their host names too.
  const std::optional<FcbName> wanted = internal::PatternFromComponent(where->last);
  const auto matches = [&](const FoundEntry& entry) {
    if (wanted && internal::FcbMatches(*wanted, entry.name)) return true;
    if (entry.hostName.empty() || (wanted && internal::HostNameToFcb(entry.hostName))) return false;
    return internal::LongNameMatches(where->last, entry.hostName);
  };
  const auto entries = impl_->Entries(where->drive, where->host);
  if (!entries) return DosError::PathNotFound;
  internal::Search search;
  search.id = impl_->nextSearchId++;
  search.drive = where->drive;
  for (const FoundEntry& entry : *entries) {
    if (matches(entry) && AttributesAllow(entry.attribute, attributes)) {
      search.entries.push_back(entry);
    }
  }
  if (search.entries.empty()) return DosError::FileNotFound;
  impl_->findSearch = std::move(search);
  return impl_->EmitFindEntry();
}

DosError Dos::FindNext() {
  // The search goes on from the transfer area, where 4Eh left its id.
  const std::span<std::uint8_t> dta = impl_->dta;
  if (dta.size() < sizeof(FindData) || dta[4] != kFindMark) return DosError::NoMoreFiles;
  std::uint32_t id = 0;
  for (int i = 0; i < 4; ++i) id |= static_cast<std::uint32_t>(dta[static_cast<std::size_t>(i)]) << (8 * i);
  if (id != impl_->findSearch.id) return DosError::NoMoreFiles;
  return impl_->EmitFindEntry();
}

}  // namespace platform::dos
