#include "xfer/file_list.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "xfer/transfer_state.h"

namespace xfer {
namespace {

constexpr std::string_view kNoFilesMatch = "No files match: ";
constexpr std::string_view kTagHeading = "Tag desired files with Y\r\n";
constexpr std::string_view kTagQuestion = "? (Y/N) ";
constexpr std::string_view kListFull = "{Too Many Files} - a send takes at most 128 files\r\n";
constexpr std::string_view kTooManyMatches = "{Too Many Files} - more than 256 match ";

constexpr std::size_t kPatternLimit = 20;  // the twentieth character fails
constexpr char kQuote = '"';

bool EndsText(char c) { return c == '\0' || c == static_cast<char>(core::kCarriageReturn); }

// The 11-character names, bit 7 ignored; the drive is not compared.
bool SameName(const files::FileListEntry& a, const files::FileListEntry& b) {
  for (std::size_t i = 0; i < 11; ++i) {
    const char x = i < 8 ? a.entry.name[i] : a.entry.extension[i - 8];
    const char y = i < 8 ? b.entry.name[i] : b.entry.extension[i - 8];
    if (((x ^ y) & 0x7F) != 0) return false;
  }
  return true;
}

class ListBuilder {
 public:
  ListBuilder(core::App& app, std::span<files::FileListEntry> list) : app_(app), list_(list) {}

  [[nodiscard]] FileListResult Build(std::string_view text) {
    // A single word that is no 8.3 name is a host name (or a host-name
    // wildcard) when a file has it ("long-name-upload.bin", "*.tar.gz");
    // else it is read as a list, as it always was.
    std::string_view body = text.substr(0, std::min(text.size(), text.find_first_of(std::string_view("\0\r", 2))));
    const bool tagged = EndsInTag(body);
    if (tagged) body.remove_suffix(2);
    const std::optional<std::string> word = files::FileLongWord(body, 0);
    if (word && *word == body) {
      const std::string& name = *word;
      files::FileRecord record;
      record.longName = name;
      record.drive() = static_cast<std::uint8_t>(files::CurrentDrive(app_) + 1);
      if (Found(record)) {
        if (!Apply('+', record)) return {ListOutcome::TooManyFiles, 0};
        if (tagged) Tag(record);
        Terminate();
        return {ListOutcome::Built, static_cast<std::uint8_t>(count_)};
      }
    }
    std::uint8_t driveInForce = static_cast<std::uint8_t>(files::CurrentDrive(app_) + 1);
    char operation = '+';
    std::size_t at = 0;
    for (;;) {
      std::string pattern;
      std::string literal;  // the same as typed, for a quoted name
      bool quoting = false;
      bool quoted = false;
      for (; at < text.size(); ++at) {
        const char c = text[at];
        if (EndsText(c) || (!quoting && c == '/')) break;
        if (!quoting && (c == '+' || c == '-')) break;
        if (c == kQuote) {
          quoting = !quoting;
          quoted = true;
          continue;
        }
        literal.push_back(c);
        pattern.push_back(static_cast<char>(core::ToUpper(static_cast<std::uint8_t>(c))));
        if (!quoted && pattern.size() >= kPatternLimit) return {ListOutcome::FilenameError, 0};
      }

      files::FileRecord record;
      const files::ParseResult parsed = files::FileParseName(pattern, 0, record);
      const bool whole = parsed.ok && parsed.next >= pattern.size();
      if (!parsed.ok || pattern.size() >= kPatternLimit || (quoted && !whole)) {
        // A quoted name that is no 8.3 name is a host name, taken as typed.
        if (!quoted || !files::FileParseName("\"" + literal + "\"", 0, record).ok) {
          return {ListOutcome::FilenameError, 0};
        }
      }
      if (record.drive() == 0) {
        record.drive() = driveInForce;
      } else if (!files::IsDevice(record.drive())) {
        driveInForce = record.drive();
      }
      if (!Apply(operation, record)) return {ListOutcome::TooManyFiles, 0};

      const char terminator = at < text.size() ? text[at] : '\0';
      if (terminator == '+' || terminator == '-') {
        operation = terminator;
        ++at;
        continue;
      }
      if (terminator == '/' && at + 1 < text.size() &&
          core::ToUpper(static_cast<std::uint8_t>(text[at + 1])) == 'T') {
        Tag(record);
      }
      break;
    }
    Terminate();
    return {ListOutcome::Built, static_cast<std::uint8_t>(count_)};
  }

 private:
  static bool EndsInTag(std::string_view word) {
    return word.size() > 2 && word[word.size() - 2] == '/' &&
           core::ToUpper(static_cast<std::uint8_t>(word.back())) == 'T';
  }

  // Whether a file has the record's long name.
  bool Found(files::FileRecord& record) {
    const files::SearchResult found = files::FileSearch(app_, record, Transfer(app_).searchList);
    return found.count > 0;
  }

  // Searches for one pattern and adds or removes its hits; false when the
  // hits or the list would overflow (reported here).
  bool Apply(char operation, files::FileRecord& pattern) {
    std::span<files::FileListEntry> hits = Transfer(app_).searchList;
    const files::SearchResult found = files::FileSearch(app_, pattern, hits);
    if (found.overflow) {
      core::PrintText(app_, kTooManyMatches);
      files::FilePrintName(app_, pattern);
      core::NewLine(app_);
      return false;
    }
    if (found.count == 0) {
      core::PrintText(app_, kNoFilesMatch);
      files::FilePrintName(app_, pattern);
      core::NewLine(app_);
      return true;
    }
    for (std::size_t h = 0; h < found.count; ++h) {
      const files::FileListEntry& hit = hits[h];
      const auto listed = list_.begin() + static_cast<std::ptrdiff_t>(count_);
      const auto same = [&hit](const files::FileListEntry& e) { return SameName(e, hit); };
      if (operation == '+') {
        if (std::find_if(list_.begin(), listed, same) != listed) continue;
        if (count_ >= kSendListCapacity) {
          core::PrintText(app_, kListFull);
          return false;
        }
        list_[count_++] = hit;
      } else {
        const auto kept = std::remove_if(list_.begin(), listed, same);
        count_ = static_cast<std::size_t>(kept - list_.begin());
      }
    }
    return true;
  }

  // The user keeps (Y) or drops (N) each entry in turn.
  void Tag(files::FileRecord& shown) {
    core::PrintText(app_, kTagHeading);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      files::NameFromEntry(shown, list_[i]);
      files::FilePrintName(app_, shown);
      core::PrintText(app_, kTagQuestion);
      for (;;) {
        const std::uint8_t key = core::ToUpper(core::GetKeyEcho(app_) & 0x7F);
        if (key == 'Y' || key == 'N') {
          core::NewLine(app_);
          if (key == 'Y') list_[kept++] = list_[i];
          break;
        }
        for (const std::uint8_t c : {core::kBell, core::kBackspace, std::uint8_t{' '}, core::kBackspace}) {
          core::PutChar(app_, c);
        }
      }
    }
    count_ = kept;
  }

  void Terminate() { list_[count_].drive = files::kListEnd; }

  core::App& app_;
  std::span<files::FileListEntry> list_;
  std::size_t count_ = 0;
};

}  // namespace

FileListResult FileListBuild(core::App& app, std::string_view text, std::span<files::FileListEntry> list) {
  assert(list.size() > kSendListCapacity);
  return ListBuilder(app, list).Build(text);
}

}  // namespace xfer
