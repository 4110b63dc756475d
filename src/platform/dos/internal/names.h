// platform/dos/internal/names.h: DOS names on a host file system: which host
// names DOS can see (those that fit 8.3), the 11-byte FCB form, wildcard
// matching, DOS paths, and the packed date and time of a directory entry.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos::internal {

// Name and extension, blank-filled, as an FCB and a directory entry hold them.
using FcbName = std::array<char, 11>;

[[nodiscard]] constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// A character DOS accepts inside a file name (either case).
[[nodiscard]] bool IsNameChar(char c);

// The FCB form of a host name, upper-cased, when it fits 8.3: a name of 1 to
// 8 name characters and an optional extension of 1 to 3 after one dot.
[[nodiscard]] std::optional<FcbName> HostNameToFcb(std::string_view hostName);

// "NAME.EXT", or "NAME" without an extension, as DOS lists it.
[[nodiscard]] std::string FcbToDosName(const FcbName& name);

// The host name a file gets when created from FCB bytes: the bytes as they
// are with trailing blanks removed. Refused (nullopt) for a wildcard, a blank
// name, an embedded blank or any character DOS does not allow.
[[nodiscard]] std::optional<std::string> FcbToHostName(const FcbName& name);

// Whether a host name can be a DOS entry at all: not empty, no leading dot
// (the host's hidden files, and our temporaries), no control byte, and
// something besides dots and blanks.
[[nodiscard]] bool IsVisibleHostName(std::string_view hostName);
inline constexpr std::size_t kHostNameLimit = 255;  // bytes, as Linux file systems hold

// The DOS names of a directory's host names, index for index. A name that
// fits 8.3 is its own DOS name (of several that fold to one, the first in
// byte order); any other visible name gets an alias: up to six of its first
// name characters, '~' and a number, and the first three of its extension
// (after the last dot), as "MY-REP~1.GZ". Aliases are handed out to the
// names in byte order, each the lowest number free, so one directory always
// gives the same aliases. nullopt for a name that is not visible.
[[nodiscard]] std::vector<std::optional<FcbName>> AssignDosNames(const std::vector<std::string>& hostNames);

// An alias for `hostName` that none of `taken` has: what a new file of that
// name is reached by until the directory changes. nullopt when not visible.
[[nodiscard]] std::optional<FcbName> FreeAlias(std::string_view hostName, const std::vector<FcbName>& taken);

// A host-name wildcard: '*' any run, '?' any one character, letters in
// either case.
[[nodiscard]] bool LongNameMatches(std::string_view pattern, std::string_view hostName);
[[nodiscard]] bool SameHostName(std::string_view a, std::string_view b);

// '?' in the pattern matches any character; letters match in either case.
[[nodiscard]] bool FcbMatches(const FcbName& pattern, const FcbName& name);
[[nodiscard]] bool SameName(const FcbName& a, const FcbName& b);

// The FCB pattern of the last component of a handle-call path: '*' fills the
// rest of its part with '?', as DOS does; nullopt for a malformed component.
// "." and ".." stand for the directory entries of those names.
[[nodiscard]] std::optional<FcbName> PatternFromComponent(std::string_view component);
// The same for a name that must be one file (no wildcards).
[[nodiscard]] std::optional<FcbName> ExactName(std::string_view component);

inline constexpr FcbName kDotName{'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
inline constexpr FcbName kDotDotName{'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// A DOS path split up: "B:\SUB\FILE.TXT" gives drive 1 (B:), absolute, and
// the components SUB and FILE.TXT. Both '\' and '/' separate.
struct DosPath {
  std::optional<std::uint8_t> drive;  // 0 = A:, when the path names one
  bool driveValid = true;             // false: something other than a letter before ':'
  bool absolute = false;
  std::vector<std::string> components;
  bool trailingSeparator = false;     // "\SUB\": the last component is empty
};
[[nodiscard]] DosPath SplitPath(std::string_view path);

// DOS packed date and time of a local time; years outside 1980-2107 are
// pinned to the nearest end.
[[nodiscard]] std::uint16_t PackDate(const std::tm& local);
// A packed date and time as local time; nullopt when a field is out of its
// range (month 13, 31 February, hour 24, ...).
[[nodiscard]] std::optional<std::tm> UnpackDateTime(std::uint16_t date, std::uint16_t time);
[[nodiscard]] std::uint16_t PackTime(const std::tm& local);

}  // namespace platform::dos::internal
