// The editor's command loop: numbered lines typed to add, replace or delete,
// and the thirteen commands.
#include <algorithm>
#include <array>
#include <string>

#include "core/console.h"
#include "core/texts.h"
#include "editor/internal/session.h"
#include "files/file_layer.h"

namespace editor::internal {
namespace {

constexpr std::string_view kError = "Error\r\n";
constexpr std::string_view kEditBufferFull = "Edit buffer full\r\n";
constexpr std::string_view kPressReturn = "\r\n\t\t press return to continue ...";

constexpr std::string_view kHelpPage1 =
    "The following commands are available:\r\n"
    "\r\n"
    "LIST\t\tlist all lines\r\n"
    "LIST n\t\tlist line \"n\"\r\n"
    "LIST n- \tlist all lines starting at \"n\"\r\n"
    "LIST n-m\tlist all lines \"n\" through \"m\"\r\n"
    "LIST n-m /str/\tlist all lines as above that include \"str\"\r\n"
    "\r\n"
    "NEW\t\terase all lines in buffer\r\n"
    "\r\n"
    "KILL\t\tsame as new\r\n"
    "KILL n\t\terase line \"n\"\r\n"
    "KILL n- \terase all lines starting at \"n\"\r\n"
    "KILL n-m\terase all lines \"n\" through \"m\"\r\n"
    "\r\n"
    "WRITE\t\twrite all lines (to file)\r\n"
    "WRITE n\twrite line \"n\"\r\n"
    "WRITE n-\twrite all lines starting at \"n\"\r\n"
    "WRITE n-m\twrite all lines \"n\" through \"m\"\r\n"
    "WRITE n-m /str/ write all lines as above that include \"str\"\r\n";

constexpr std::string_view kHelpPage2 =
    "\r\n\n"
    "AUTO\t\tstart auto-line numbering: first = 10, incr = 10\r\n"
    "AUTO n\t\tstart auto-line numbering: first =  n, incr = 10\r\n"
    "AUTO n,m\tstart auto-line numbering: first =  n, incr =  m\r\n"
    "\r\n"
    "RESEQ\t\tresequence all line numbers: first = 10, incr = 10\r\n"
    "RESEQ n \tresequence all line numbers: first =  n, incr = 10\r\n"
    "RESEQ n,m\tresequence all line numbers: first =  n, incr =  m\r\n"
    "\r\n"
    "CAPS\t\ttranslate all lower case to caps\r\n"
    "\r\n"
    "SPACE\t\trequest available space in buffer\r\n"
    "\r\n"
    "QUIT\t\tabort without writing buffer to disk\r\n"
    "\r\n"
    "END\t\twrite buffer to disk\r\n";

// DOS buffered input: 150 bytes with the CR, so 149 characters.
constexpr std::uint8_t kKeyboardLineLimit = 150;
constexpr std::size_t kCommandWordMaximum = 5;
constexpr std::size_t kSearchTextMaximum = 79;
constexpr std::uint8_t kWriteNameMaximum = 30;
constexpr std::uint16_t kDefaultFirst = 10;
constexpr std::uint16_t kDefaultStep = 10;
constexpr std::uint16_t kHighestNumber = 0xFFFF;
constexpr std::size_t kTabStop = 8;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::uint16_t OrDefault(std::uint16_t value, std::uint16_t fallback) { return value == 0 ? fallback : value; }

struct Filter {
  Range range;
  std::string searchText;
  [[nodiscard]] bool Passes(const EditLine& line) const {
    if (line.number < range.first || line.number > range.last) return false;
    if (searchText.empty()) return true;
    return std::search(line.text.begin(), line.text.end(), searchText.begin(), searchText.end(),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }) != line.text.end();
  }
};

std::optional<Filter> ReadFilter(std::string_view line, std::size_t& at) {
  const std::optional<Range> range = ReadRange(line, at);
  if (!range) return std::nullopt;
  std::optional<std::string> search = ReadSearchText(line, at);
  if (!search) return std::nullopt;
  return Filter{*range, std::move(*search)};
}

// "n[,m]" of RESEQ and AUTO; 0 or nothing means the default.
std::optional<std::pair<std::uint16_t, std::uint16_t>> ReadStartAndStep(std::string_view line, std::size_t& at) {
  const std::optional<std::uint16_t> first = ReadNumber(line, at);
  if (!first) return std::nullopt;
  const std::optional<std::uint16_t> step = ReadNumber(line, at);
  if (!step) return std::nullopt;
  return std::pair{OrDefault(*first, kDefaultFirst), OrDefault(*step, kDefaultStep)};
}

void WaitForReturn(core::App& app) {
  core::PrintText(app, kPressReturn);
  core::GetKeyEcho(app);
  core::NewLine(app);
}

// TAB stops count from the first character of the text.
void PrintListedLine(core::App& app, const EditLine& line) {
  core::PutChar(app, ' ');
  PrintNumber5(app, line.number);
  core::PrintText(app, "  ");
  std::size_t column = 0;
  for (const std::uint8_t c : line.text) {
    if (c == core::kTab) {
      do {
        core::PutChar(app, ' ');
      } while (++column % kTabStop != 0);
      continue;
    }
    core::PutChar(app, c);
    ++column;
  }
  core::NewLine(app);
}

void List(core::App& app, EditorState& editor, const Session& session, const Filter& filter) {
  const EditBuffer& buffer = editor.buffer;
  std::size_t shown = 0;
  for (std::size_t at = EditBuffer::First(); !buffer.AtEnd(at); at = buffer.Next(at)) {
    const EditLine line = buffer.Read(at);
    if (!filter.Passes(line)) continue;
    PrintListedLine(app, line);
    if (session.pageLength > 0 && ++shown % session.pageLength == 0) {
      if ((core::GetKeyEcho(app) & 0x7F) == core::kEsc) return;  // ESC in 7 bits, as everywhere
    }
    // Any key typed meanwhile stops the listing.
    if (app.dos.ConsoleStatus()) {
      (void)app.dos.ReadKeyEcho();
      return;
    }
  }
}

void Write(core::App& app, EditorState& editor, std::string_view line, std::size_t at) {
  core::PrintText(app, kEnterFilename);
  core::InputLine name;
  name.maximum = kWriteNameMaximum;
  if (core::ReadLine(app, name) == 0) return;  // no name, nothing written
  files::FileRecord& file = editor.writeFile;
  file = files::FileRecord{};
  // A device such as LST: is fine here; a wildcard is not.
  if (!files::FileParseName(name.View(), 0, file).ok || (!files::IsDevice(file.drive()) && !NamesOneFile(file))) {
    core::PrintText(app, kFilenameError);
    return;
  }
  // A full disk ends the WRITE (the layer has closed what it wrote), not
  // the edit: the text is still here to be written elsewhere.
  try {
    files::FileCreate(app, file, editor.writeBuffer, files::FileMode::Text);
    if (const std::optional<Filter> filter = ReadFilter(line, at)) {
      const EditBuffer& buffer = editor.buffer;
      for (std::size_t r = EditBuffer::First(); !buffer.AtEnd(r); r = buffer.Next(r)) {
        const EditLine record = buffer.Read(r);
        if (!filter->Passes(record)) continue;
        for (const std::uint8_t c : record.text) (void)files::FileWriteByte(app, file, c);
        (void)files::FileWriteCrLf(app, file);
      }
    } else {
      core::PrintText(app, kError);
    }
    files::FileCloseWrite(app, file);
  } catch (const files::JobAborted& aborted) {
    core::PrintText(app, aborted.message);
    core::NewLine(app);
  }
}

// Runs one command word with the rest of the line after it.
AfterCommand RunCommand(core::App& app, EditorState& editor, Session& session, std::string_view word,
                        std::string_view line, std::size_t at) {
  EditBuffer& buffer = editor.buffer;
  if (word == "END") {
    EndEdit(app, editor);
    return AfterCommand::Leave;
  }
  if (word == "QUIT") {
    AbandonEdit(app, editor);
    return AfterCommand::Leave;
  }
  if (word == "HELP") {
    core::PrintText(app, kHelpPage1);
    WaitForReturn(app);
    core::PrintText(app, kHelpPage2);
    WaitForReturn(app);
  } else if (word == "LIST") {
    if (const std::optional<Filter> filter = ReadFilter(line, at)) {
      List(app, editor, session, *filter);
    } else {
      core::PrintText(app, kError);
    }
  } else if (word == "KILL") {
    if (const std::optional<Range> range = ReadRange(line, at)) {
      buffer.DeleteRange(range->first, range->last);
    } else {
      core::PrintText(app, kError);
    }
  } else if (word == "NEW") {
    buffer.Clear();
  } else if (word == "SPACE") {
    PrintNumber5(app, buffer.bytesFree());
    core::PrintText(app, kBytesAvailable);
  } else if (word == "RESEQ" || word == "RENUM") {
    const auto numbers = ReadStartAndStep(line, at);
    // Numbers past 65535 would wrap and break the ascending order: refused.
    if (!numbers || !buffer.Renumber(numbers->first, numbers->second)) core::PrintText(app, kError);
  } else if (word == "AUTO") {
    if (const auto numbers = ReadStartAndStep(line, at)) {
      session.autoNext = numbers->first;
      session.autoStep = numbers->second;
      session.autoMode = true;
    } else {
      core::PrintText(app, kError);
    }
  } else if (word == "CAPS") {
    session.capsMode = true;
  } else if (word == "PAGE") {
    if (const std::optional<std::uint16_t> length = ReadNumber(line, at)) {
      session.pageLength = static_cast<std::uint8_t>(*length);
    } else {
      core::PrintText(app, kError);
    }
  } else if (word == "WRITE") {
    Write(app, editor, line, at);
  }
  return AfterCommand::Continue;
}

constexpr std::array<std::string_view, 13> kCommandWords = {
    "HELP", "LIST", "KILL", "NEW", "SPACE", "RESEQ", "RENUM", "AUTO", "CAPS", "PAGE", "WRITE", "END", "QUIT"};

// A typed line: its own number and text go into the buffer, replacing a line
// of that number; no text deletes the line.
void StoreLine(core::App& app, EditBuffer& buffer, std::uint16_t number, std::string_view text) {
  buffer.Delete(number);
  if (text.empty()) return;
  if (!buffer.Insert(number, text)) core::PrintText(app, kEditBufferFull);
}

std::string ReadKeyboardLine(core::App& app, const Session& session) {
  std::array<std::uint8_t, kKeyboardLineLimit + 2> input{};
  input[0] = kKeyboardLineLimit;
  app.dos.BufferedInput(input);
  std::string line(input.begin() + 2, input.begin() + 2 + input[1]);
  if (session.capsMode) {
    for (char& c : line) c = static_cast<char>(core::ToUpper(static_cast<std::uint8_t>(c)));
  }
  core::NewLine(app);
  return line;
}

}  // namespace

std::optional<std::uint16_t> ReadNumber(std::string_view line, std::size_t& at) {
  std::uint16_t value = 0;
  for (; at < line.size(); ++at) {
    const char c = line[at];
    if (c == ' ') break;
    if (c == ',' || c == '-') {
      ++at;
      break;
    }
    if (c == '*') {
      ++at;
      return kHighestNumber;
    }
    if (!IsDigit(c)) return std::nullopt;
    value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
  }
  return value;
}

std::optional<Range> ReadRange(std::string_view line, std::size_t& at) {
  const std::optional<std::uint16_t> first = ReadNumber(line, at);
  if (!first) return std::nullopt;
  std::optional<std::uint16_t> last = ReadNumber(line, at);
  if (!last) return std::nullopt;
  if (*last == 0) {
    if (at > 0 && at <= line.size() && line[at - 1] == '-') {
      last = kHighestNumber;  // "n-": to the end
    } else {
      last = *first != 0 ? *first : kHighestNumber;  // one line, or everything
    }
  }
  return Range{*first, *last};
}

std::optional<std::string> ReadSearchText(std::string_view line, std::size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  if (at >= line.size()) return std::string();
  const char quote = line[at++];
  std::string text;
  for (; at < line.size() && line[at] != quote; ++at) {
    if (text.size() == kSearchTextMaximum) return std::nullopt;
    text.push_back(line[at]);
  }
  if (at < line.size()) ++at;
  // What follows the closing quote, up to another one, is read and ignored.
  for (std::size_t ignored = 0; at < line.size() && line[at] != quote; ++at, ++ignored) {
    if (ignored == kSearchTextMaximum) return std::nullopt;
  }
  return text;
}

void CommandLoop(core::App& app, EditorState& editor, Session& session) {
  for (;;) {
    std::optional<std::uint16_t> autoNumber;
    if (session.autoMode) {
      if (session.autoNext > kHighestNumber) {
        // The next number would wrap below the lines already numbered.
        core::PrintText(app, kError);
        session.autoMode = false;
      } else {
        autoNumber = static_cast<std::uint16_t>(session.autoNext);
        core::PutChar(app, ' ');
        PrintNumber5(app, *autoNumber);
        core::PrintText(app, "  ");
        session.autoNext += session.autoStep;
      }
    }
    const std::string line = ReadKeyboardLine(app, session);
    if (line.empty()) {
      session.autoMode = false;
      continue;
    }
    if (autoNumber) {
      StoreLine(app, editor.buffer, *autoNumber, line);
      continue;
    }
    std::size_t at = 0;
    if (IsDigit(line[0])) {
      const std::optional<std::uint16_t> number = ReadNumber(line, at);
      if (!number) {
        core::PrintText(app, kError);
        continue;
      }
      if (at < line.size()) ++at;  // the separating blank
      StoreLine(app, editor.buffer, *number, std::string_view(line).substr(at));
      continue;
    }
    while (at < line.size() && line[at] != ' ') ++at;
    if (at > kCommandWordMaximum) {
      core::PrintText(app, kError);
      continue;
    }
    std::string word(line.substr(0, at));
    for (char& c : word) c = static_cast<char>(core::ToUpper(static_cast<std::uint8_t>(c)));
    if (at < line.size()) ++at;  // the blank after the word
    if (std::find(kCommandWords.begin(), kCommandWords.end(), word) == kCommandWords.end()) {
      core::PrintText(app, kError);
      continue;
    }
    if (RunCommand(app, editor, session, word, line, at) == AfterCommand::Leave) return;
    core::PrintText(app, kOk);
  }
}

}  // namespace editor::internal
