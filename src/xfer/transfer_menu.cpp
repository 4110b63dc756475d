#include "xfer/transfer_menu.h"

#include <algorithm>
#include <string>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "formats/formats.h"
#include "xfer/conflict.h"
#include "xfer/kermit.h"
#include "xfer/transfer_state.h"
#include "xfer/xmodem.h"
#include "xfer/zmodem.h"

namespace xfer {
namespace {

constexpr std::string_view kMenuTemplate =
    "{BINARY FILE TRANSFER MENU}\r\n\r\n"
    "\tP - Protocol               = XXXXXXXX\r\n"
    "\tC - CRC option (XMODEM)    = XXX\r\n\r\n"
    "\tD - Display Method         = XXXX\r\n"
    "\tO - Name Conflict Option   = XXXXXXX\r\n\r\n"
    "\tS - Send File and Return to Link\r\n"
    "\tR - Receive File and Return to Link\r\n\r\n"
    "\tX - Exit to Main Menu\r\n\r\n"
    "{Enter option:} ";
constexpr std::string_view kProtocolPrompt =
    "\r\n\tX - XMODEM (Single)\tB - XMODEM/B (Batch)\r\n"
    "\tY - YMODEM (Single)\tG - YMODEM/B (Batch)\tZ - ZMODEM\r\n"
    "\tK - KERMIT (Text)\tI - KERMIT/I (Image)\r\n"
    "\r\nEnter new protocol code or CR for no change: ";
constexpr std::string_view kSettingsTemplate =
    "Current Protocol = XXXXXXXX   Filename Conflict Option = XXXXXXX\r\n";
constexpr std::size_t kSettingsProtocolAt = 19;
constexpr std::size_t kSettingsConflictAt = 57;
constexpr std::string_view kResumingLink = "\aResuming Link\r\n";

constexpr std::string_view kProtocolNames =
    "XMODEM  CLINK   HAYES   IBMPC   ZARN    TEXT    XMODEM/BYMODEM  YMODEM/BZMODEM  KERMIT  KERMIT/I";
constexpr std::string_view kDisplayWords = "DOTSTEXT";
constexpr std::string_view kConflictWords = "REPLACEBACKUP ENQUIREIGNORE ";
static_assert(kConflictWords.size() == 28);
// A code past the table (only from a damaged parameter file).
constexpr std::string_view kUnknownProtocol = "????????";
constexpr std::size_t kProtocolWidth = 8;
constexpr std::size_t kProtocolCount = kProtocolNames.size() / kProtocolWidth;
constexpr std::size_t kConflictWidth = 7;
constexpr std::size_t kProtCommandField = 10;

constexpr std::uint8_t kProtocolXmodem = 0;
constexpr std::uint8_t kProtocolXmodemBatch = 6;
constexpr std::uint8_t kProtocolYmodem = 7;
constexpr std::uint8_t kProtocolYmodemBatch = 8;
constexpr std::uint8_t kProtocolZmodem = 9;

// The keys of the protocol choice and the codes they set.
struct ProtocolKey {
  std::uint8_t key;
  std::uint8_t code;
};
constexpr ProtocolKey kProtocolKeys[] = {{'X', 0}, {'B', 6}, {'Y', 7}, {'G', 8}, {'Z', 9}, {'K', 10}, {'I', 11}};
constexpr std::uint8_t kProtocolKermit = 10;
constexpr std::uint8_t kProtocolKermitImage = 11;
constexpr std::uint8_t kTransferMenuHelp = 5;
constexpr std::uint8_t kProtocolHelp = 6;

std::string_view ProtocolName(std::uint8_t code) {
  if (code >= kProtocolCount) return kUnknownProtocol;
  return kProtocolNames.substr(code * kProtocolWidth, kProtocolWidth);
}

std::string_view ConflictWord(std::uint8_t code) {
  // A value past the table (only from a damaged parameter file) is IGNORE.
  const std::size_t shown = code < kConflictOptions ? code : static_cast<std::uint8_t>(NameConflict::Ignore);
  return kConflictWords.substr(shown * kConflictWidth, kConflictWidth);
}

std::string_view DisplayWord(std::uint8_t method) { return kDisplayWords.substr(method == 0 ? 0 : 4, 4); }

void ShowHelp(core::App& app, std::uint8_t topic) {
  if (app.hooks.showMenuHelp) app.hooks.showMenuHelp(topic);
}

// Each placeholder run is the first one after the previous field.
void PrintMenu(core::App& app) {
  std::string menu(kMenuTemplate);
  std::size_t at = menu.find("= X") + 2;
  at = formats::CopyTextToTemplate(menu, at, ProtocolName(app.params.protocolCode), kProtocolWidth);
  at = formats::FillOnOff(app.params.displayWords, menu, menu.find("= X", at) + 2, app.params.crcOption);
  at = formats::CopyTextToTemplate(menu, menu.find("= X", at) + 2, DisplayWord(app.params.displayMethod), 4);
  formats::CopyTextToTemplate(menu, menu.find("= X", at) + 2, ConflictWord(app.params.nameConflict), kConflictWidth);
  core::PrintText(app, menu);
}

void SetTransferName(core::App& app, std::string_view text) {
  core::InputLine& line = Transfer(app).transferNameLine;
  const std::size_t n = std::min<std::size_t>(text.size(), kTransferNameMaximum);
  std::copy_n(text.begin(), n, line.text.begin());
  line.text[n] = '\0';
  line.count = static_cast<std::uint8_t>(n);
}

enum class Direction : std::uint8_t { Send, Receive };

// Runs the transfer of the chosen protocol; the codes without one of their
// own (CLINK to TEXT) move nothing.
void RunTransfer(core::App& app, std::string_view name, Direction direction) {
  TransferState& t = Transfer(app);
  // Ends with remote mode off; "Resuming link" is for the local screen only.
  core::RemoteModeScope remote(app, false);
  SetTransferName(app, name);
  ShowTransferSettings(app);
  t.batchMode = false;
  const bool send = direction == Direction::Send;
  try {
    switch (app.params.protocolCode) {
      case kProtocolYmodemBatch:
        t.batchMode = true;
        [[fallthrough]];
      case kProtocolYmodem:
        send ? XmodemSend(app, XmodemVariant::Ymodem) : XmodemReceive(app, XmodemVariant::Ymodem);
        break;
      case kProtocolXmodemBatch:
        t.batchMode = true;
        [[fallthrough]];
      case kProtocolXmodem:
        send ? XmodemSend(app) : XmodemReceive(app);
        break;
      case kProtocolZmodem:
        send ? ZmodemSend(app) : ZmodemReceive(app);
        break;
      case kProtocolKermit:
      case kProtocolKermitImage: {
        const KermitMode mode = app.params.protocolCode == kProtocolKermit ? KermitMode::Text : KermitMode::Image;
        send ? KermitSend(app, mode) : KermitReceive(app, mode);
        break;
      }
      default:
        break;
    }
  } catch (const files::JobAborted& aborted) {
    // A full disk the protocol did not answer itself ends the transfer,
    // not the program; the link resumes as after any transfer.
    core::NewLine(app);
    core::PrintText(app, aborted.message);
    core::NewLine(app);
  }
  remote.Set(false);
  core::PrintText(app, kResumingLink);
  // How the transfer ended shows at once, not at the screen's own pace for
  // a stream of progress lines.
  app.machine.FlushOutput();
}

}  // namespace

core::Mode TransferMenu(core::App& app) {
  for (;;) {
    core::ShowStatusScreen(app);
    PrintMenu(app);
    for (bool redraw = false; !redraw;) {
      const std::uint8_t key = core::ToUpper(core::GetKey(app) & 0x7F);
      redraw = true;
      switch (key) {
        case '?':
          core::PutChar(app, key);
          ShowHelp(app, kTransferMenuHelp);
          break;
        case 'C':
          core::PutChar(app, key);
          app.params.crcOption = static_cast<std::uint8_t>((app.params.crcOption + 1) & 1);
          break;
        case 'D':
          core::PutChar(app, key);
          app.params.displayMethod = static_cast<std::uint8_t>((app.params.displayMethod + 1) & 1);
          break;
        case 'P':
          core::PutChar(app, key);
          core::NewLine(app);
          ChooseProtocol(app);
          break;
        case 'O':
          core::PutChar(app, key);
          core::NewLine(app);
          // 0 after 3, and after any larger value a damaged file left.
          app.params.nameConflict =
              app.params.nameConflict + 1 >= kConflictOptions ? 0 : static_cast<std::uint8_t>(app.params.nameConflict + 1);
          NoteConflictRuleChosen(app);
          break;
        case 'S':
          core::PutChar(app, key);
          XferSend(app, {});
          return core::Mode::Online;
        case 'R':
          core::PutChar(app, key);
          XferReceive(app, {});
          return core::Mode::Online;
        case 'X':
          core::PutChar(app, key);
          return core::Mode::MainMenu;
        default:
          core::PutChar(app, core::kBell);
          redraw = false;
      }
    }
  }
}

void ChooseProtocol(core::App& app) {
  core::PrintText(app, kProtocolPrompt);
  for (;;) {
    const std::uint8_t key = core::ToUpper(core::GetKey(app) & 0x7F);
    switch (key) {
      case '?':
        core::PutChar(app, key);
        ShowHelp(app, kProtocolHelp);
        core::PrintText(app, kProtocolPrompt);
        break;
      case core::kCarriageReturn:
        core::NewLine(app);
        return;
      default: {
        const auto* chosen = std::find_if(std::begin(kProtocolKeys), std::end(kProtocolKeys),
                                          [&](const ProtocolKey& p) { return p.key == key; });
        if (chosen == std::end(kProtocolKeys)) {
          core::PutChar(app, core::kBell);
          break;
        }
        core::PutChar(app, key);
        core::NewLine(app);
        app.params.protocolCode = chosen->code;
        return;
      }
    }
  }
}

void ShowTransferSettings(core::App& app) {
  std::string line(kSettingsTemplate);
  formats::CopyTextToTemplate(line, kSettingsProtocolAt, ProtocolName(app.params.protocolCode), kProtocolWidth);
  formats::CopyTextToTemplate(line, kSettingsConflictAt, ConflictWord(app.params.nameConflict), kConflictWidth);
  core::PrintText(app, line);
}

void ProtCommand(core::App& app, std::string_view argument) {
  argument = argument.substr(0, argument.find('\0'));
  if (argument.empty()) {
    ShowTransferSettings(app);
    ChooseProtocol(app);
    return;
  }
  std::string field(kProtCommandField, ' ');
  for (std::size_t i = 0; i < field.size() && i < argument.size(); ++i) {
    field[i] = static_cast<char>(core::ToUpper(static_cast<std::uint8_t>(argument[i])));
  }
  const std::string_view wanted = std::string_view(field).substr(0, kProtocolWidth);
  for (std::uint8_t code = 0; code < kProtocolCount; ++code) {
    if (ProtocolName(code) == wanted) {
      app.params.protocolCode = code;
      return;
    }
  }
  core::PrintText(app, core::kIllegalValueLine);
}

void XferSend(core::App& app, std::string_view names) { RunTransfer(app, names, Direction::Send); }
void XferReceive(core::App& app, std::string_view name) { RunTransfer(app, name, Direction::Receive); }

}  // namespace xfer
