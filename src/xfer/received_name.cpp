#include "xfer/received_name.h"

#include <algorithm>
#include <array>

#include "files/file_layer.h"
#include "xfer/file_info.h"

namespace xfer {
namespace {

constexpr std::size_t kNameLength = 8;
constexpr std::size_t kExtensionLength = 3;
constexpr char kCleaned = '!';
// Names DOS gives its devices; a file of such a name would be the device.
constexpr std::array<std::string_view, 14> kDeviceNames = {"CON",  "AUX",  "PRN",  "NUL",  "LST",
                                                           "PUN",  "RDR",  "COM1", "COM2", "COM3",
                                                           "COM4", "LPT1", "LPT2", "LPT3"};

char Clean(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c <= ' ' || c == 0x7F || c == '*' || c == '?') return kCleaned;
  return ch;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

constexpr std::size_t kHostNameLimit = 255;
constexpr std::size_t kKeptExtension = 16;  // longer than that is no extension worth keeping
constexpr char kReplaced = '_';

// The length of the UTF-8 sequence at `at`, or 0 when it is not one.
std::size_t Utf8Length(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  std::size_t length = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  else return 0;
  if (at + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return 0;
  }
  const auto second = static_cast<unsigned char>(s[at + 1]);
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second > 0x8F)) {
    return 0;
  }
  return length;
}

// Cuts `text` to at most `limit` bytes without splitting a character.
std::string_view CutAtCharacter(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

bool IsDeviceName(std::string_view name) {
  const std::string upper = Upper(name.substr(0, name.find('.')));
  std::string_view base = upper;
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return std::find(kDeviceNames.begin(), kDeviceNames.end(), base) != kDeviceNames.end();
}

}  // namespace

std::optional<std::string> CleanLongReceivedName(std::string_view peerName) {
  const std::size_t cut = peerName.find_last_of("/\\:");
  const std::string_view last = cut == std::string_view::npos ? peerName : peerName.substr(cut + 1);
  std::string name;
  for (std::size_t i = 0; i < last.size();) {
    const auto c = static_cast<unsigned char>(last[i]);
    if (c < 0x20 || c == 0x7F) {
      ++i;
      continue;
    }
    const std::size_t length = Utf8Length(last, i);
    if (length == 0) {
      name.push_back(kReplaced);
      ++i;
      continue;
    }
    if (c == '*' || c == '?' || c == '"') {
      name.push_back(kReplaced);
    } else {
      name.append(last.substr(i, length));
    }
    i += length;
  }
  const std::size_t first = name.find_first_not_of(". ");
  if (first == std::string::npos) return std::nullopt;
  name.erase(0, first);
  name.erase(name.find_last_not_of(". ") + 1);
  if (IsDeviceName(name)) return std::nullopt;
  if (name.size() > kHostNameLimit) {
    const std::size_t dot = name.rfind('.');
    const std::string extension =
        dot != std::string::npos && name.size() - dot <= kKeptExtension ? name.substr(dot) : std::string();
    const std::string_view base = std::string_view(name).substr(0, name.size() - extension.size());
    name = std::string(CutAtCharacter(base, kHostNameLimit - extension.size())) + extension;
  }
  return name;
}

std::optional<std::string> CleanReceivedName(std::string_view peerName) {
  const std::size_t cut = peerName.find_last_of("/\\:");
  std::string_view last = cut == std::string_view::npos ? peerName : peerName.substr(cut + 1);
  const std::size_t dot = last.find_last_of('.');
  std::string_view base = dot == std::string_view::npos ? last : last.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view{} : last.substr(dot + 1);
  // ".profile" and "name." keep what they have.
  if (base.empty()) std::swap(base, extension);
  // "archive.tar.gz": the name is what comes before the first dot.
  base = base.substr(0, base.find('.'));
  if (base.empty()) return std::nullopt;
  std::string name(base.substr(0, kNameLength));
  std::transform(name.begin(), name.end(), name.begin(), Clean);
  const std::string upper = Upper(name);
  if (std::find(kDeviceNames.begin(), kDeviceNames.end(), upper) != kDeviceNames.end()) return std::nullopt;
  std::string ext(extension.substr(0, kExtensionLength));
  std::transform(ext.begin(), ext.end(), ext.begin(), Clean);
  if (!ext.empty()) name += "." + ext;
  return name;
}

bool NameReceivedFile(std::string_view peerName, files::FileRecord& record) {
  record.longName.clear();
  const std::optional<std::string> name = CleanReceivedName(peerName);
  if (!name) return false;
  record.fcb = platform::dos::ExtendedFcb{};
  if (!files::FileParseName(*name, 0, record).ok) return false;
  record.drive() = 0;  // the current drive, whatever the peer said
  return true;
}

bool NameReceivedFile(core::App& app, std::string_view peerName, files::FileRecord& record) {
  // A name that fits 8.3 is stored as it always was (in the case the
  // directory uses), so an 8.3 drive looks as it did.
  const std::optional<std::string> name = CleanLongReceivedName(peerName);
  if (!name || platform::dos::FitsShortName(*name)) return NameReceivedFile(peerName, record);
  record.fcb = platform::dos::ExtendedFcb{};
  record.longName = *name;
  if (files::FileResolveLongName(app, record)) return true;
  record.longName.clear();
  return NameReceivedFile(peerName, record);
}

std::string SentFileName(core::App& app, const files::FileRecord& record) { return files::FileHostName(app, record); }

std::string PlainFileName(const files::FileRecord& record) {
  if (!record.longName.empty()) return record.longName;
  return files::ShortNameText(record);
}

void StampReceivedFile(core::App& app, files::FileRecord& record, std::optional<std::uint32_t> modified) {
  if (!modified) return;
  const std::optional<DosDateTime> stamp = UnixToDosTime(*modified);
  if (!stamp) return;
  const platform::dos::Date today = app.dos.GetDate();
  const platform::dos::Time now = app.dos.GetTime();
  if (today.year >= 1980) {
    const auto date = static_cast<std::uint16_t>((today.year - 1980) << 9 | today.month << 5 | today.day);
    const auto time = static_cast<std::uint16_t>(now.hour << 11 | now.minute << 5 | now.second / 2);
    constexpr std::uint32_t kDay = 86400;
    if (*modified > DosTimeToUnix(date, time) + kDay) return;
  }
  files::FileStampDateTime(app, record, stamp->date, stamp->time);
}

}  // namespace xfer
