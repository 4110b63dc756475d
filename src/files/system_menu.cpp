// The System Commands menu: builds a command line from the user's answers
// and hands it to the system command line.
#include "files/system_menu.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "files/system_command.h"

namespace files {
namespace {

constexpr std::string_view kMenuTemplate =
    "{SYSTEM COMMANDS:}\r\n\r\n\tA - Available Disk Space\r\n\tC - Change Directory\r\n"
    "\tD - Directory of Files on Disk\r\n\tE - Erase file(s) from Disk\r\n\tL - Login New Drive, current = x:\r\n"
    "\tP - Print File on list device\r\n\tR - Rename File\r\n\tS - Show Size of File(s)\r\n"
    "\tT - Type File to Console\r\n\r\n\tX - Exit to Main Menu\r\n\r\n{Enter Option (or ? for help):} ";
constexpr std::size_t kCurrentDriveAt = kMenuTemplate.find("current = x:") + 10;

constexpr std::string_view kDrivePrompt = "\r\nEnter drive name (<CR> for current): ";
constexpr std::string_view kPatternPrompt = "\r\nEnter pathname - wildcards ok (<CR> for all): ";
constexpr std::string_view kSingleFilePrompt = "\r\nEnter pathname - no wildcards: ";
constexpr std::string_view kDirectoryPrompt = "\r\nEnter pathname: ";
constexpr std::string_view kOldNamePrompt = "\r\nEnter name it currently has:  ";
constexpr std::string_view kNewNamePrompt = "\r\nEnter name you want it to be: ";
constexpr std::string_view kContinuePrompt = "\r\nType <CR> to continue: ";

constexpr std::uint8_t kAnswerLength = 80;
constexpr std::uint8_t kSystemCommandsHelpTopic = 9;

enum class Before { NewLine, StatusScreen };

struct MenuCommand {
  std::uint8_t key;
  std::string_view word;
  std::array<std::string_view, 2> prompts;  // the second only for rename
  bool driveAnswer;                         // ":" is added when missing
  Before before;
};

constexpr std::array<MenuCommand, 9> kMenuCommands{{
    {'A', "SPACE", {kDrivePrompt, {}}, true, Before::NewLine},
    {'C', "CHDIR", {kDirectoryPrompt, {}}, false, Before::NewLine},
    {'D', "DIRW", {kPatternPrompt, {}}, false, Before::StatusScreen},
    {'E', "ERASE", {kPatternPrompt, {}}, false, Before::StatusScreen},
    {'L', "DRIVE", {kDrivePrompt, {}}, true, Before::NewLine},
    {'P', "LIST", {kSingleFilePrompt, {}}, false, Before::StatusScreen},
    {'R', "REN", {kOldNamePrompt, kNewNamePrompt}, false, Before::NewLine},
    {'S', "SIZE", {kPatternPrompt, {}}, false, Before::StatusScreen},
    {'T', "TYPE", {kSingleFilePrompt, {}}, false, Before::StatusScreen},
}};

void ShowMenu(core::App& app) {
  core::ShowStatusScreen(app);
  std::string menu(kMenuTemplate);
  menu[kCurrentDriveAt] = static_cast<char>('A' + CurrentDrive(app));
  core::PrintText(app, menu);
}

// The command word, then one blank and each answer that is not empty.
std::string AskForCommandLine(core::App& app, const MenuCommand& command) {
  std::string line(command.word);
  for (const std::string_view prompt : command.prompts) {
    if (prompt.empty()) break;
    core::PrintText(app, prompt);
    app.inputLine.maximum = kAnswerLength;
    core::ReadLine(app, app.inputLine);
    std::string answer(app.inputLine.View());
    if (answer.empty()) continue;
    if (command.driveAnswer && answer.back() != ':') answer.push_back(':');
    line += ' ' + answer;
  }
  return line;
}

void WaitForCarriageReturn(core::App& app) {
  core::PrintText(app, kContinuePrompt);
  while ((core::GetKey(app) & 0x7F) != core::kCarriageReturn) {
  }
}

}  // namespace

core::Mode SystemMenu(core::App& app) {
  for (;;) {
    ShowMenu(app);
    for (bool redraw = false; !redraw;) {
      const std::uint8_t key = core::ToUpper(core::GetKey(app));
      if (key == 'X') {
        core::PutChar(app, key);
        return core::Mode::MainMenu;
      }
      if (key == '?') {
        if (app.hooks.showMenuHelp) app.hooks.showMenuHelp(kSystemCommandsHelpTopic);
        redraw = true;
        continue;
      }
      const auto command = std::find_if(kMenuCommands.begin(), kMenuCommands.end(),
                                        [&](const MenuCommand& c) { return c.key == key; });
      if (command == kMenuCommands.end()) {
        core::PutChar(app, core::kBell);  // unknown: no redraw
        continue;
      }
      core::PutChar(app, key);
      const std::string line = AskForCommandLine(app, *command);
      if (command->before == Before::StatusScreen) {
        core::ShowStatusScreen(app);
      } else {
        core::NewLine(app);
      }
      RunSystemCommand(app, line);
      WaitForCarriageReturn(app);
      redraw = true;
    }
  }
}

}  // namespace files
