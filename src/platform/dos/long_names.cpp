// The long-name calls of the DOS stand-in: from an 8.3 name (an alias) to the
// host name behind it and back, a create under a host name, and a search by
// host-name wildcard.
#include <algorithm>
#include <cstring>

#include "platform/dos/internal/dos_impl.h"

namespace platform::dos {
namespace {

using internal::FcbName;
using internal::FoundEntry;
using internal::HostEntry;

constexpr std::uint8_t kOk = 0x00;
constexpr std::uint8_t kFailed = 0xFF;

// The bytes are copied without folding case; SameName does that when the result is compared.
FcbName NameOf(const Fcb& fcb) {
  FcbName out;
  std::memcpy(out.data(), fcb.name.data(), 8);
  std::memcpy(out.data() + 8, fcb.extension.data(), 3);
  return out;
}

// Takes next as one past the entry last handed out, so 0 means there is none yet. That case and a
// position beyond the list both give an empty string.
std::string LastEmitted(const internal::Search& search) {
  if (search.next == 0 || search.next > search.entries.size()) return {};
  return search.entries[search.next - 1].hostName;
}

}  // namespace

bool FitsShortName(std::string_view hostName) { return internal::HostNameToFcb(hostName).has_value(); }

std::optional<std::string> Dos::LongName(const ExtendedFcb& x) {
  std::uint8_t drive = 0;
  internal::DriveState* state = impl_->FcbDrive(x.fcb.drive, &drive);
  if (state == nullptr) return std::nullopt;
  const auto entries = state->host.List(state->Cwd());
  if (!entries) return std::nullopt;
  const FcbName name = NameOf(x.fcb);
  // Compares with the DOS names that List assigned, so a plain 8.3 name and an alias are found the
  // same way.
  const auto found = std::find_if(entries->begin(), entries->end(),
                                  [&](const HostEntry& e) { return internal::SameName(e.fcbName, name); });
  if (found == entries->end()) return std::nullopt;
  return found->hostName;
}

std::optional<std::array<char, 11>> Dos::ShortNameFor(std::uint8_t fcbDrive, std::string_view hostName) {
  if (!internal::IsVisibleHostName(hostName) || hostName.size() > internal::kHostNameLimit) return std::nullopt;
  std::uint8_t drive = 0;
  internal::DriveState* state = impl_->FcbDrive(fcbDrive, &drive);
  if (state == nullptr) return std::nullopt;
  const auto entries = state->host.List(state->Cwd());
  if (!entries) return std::nullopt;
  std::vector<FcbName> taken;
  taken.reserve(entries->size());
  for (const HostEntry& e : *entries) {
    // A name already in the directory, in any spelling of its letters, answers with the DOS name
    // it has now.
    if (internal::SameHostName(e.hostName, hostName)) return e.fcbName;
    taken.push_back(e.fcbName);
  }
  const std::optional<FcbName> plain = internal::HostNameToFcb(hostName);
  // A fitting name can still be taken by another file's alias: with "my report.gz" listed as
  // "MYREPO~1.GZ", asking for "MYREPO~1.GZ" as a new file goes on to "MYREPO~2.GZ".
  if (plain && std::find(taken.begin(), taken.end(), *plain) == taken.end()) return plain;
  return internal::FreeAlias(hostName, taken);
}

std::uint8_t Dos::RenameNamed(const ExtendedFcb& x, std::string_view newHostName) {
  // The visibility test also refuses '/', which keeps the new name a single component of the
  // current directory.
  if (!internal::IsVisibleHostName(newHostName) || newHostName.size() > internal::kHostNameLimit) return kFailed;
  std::uint8_t drive = 0;
  internal::DriveState* state = impl_->FcbDrive(x.fcb.drive, &drive);
  if (state == nullptr) return kFailed;
  const internal::RelativePath cwd = state->Cwd();
  const auto entries = state->host.List(cwd);
  if (!entries) return kFailed;
  const FcbName name = NameOf(x.fcb);
  const HostEntry* from = nullptr;
  // Finds the source and looks for clashes in one pass, so it must not stop at the source: a
  // clashing entry may come later.
  for (const HostEntry& e : *entries) {
    if (internal::SameName(e.fcbName, name)) from = &e;
    // A new spelling of the file's own name is no clash.
    else if (internal::SameHostName(e.hostName, newHostName))
      return kFailed;
  }
  if (from == nullptr || from->stat.directory) return kFailed;
  // The caller's attribute byte counts only when the extended flag is set; otherwise 0 is used.
  if (!AttributesAllow(impl_->Describe(drive, cwd, *from).attribute, x.flag == kExtendedFcbFlag ? x.attribute : 0)) {
    return kFailed;
  }
  // Answered without the host, because Rename does not replace an existing name and here the
  // target is the file itself.
  if (from->hostName == newHostName) return kOk;
  return state->host.Rename(cwd, from->hostName, std::string(newHostName)) ? kOk : kFailed;
}

std::uint8_t Dos::SearchFirstNamed(ExtendedFcb& x, std::string_view hostPattern) {
  // The 8.3 pattern of the FCB is set aside: every name matches it, and
  // the search then keeps the entries whose host name fits the wildcard.
  ExtendedFcb all = x;
  all.fcb.name.fill('?');
  all.fcb.extension.fill('?');
  const std::uint8_t first = SearchFirst(all);
  // Copied before the result is tested, so the caller's FCB gets these bytes on failure too, while
  // its own name and extension stay as they were.
  std::memcpy(x.reserved.data(), all.reserved.data(), x.reserved.size());
  if (first == kFailed) return kFailed;
  // This is the search state held in impl_, so filtering it here also decides what SearchLongName
  // can report.
  internal::Search& search = impl_->fcbSearch;
  std::vector<FoundEntry> kept;
  for (FoundEntry& entry : search.entries) {
    if (!entry.hostName.empty() && internal::LongNameMatches(hostPattern, entry.hostName)) {
      kept.push_back(std::move(entry));
    }
  }
  search.entries = std::move(kept);
  // The old position counted entries that may now be gone, so output starts again at the first one
  // kept.
  search.next = 0;
  return impl_->EmitFcbEntry(x) == kOk ? kOk : kFailed;
}

std::string Dos::SearchLongName() const { return LastEmitted(impl_->fcbSearch); }

// Reads findSearch, not the fcbSearch that SearchFirstNamed filters, so the two long-name queries
// answer for separate searches.
std::string Dos::FindLongName() const { return LastEmitted(impl_->findSearch); }

}  // namespace platform::dos
