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

}  // namespace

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
  const std::optional<std::string> name = CleanReceivedName(peerName);
  if (!name) return false;
  record.fcb = platform::dos::ExtendedFcb{};
  if (!files::FileParseName(*name, 0, record).ok) return false;
  record.drive() = 0;  // the current drive, whatever the peer said
  return true;
}

std::string PlainFileName(const files::FileRecord& record) {
  std::string name;
  for (const char c : record.fcb.fcb.name) {
    if (c != ' ') name.push_back(c);
  }
  std::string extension;
  for (const char c : record.fcb.fcb.extension) {
    if (c != ' ') extension.push_back(c);
  }
  if (!extension.empty()) name += "." + extension;
  return name;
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
