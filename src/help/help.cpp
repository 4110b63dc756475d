#include "help/help.h"

#include <algorithm>
#include <array>

#include "core/console.h"
#include "files/file_layer.h"

namespace help {
namespace {

constexpr std::string_view kGeneralPrompt =
    "\r\nFor help on a particular menu option press the letter\r\n"
    "of the option.  For general help press \"?\" : ";
constexpr std::string_view kProtocolPrompt =
    "\r\nZARN supports a variety of binary file transfer protocols.\r\n"
    "For more information press the letter of the protocol: ";
constexpr std::string_view kHelpMissing =
    "\r\nFor the interactive help feature to work, ZARN.HLP must\r\n"
    "be on the currently logged disk.\r\n"
    "\r\n"
    " - Press any key to continue -";
constexpr std::string_view kPressAnyKey = "\r\n - Press any key to continue -";

constexpr KeyTopic kMainMenuKeys[] = {{'G', 0},  {'H', 1},   {'I', 2},  {'L', 3},  {'S', 4},  {'P', 5},
                                      {'O', 6},  {'U', 7},   {'D', 8},  {'C', 11}, {'T', 145}, {'M', 10},
                                      {'F', 12}, {'B', 9},   {'X', 13}, {'R', 163}, {'?', 84}};
constexpr KeyTopic kParameterMenuKeys[] = {{'B', 14}, {'D', 15}, {'P', 16}, {'S', 17}, {'R', 18}, {'M', 19},
                                           {'A', 20}, {'N', 21}, {'I', 22}, {'H', 23}, {'X', 83}, {'?', 85}};
constexpr KeyTopic kOptionsMenuKeys[] = {{'E', 24}, {'M', 25}, {'B', 26}, {'K', 27}, {'R', 28}, {'C', 29},
                                         {'L', 30}, {'T', 31}, {'D', 32}, {'Q', 33}, {'X', 83}, {'?', 86}};
constexpr KeyTopic kUploadMenuKeys[] = {{'U', 34}, {'D', 35},  {'E', 36},  {'L', 139}, {'H', 37}, {'T', 38},
                                        {'G', 39}, {'S', 123}, {'Q', 140}, {'X', 83},  {'?', 87}};
constexpr KeyTopic kDownloadMenuKeys[] = {{'C', 40}, {'I', 41}, {'A', 42}, {'W', 43}, {'R', 44}, {'P', 45},
                                          {'T', 46}, {'F', 47}, {'Q', 48}, {'S', 49}, {'X', 83}, {'?', 88}};
constexpr KeyTopic kTransferMenuKeys[] = {{'P', 50}, {'C', 90}, {'D', 141}, {'S', 51},
                                          {'R', 52}, {'X', 83}, {'?', 89}};
constexpr KeyTopic kProtocolKeys[] = {{'X', 58}, {'B', 91}, {'Y', 150}, {'C', 151}, {'T', 57}, {'Z', 56}, {'G', 160}, {'K', 161}, {'I', 162}};
constexpr KeyTopic kSystemMenuKeys[] = {{'A', 74}, {'C', 155}, {'D', 65}, {'E', 67}, {'L', 66}, {'P', 68},
                                        {'R', 69}, {'S', 73},  {'T', 75}, {'X', 83}, {'?', 11}};
constexpr KeyTopic kTimingMenuKeys[] = {{'B', 146}, {'D', 147}, {'R', 148}, {'M', 149}, {'X', 83}, {'?', 145}};

constexpr MenuHelp kMenuHelp[] = {
    {0, Prompt::General, kMainMenuKeys},      {1, Prompt::General, kParameterMenuKeys},
    {2, Prompt::General, kOptionsMenuKeys},   {3, Prompt::General, kUploadMenuKeys},
    {4, Prompt::General, kDownloadMenuKeys},  {5, Prompt::General, kTransferMenuKeys},
    {6, Prompt::Protocol, kProtocolKeys},     {9, Prompt::General, kSystemMenuKeys},
    {11, Prompt::General, kTimingMenuKeys},
};

constexpr std::uint8_t kOpened = 0;
constexpr std::uint8_t kRandomReadWhole = 0;
constexpr std::uint8_t kRandomReadPart = 3;

struct HelpState : core::App::Extension {
  std::array<std::uint16_t, kTopicCount> index{};
  bool unavailable = true;
  files::FileRecord file;
  std::array<std::uint8_t, kHelpRecordSize> fileBuffer{};
  std::array<std::uint8_t, kHelpRecordSize> record{};
};

// Opens the help file afresh; false when it is not there.
[[nodiscard]] bool OpenFile(core::App& app, HelpState& help) {
  (void)app.dos.CloseFile(help.file.fcb);  // the stand-in holds a host handle per opened FCB
  help.file = files::FileRecord{};
  if (!files::FileParseName(kHelpFileName, 0, help.file).ok) return false;
  return files::FileOpenRead(app, help.file, help.fileBuffer, files::FileMode::Binary) == kOpened;
}

void CloseFile(core::App& app, HelpState& help) { (void)app.dos.CloseFile(help.file.fcb); }

void ShowHelpMissing(core::App& app) {
  core::PrintText(app, kHelpMissing);
  core::GetKeyEcho(app);
}

// Reads record `number` into help.record; answers how many of its bytes are
// the file's (0 past the end).
std::size_t ReadRecord(core::App& app, HelpState& help, std::uint32_t number) {
  platform::dos::Fcb& fcb = help.file.fcb.fcb;
  fcb.recordSize.Set(kHelpRecordSize);
  fcb.randomRecord.Set(number);
  app.dos.SetTransferAddress(help.record);
  const std::uint8_t result = app.dos.RandomRead(help.file.fcb);
  app.dos.SetTransferAddress(app.defaultTransferArea);
  if (result != kRandomReadWhole && result != kRandomReadPart) return 0;
  const std::uint64_t start = static_cast<std::uint64_t>(number) * kHelpRecordSize;
  const std::uint64_t size = fcb.fileSize.Get();
  return start >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(kHelpRecordSize, size - start));
}

}  // namespace

std::span<const MenuHelp> MenuHelpTable() { return kMenuHelp; }

void OpenHelpFile(core::App& app) {
  HelpState& help = app.Get<HelpState>();
  if (!OpenFile(app, help)) {
    help.unavailable = true;
    return;
  }
  std::array<std::uint8_t, kIndexBytes> bytes{};
  for (std::uint8_t& b : bytes) b = files::FileReadByte(app, help.file).value_or(0);
  for (std::size_t t = 0; t < kTopicCount; ++t) {
    help.index[t] = static_cast<std::uint16_t>(bytes[2 * t] | bytes[2 * t + 1] << 8);
  }
  help.unavailable = false;
  CloseFile(app, help);
}

void ShowMenuHelp(core::App& app, std::uint8_t menuCode) {
  HelpState& help = app.Get<HelpState>();
  if (help.unavailable) OpenHelpFile(app);
  if (help.unavailable) {
    ShowHelpMissing(app);
    return;
  }
  const auto menu = std::find_if(std::begin(kMenuHelp), std::end(kMenuHelp),
                                 [&](const MenuHelp& m) { return m.menuCode == menuCode; });
  if (menu == std::end(kMenuHelp)) return;
  core::PrintText(app, menu->prompt == Prompt::Protocol ? kProtocolPrompt : kGeneralPrompt);
  const auto key = static_cast<char>(core::ToUpper(core::GetKeyEcho(app)));
  const auto entry =
      std::find_if(menu->keys.begin(), menu->keys.end(), [&](const KeyTopic& k) { return k.key == key; });
  if (entry == menu->keys.end()) return;
  core::NewLine(app);
  core::ClearScreen(app);
  ShowHelpTopic(app, entry->topic);
}

void ShowHelpTopic(core::App& app, std::uint8_t topic) {
  HelpState& help = app.Get<HelpState>();
  // Opened again, so that a file removed since start-up is noticed.
  if (!OpenFile(app, help)) {
    ShowHelpMissing(app);
    return;
  }
  // The text runs on through the following records up to its 1Ah; a text
  // that reaches the end of the file without one stops there.
  for (std::uint32_t number = help.index[topic];; ++number) {
    const std::size_t bytes = ReadRecord(app, help, number);
    const auto end = std::find(help.record.begin(), help.record.begin() + static_cast<std::ptrdiff_t>(bytes), kTopicEnd);
    for (auto c = help.record.begin(); c != end; ++c) core::PutChar(app, *c);
    if (end != help.record.begin() + static_cast<std::ptrdiff_t>(bytes) || bytes < kHelpRecordSize) break;
  }
  CloseFile(app, help);
  core::PrintText(app, kPressAnyKey);
  core::GetKeyEcho(app);
}

}  // namespace help
