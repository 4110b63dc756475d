// The command help: a topic list and six topic texts in three columns.
#include <string>

#include "command/internal/handlers.h"
#include "core/console.h"

namespace command::internal {
namespace {

constexpr std::string_view kTopicList =
    "Topics: System commands\r\n"
    "        Parameter commands\r\n"
    "        Option commands\r\n"
    "        Upload commands\r\n"
    "        Download commands\r\n"
    "        Binary file commands\r\n"
    "        Misc. other commands\r\n"
    "\r\n"
    "Enter first letter of topic: ";
constexpr std::string_view kSystemHelp = "HELP";
constexpr std::size_t kWordColumns = 9;
constexpr std::size_t kFormColumns = 10;
constexpr std::uint8_t kRemoteKeyMark = 0x80;

// A word's upper-case letters are the ones the matcher compares.
struct HelpLine {
  std::string_view word;  // empty: an empty line
  std::string_view form;
  std::string_view description;
};

constexpr HelpLine kParameterHelp[] = {
    {"BAUD", "number", "Set baud rate"},
    {"DBITs", "7/8", "Set number of data bits"},
    {"PARIty", "N/E/O", "Set parity to None/Even/Odd"},
    {"SBITs", "1/2", "Set number of stop bits"},
    {"ROLE", "O/A", "Set role to Originate/Answer"},
    {"DUPLex", "H/F", "Set duplex to Half/Full"},
    {"REDIal", "number", "Set redial count 0 to 15"},
    {"NUMBer", "string", "Set phone number"},
    {"MINIt", "string", "Set modem init string"},
    {"MHDR", "string", "Set modem dial header string"},
};

constexpr HelpLine kOptionHelp[] = {
    {"ETRIg", "char", "Set escape trigger character"},
    {"MTRIg", "char", "Set macro trigger character"},
    {"BTRIg", "char", "Set break trigger character"},
    {"CTRIg", "char", "Set command trigger character"},
    {"RTRIg", "char", "Set remote trigger character"},
    {"CAPS", "ON/OFF", "Set/reset upper case mode"},
    {"ALF", "ON/OFF", "Set/reset auto Line Feed mode"},
    {"TWX", "ON/OFF", "Set/reset W.U. TWX mode"},
    {"DIREct", "ON/OFF", "Set/reset direct connect mode"},
};

constexpr HelpLine kUploadHelp[] = {
    {"READ", "ufn", "Read disk file and upload it"},
    {"UPLOad", "ufn", "Same as READ command"},
    {"ICDEl", "number", "Set intercharacter delay, msec"},
    {"WECHo", "ON/OFF", "Set/reset wait for echo mode"},
    {"EOLD", "number", "Set end of line delay, decisec"},
    {"EOLHs", "ON/OFF", "Set/reset end of line handshaking"},
    {"TURN", "char", "Set turnaround character"},
    {"GARBage", "number", "Set garbage character count"},
    {"STRIp", "ON/OFF", "Set/reset strip control char mode"},
    {"EXPTabs", "ON/OFF", "Set/reset expand tabs mode"},
};

constexpr HelpLine kDownloadHelp[] = {
    {"FILE", "d:fn.ft", "Open capture file"},
    {"CAPTure", "ON/OFF", "Set/reset capture mode"},
    {"WRITe", "", "Write capture buffer to disk and close"},
    {"APPEnd", "", "Append capture buffer to file"},
    {"CIND", "ON/OFF", "Set/reset capture indicator"},
    {"ECHO", "ON/OFF", "Set/reset printer echo"},
    {"FLOW", "ON/OFF", "Set/reset flow control"},
    {"FSTArt", "char", "Set flow control start character"},
    {"FSTOp", "char", "Set flow control stop character"},
    {"BUFFer", "", "Print capture buffer statistics"},
};

constexpr HelpLine kBinaryHelp[] = {
    {"SEND", "afn", "Send file using current protocol"},
    {"RECV", "afn", "Receive file using current protocol"},
    {"RC", "afn", "Same as RECV command"},
    {"PROT", "protname", "Set binary file protocol"},
    {"CRC", "ON/OFF", "Set/reset xmodem crc option"},
    {"BFDIsp", "D/T", "Set binary file display to DOTS/TEXT"},
};

constexpr HelpLine kMiscHelp[] = {
    {"ENTEr", "fn.ft", "Enter text file from console"},
    {"EDIT", "fn.ft", "Built-in Line Numbered Editor"},
    {"BRKD", "number", "Set break duration, msec"},
    {"DTO", "number", "Set dial timeout, seconds"},
    {"RDTO", "number", "Set redial timeout, seconds"},
    {"MACRo", "n string", "Set macro string n (0-9), empty clears it"},
    {"FILTer", "C/U/D chr", "Set Console/Upload/Download filter chars"},
    {"ZAUTo", "ON/OFF", "ZMODEM auto-start when online"},
    {"SCRIpt", "file", "Run a Lua script on the line"},
    {"", "", ""},
    {"SITE", "string", "Set site ID"},
    {"LOAD", "ufn", "Load parameters from file"},
    {"SAVE", "ufn", "Save parameters to file"},
    {"HELP", "topic", "Help on various topics"},
    {"SCREen", "ON/OFF", "Set/reset display of incoming data"},
    {"DEBUG", "ON/OFF", "Set/reset debug (hex display) mode"},
    {"EXIT", "", "Exit to System (Local command only)"},
};

// What the caller's help adds: DIAL, which the help does not name, is
// refused to a caller all the same.
constexpr HelpLine kCallersParameterHelp[] = {
    {"DIAL", "", "Dial the phone number"},
};

struct Topic {
  char letter;
  std::span<const HelpLine> lines;
  std::span<const HelpLine> callersLines = {};
};

constexpr Topic kTopics[] = {
    {'P', kParameterHelp, kCallersParameterHelp},
    {'O', kOptionHelp},
    {'U', kUploadHelp},
    {'D', kDownloadHelp},
    {'B', kBinaryHelp},
    {'M', kMiscHelp},
};

// Why a caller may not give a command; the caller's help shows it under
// the command's line. Each protects the local user or the next caller.
struct Refusal {
  std::string_view key;
  std::string_view why;
};
constexpr Refusal kRefusals[] = {
    {"DIAL", "dials out on this line, away from the answer service"},
    {"BAUD", "the next caller would meet the wrong line settings"},
    {"DBIT", "the next caller would meet the wrong line settings"},
    {"PARI", "the next caller would meet the wrong line settings"},
    {"SBIT", "the next caller would meet the wrong line settings"},
    {"ROLE", "the answer role is what serves the next caller"},
    {"NUMB", "the number this system dials out to"},
    {"MINI", "the modem's set-up, which answers the next caller"},
    {"MHDR", "how this system's modem dials out"},
    {"ETRI", "the local user's key back to the menu"},
    {"BTRI", "the local user's break key"},
    {"CTRI", "the local user's command key"},
    {"RTRI", "the next caller's key to this prompt"},
    {"DIRE", "with it on, a caller's hang-up would go unseen"},
    {"EXIT", "it would end the answer service"},
    {"EDIT", "the editor reads the local keyboard"},
    {"SCRI", "a script has the whole program's power over this system"},
};
constexpr std::string_view kLocalOnly = "Local only: ";
constexpr std::size_t kReasonIndent = kWordColumns + kFormColumns;

void AppendColumn(std::string& out, std::string_view text, std::size_t columns) {
  out.append(text);
  if (text.size() < columns) out.append(columns - text.size(), ' ');
}

void AppendLines(std::string& text, std::span<const HelpLine> lines, bool forCaller) {
  for (const HelpLine& line : lines) {
    if (!line.word.empty()) {
      AppendColumn(text, line.word, kWordColumns);
      AppendColumn(text, line.form, kFormColumns);
      text.append(line.description);
      const CommandEntry* entry = forCaller ? MatchCommand(line.word) : nullptr;
      if (entry != nullptr && entry->forCaller == ForCaller::Refused) {
        text.append("\r\n");
        text.append(kReasonIndent, ' ');
        text.append(kLocalOnly);
        text.append(WhyRefusedToCaller(*entry));
      }
    }
    text.append("\r\n");
  }
}

std::string TopicText(const Topic& topic, bool forCaller) {
  std::string text;
  AppendLines(text, topic.lines, forCaller);
  if (forCaller) AppendLines(text, topic.callersLines, forCaller);
  text.append("\r\n");
  return text;
}

// One key, echoed; a key from the caller is shown without its remote mark,
// and not sent back in half duplex, as ReadLine does.
std::uint8_t ReadTopicKey(core::App& app) {
  const std::uint8_t key = core::GetKey(app);
  app.state.keyFromRemote = (key & kRemoteKeyMark) != 0;
  const auto c = static_cast<std::uint8_t>(key & 0x7F);
  core::PutChar(app, c);
  app.state.keyFromRemote = false;
  return c;
}

}  // namespace

std::string_view WhyRefusedToCaller(const CommandEntry& entry) {
  const std::string_view key(entry.key.data(), entry.key.size());
  for (const Refusal& refusal : kRefusals) {
    if (refusal.key == key) return refusal.why;
  }
  return {};
}

Outcome Help(core::App& app, std::string_view argument) {
  std::uint8_t letter = 0;
  if (argument.empty()) {
    core::PrintText(app, kTopicList);
    letter = ReadTopicKey(app);
  } else {
    letter = static_cast<std::uint8_t>(argument[0]);
  }
  letter = core::ToUpper(letter);
  if (letter == 'S') {
    core::NewLine(app);
    core::NewLine(app);
    RunSystemCommand(app, kSystemHelp);
    return Outcome::Success;
  }
  for (const Topic& topic : kTopics) {
    if (topic.letter != letter) continue;
    core::NewLine(app);
    core::NewLine(app);
    core::PrintText(app, TopicText(topic, app.state.remoteMode));
    return Outcome::Success;
  }
  return ReportIllegalValue(app);
}

}  // namespace command::internal
