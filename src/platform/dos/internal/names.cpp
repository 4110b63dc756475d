/*
 * Translates between host file names, the blank-padded 11-byte FCB form and DOS path text, and
 * packs and unpacks directory dates and times. ParseComponent is the one parser behind
 * HostNameToFcb, ExactName and PatternFromComponent, which differ in how they take wildcards and
 * the dot names. AssignDosNames names a whole directory in two passes, plain 8.3 names first and
 * numbered aliases after; FreeAlias finds one alias against names already taken. Nothing is kept
 * between calls, so a result depends on the arguments alone.
 */
#include "platform/dos/internal/names.h"

#include <algorithm>
#include <map>
#include <set>

namespace platform::dos::internal {
namespace {

constexpr std::size_t kNameLength = 8;
constexpr std::size_t kExtensionLength = 3;
constexpr std::string_view kForbidden = "\"*+,./:;<=>?[\\]|";

// Splits "NAME.EXT" into an FCB name; `wildcards` lets '*' and '?' through.
std::optional<FcbName> ParseComponent(std::string_view text, bool wildcards) {
  // Settled before the split at the first dot, which would leave both dot names with an empty name
  // part and refuse them.
  if (text == ".") return kDotName;
  if (text == "..") return kDotDotName;
  FcbName out;
  out.fill(' ');
  const std::size_t dot = text.find('.');
  const std::string_view name = text.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  // A trailing dot or a second dot does not fit 8.3: "A." and "A.B.C" both give nullopt.
  if (dot != std::string_view::npos && (extension.empty() || extension.find('.') != std::string_view::npos)) {
    return std::nullopt;
  }
  auto fill = [&](std::string_view part, std::size_t offset, std::size_t width) {
    for (std::size_t i = 0; i < part.size(); ++i) {
      const char c = part[i];
      if (c == '*' && wildcards) {
        // Whatever follows the asterisk in this part is ignored, as in DOS.
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(offset + i),
                  out.begin() + static_cast<std::ptrdiff_t>(offset + width), '?');
        return true;
      }
      if (i >= width) return false;
      if (!(IsNameChar(c) || (c == '?' && wildcards))) return false;
      out[offset + i] = AsciiUpper(c);
    }
    return true;
  };
  if (name.empty()) return std::nullopt;
  if (!fill(name, 0, kNameLength) || !fill(extension, kNameLength, kExtensionLength)) return std::nullopt;
  return out;
}

constexpr std::size_t kAliasBase = 6;  // "~1" fills the last two of eight

// The alias stem of a host name: its name characters, upper-cased, before
// and after the last dot; blanks, dots and anything DOS refuses dropped.
struct AliasStem {
  std::string base;
  std::string extension;
};
// "My Report.final.gz" gives base "MYREPO" and extension "GZ": the blank is skipped without using
// up one of the six places, and the split is at the last dot.
AliasStem StemOf(std::string_view hostName) {
  std::size_t lead = 0;
  while (lead < hostName.size() && (hostName[lead] == '.' || hostName[lead] == ' ')) ++lead;
  hostName.remove_prefix(lead);
  const std::size_t dot = hostName.rfind('.');
  const std::string_view name = hostName.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : hostName.substr(dot + 1);
  AliasStem stem;
  for (const char c : name) {
    if (IsNameChar(c) && stem.base.size() < kAliasBase) stem.base.push_back(AsciiUpper(c));
  }
  for (const char c : extension) {
    if (IsNameChar(c) && stem.extension.size() < kExtensionLength) stem.extension.push_back(AsciiUpper(c));
  }
  // A name of letters DOS has none of (all beyond ASCII) still needs a stem.
  if (stem.base.empty()) stem.base = "FILE";
  return stem;
}

FcbName AliasName(const AliasStem& stem, unsigned number) {
  const std::string tail = "~" + std::to_string(number);
  // The number takes its room from the stem: "MYREPO" gives "MYREPO~1", but "MYRE~100". The min
  // keeps the unsigned subtraction from wrapping when the tail is longer than eight.
  const std::string base = stem.base.substr(0, kNameLength - std::min(tail.size(), kNameLength));
  FcbName out;
  out.fill(' ');
  const std::string name = base + tail;
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(std::min(name.size(), kNameLength)), out.begin());
  std::copy(stem.extension.begin(), stem.extension.end(), out.begin() + kNameLength);
  return out;
}

char FoldCase(char c) { return AsciiUpper(c); }

}  // namespace

bool IsVisibleHostName(std::string_view hostName) {
  if (hostName.empty() || hostName.front() == '.') return false;
  bool substance = false;
  for (const char c : hostName) {
    // Unsigned, so that bytes above 0x7F do not compare as negative and count as control bytes.
    // Names beyond ASCII are thus visible and reached by alias.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/') return false;
    if (c != '.' && c != ' ') substance = true;
  }
  return substance;
}

std::vector<std::optional<FcbName>> AssignDosNames(const std::vector<std::string>& hostNames) {
  std::vector<std::optional<FcbName>> out(hostNames.size());
  std::vector<std::size_t> order(hostNames.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices, not names, so the results stay aligned with the input while the host's listing
  // order has no influence on them.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return hostNames[a] < hostNames[b]; });
  std::set<FcbName> taken;
  std::vector<std::size_t> needAlias;
  for (const std::size_t i : order) {
    if (!IsVisibleHostName(hostNames[i])) continue;
    const std::optional<FcbName> plain = HostNameToFcb(hostNames[i]);
    // "README" sorts before "readme" and keeps the plain name; the other waits for an alias.
    // Aliases are given after this loop so that a real file called "README~1" keeps its name and
    // the alias moves on to "README~2".
    if (plain && taken.insert(*plain).second) {
      out[i] = plain;
    } else {
      needAlias.push_back(i);
    }
  }
  // Names of one stem count on from where the last one stopped, so a
  // directory of thousands costs no search from ~1 each time.
  std::map<std::pair<std::string, std::string>, unsigned> nextNumber;
  for (const std::size_t i : needAlias) {
    const AliasStem stem = StemOf(hostNames[i]);
    unsigned& number = nextNumber.try_emplace({stem.base, stem.extension}, 1).first->second;
    // The counter alone does not rule out a clash, since different stems can shorten to the same
    // name: "ABCDEF" and "ABCDEG" both give "ABCDE~10".
    FcbName alias = AliasName(stem, number);
    while (taken.count(alias) != 0) alias = AliasName(stem, ++number);
    taken.insert(alias);
    out[i] = alias;
    ++number;
  }
  return out;
}

std::optional<FcbName> FreeAlias(std::string_view hostName, const std::vector<FcbName>& taken) {
  if (!IsVisibleHostName(hostName)) return std::nullopt;
  const AliasStem stem = StemOf(hostName);
  const std::set<FcbName> used(taken.begin(), taken.end());
  for (unsigned number = 1;; ++number) {
    const FcbName alias = AliasName(stem, number);
    if (used.count(alias) == 0) return alias;
  }
}

bool SameHostName(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldCase(x) == FoldCase(y);
         });
}

bool LongNameMatches(std::string_view pattern, std::string_view hostName) {
  // The classic two-pointer match with one step back to the last '*'.
  std::size_t p = 0;
  std::size_t h = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (h < hostName.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(hostName[h]))) {
      ++p;
      ++h;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Lets the '*' match nothing at first and notes where in the host name it began.
      star = p++;
      resume = h;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last '*' takes in one more character and the rest is tried again.
      // "*.TXT" against "a.b.txt" first stops at 'b' with '*' as "a", then succeeds with it as
      // "a.b".
      p = star + 1;
      h = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && kForbidden.find(c) == std::string_view::npos;
}

std::optional<FcbName> HostNameToFcb(std::string_view hostName) {
  if (hostName == "." || hostName == "..") return std::nullopt;
  return ParseComponent(hostName, false);
}

std::string FcbToDosName(const FcbName& name) {
  std::string out;
  // The dot entries come out as "." and "..", since their dots lie in the name part and their
  // extension is blank.
  for (std::size_t i = 0; i < kNameLength && name[i] != ' '; ++i) out.push_back(name[i]);
  if (name[kNameLength] != ' ') {
    out.push_back('.');
    for (std::size_t i = kNameLength; i < name.size() && name[i] != ' '; ++i) out.push_back(name[i]);
  }
  return out;
}

std::optional<std::string> FcbToHostName(const FcbName& name) {
  auto part = [&](std::size_t offset, std::size_t width) -> std::optional<std::string> {
    std::string text(name.begin() + static_cast<std::ptrdiff_t>(offset),
                     name.begin() + static_cast<std::ptrdiff_t>(offset + width));
    // For an all-blank part the search gives npos, and npos + 1 wraps to 0, so the whole text is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    for (const char c : text) {
      if (!IsNameChar(c)) return std::nullopt;
    }
    return text;
  };
  const std::optional<std::string> base = part(0, kNameLength);
  const std::optional<std::string> extension = part(kNameLength, kExtensionLength);
  if (!base || !extension || base->empty()) return std::nullopt;
  return extension->empty() ? *base : *base + "." + *extension;
}

bool FcbMatches(const FcbName& pattern, const FcbName& name) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && AsciiUpper(pattern[i]) != AsciiUpper(name[i])) return false;
  }
  return true;
}

bool SameName(const FcbName& a, const FcbName& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

std::optional<FcbName> PatternFromComponent(std::string_view component) {
  return ParseComponent(component, true);
}

std::optional<FcbName> ExactName(std::string_view component) {
  if (component == "." || component == "..") return std::nullopt;
  return ParseComponent(component, false);
}

DosPath SplitPath(std::string_view path) {
  DosPath out;
  // "1:X" clears driveValid and leaves drive unset, but the prefix is still removed and the rest
  // split as usual.
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = AsciiUpper(path[0]);
    if (letter >= 'A' && letter <= 'Z') {
      out.drive = static_cast<std::uint8_t>(letter - 'A');
    } else {
      out.driveValid = false;
    }
    path.remove_prefix(2);
  }
  if (!path.empty() && (path.front() == '\\' || path.front() == '/')) {
    out.absolute = true;
    path.remove_prefix(1);
  }
  // Two separators in a row leave an empty component between them. One at the very end adds no
  // component and is recorded in trailingSeparator; a bare "\" gives an absolute path with no
  // components.
  while (!path.empty()) {
    const std::size_t end = path.find_first_of("\\/");
    out.components.emplace_back(path.substr(0, end));
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
    if (path.empty()) out.trailingSeparator = true;
  }
  return out;
}

std::uint16_t PackDate(const std::tm& local) {
  constexpr int kFirstYear = 1980;
  constexpr int kLastYear = 2107;
  const int year = local.tm_year + 1900;
  if (year < kFirstYear) return static_cast<std::uint16_t>(1 << 5 | 1);
  if (year > kLastYear) return static_cast<std::uint16_t>(127 << 9 | 12 << 5 | 31);
  // Seven bits of year from 1980, four of month, five of day: 15 June 1994 is 14 << 9 | 6 << 5 |
  // 15, or 0x1CCF.
  return static_cast<std::uint16_t>((year - kFirstYear) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

std::optional<std::tm> UnpackDateTime(std::uint16_t date, std::uint16_t time) {
  const int year = 1980 + (date >> 9);
  const int month = (date >> 5) & 0x0F;
  const int day = date & 0x1F;
  const int hour = time >> 11;
  const int minute = (time >> 5) & 0x3F;
  const int second = (time & 0x1F) * 2;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDays below. The seconds field can hold 30 and 31,
  // which would mean 60 and 62 and are refused; the year needs no check, as seven bits end at
  // 2107.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 58) return std::nullopt;
  // The century rule matters within this range: 2000 is a leap year, 2100 is not.
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // Leaves it to mktime to work out whether daylight saving applies.
  local.tm_isdst = -1;
  return local;
}

std::uint16_t PackTime(const std::tm& local) {
  // Seconds are stored halved, so 59 becomes 29 and reads back as 58. A leap second of 60 is held
  // to 59, as 30 in the field would be refused by UnpackDateTime.
  return static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | std::min(local.tm_sec, 59) / 2);
}

}  // namespace platform::dos::internal
