#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/command/command_rig.h"

namespace {

using commandtest::CommandRig;
using testing::ElementsAre;
using testing::HasSubstr;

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

// Word in 9 columns, argument form in 10, then the description.
constexpr std::string_view kParameterTopic =
    "BAUD     number    Set baud rate\r\n"
    "DBITs    7/8       Set number of data bits\r\n"
    "PARIty   N/E/O     Set parity to None/Even/Odd\r\n"
    "SBITs    1/2       Set number of stop bits\r\n"
    "ROLE     O/A       Set role to Originate/Answer\r\n"
    "DUPLex   H/F       Set duplex to Half/Full\r\n"
    "REDIal   number    Set redial count 0 to 15\r\n"
    "NUMBer   string    Set phone number\r\n"
    "MINIt    string    Set modem init string\r\n"
    "MHDR     string    Set modem dial header string\r\n"
    "\r\n";

constexpr std::string_view kOptionTopic =
    "ETRIg    char      Set escape trigger character\r\n"
    "MTRIg    char      Set macro trigger character\r\n"
    "BTRIg    char      Set break trigger character\r\n"
    "CTRIg    char      Set command trigger character\r\n"
    "RTRIg    char      Set remote trigger character\r\n"
    "CAPS     ON/OFF    Set/reset upper case mode\r\n"
    "ALF      ON/OFF    Set/reset auto Line Feed mode\r\n"
    "TWX      ON/OFF    Set/reset W.U. TWX mode\r\n"
    "DIREct   ON/OFF    Set/reset direct connect mode\r\n"
    "\r\n";

constexpr std::string_view kUploadTopic =
    "READ     ufn       Read disk file and upload it\r\n"
    "UPLOad   ufn       Same as READ command\r\n"
    "ICDEl    number    Set intercharacter delay, msec\r\n"
    "WECHo    ON/OFF    Set/reset wait for echo mode\r\n"
    "EOLD     number    Set end of line delay, decisec\r\n"
    "EOLHs    ON/OFF    Set/reset end of line handshaking\r\n"
    "TURN     char      Set turnaround character\r\n"
    "GARBage  number    Set garbage character count\r\n"
    "STRIp    ON/OFF    Set/reset strip control char mode\r\n"
    "EXPTabs  ON/OFF    Set/reset expand tabs mode\r\n"
    "\r\n";

constexpr std::string_view kDownloadTopic =
    "FILE     d:fn.ft   Open capture file\r\n"
    "CAPTure  ON/OFF    Set/reset capture mode\r\n"
    "WRITe              Write capture buffer to disk and close\r\n"
    "APPEnd             Append capture buffer to file\r\n"
    "CIND     ON/OFF    Set/reset capture indicator\r\n"
    "ECHO     ON/OFF    Set/reset printer echo\r\n"
    "FLOW     ON/OFF    Set/reset flow control\r\n"
    "FSTArt   char      Set flow control start character\r\n"
    "FSTOp    char      Set flow control stop character\r\n"
    "BUFFer             Print capture buffer statistics\r\n"
    "\r\n";

constexpr std::string_view kBinaryTopic =
    "SEND     afn       Send file using current protocol\r\n"
    "RECV     afn       Receive file using current protocol\r\n"
    "RC       afn       Same as RECV command\r\n"
    "PROT     protname  Set binary file protocol\r\n"
    "CRC      ON/OFF    Set/reset xmodem crc option\r\n"
    "BFDIsp   D/T       Set binary file display to DOTS/TEXT\r\n"
    "\r\n";

constexpr std::string_view kMiscTopic =
    "ENTEr    fn.ft     Enter text file from console\r\n"
    "EDIT     fn.ft     Built-in Line Numbered Editor\r\n"
    "BRKD     number    Set break duration, msec\r\n"
    "DTO      number    Set dial timeout, seconds\r\n"
    "RDTO     number    Set redial timeout, seconds\r\n"
    "MACRo    n string  Set macro string n (0-9), empty clears it\r\n"
    "FILTer   C/U/D chr Set Console/Upload/Download filter chars\r\n"
    "ZAUTo    ON/OFF    ZMODEM auto-start when online\r\n"
    "SCRIpt   file      Run a Lua script on the line\r\n"
    "\r\n"
    "SITE     string    Set site ID\r\n"
    "LOAD     ufn       Load parameters from file\r\n"
    "SAVE     ufn       Save parameters to file\r\n"
    "HELP     topic     Help on various topics\r\n"
    "SCREen   ON/OFF    Set/reset display of incoming data\r\n"
    "DEBUG    ON/OFF    Set/reset debug (hex display) mode\r\n"
    "EXIT               Exit to System (Local command only)\r\n"
    "\r\n";

struct TopicCase {
  std::string_view line;
  std::string_view text;
};

TEST(CommandHelp, ShowsEachTopicInThreeColumns) {
  const TopicCase cases[] = {
      {"HELP P", kParameterTopic}, {"HELP o", kOptionTopic},   {"help Upload", kUploadTopic},
      {"HELP D", kDownloadTopic},  {"HELP B", kBinaryTopic},   {"HELP M", kMiscTopic},
      {"? P", kParameterTopic},    {"HELPME m", kMiscTopic},
  };
  for (const TopicCase& c : cases) {
    SCOPED_TRACE(c.line);
    CommandRig r;
    EXPECT_EQ(r.Dispatch(c.line), "\r\n\r\n" + std::string(c.text));
  }
}

TEST(CommandHelp, WithoutATopicListsTheTopicsAndTakesOneKey) {
  for (const std::string_view line : {"HELP", "?", "help"}) {
    SCOPED_TRACE(line);
    CommandRig r;
    EXPECT_EQ(r.Dispatch(line, "p"), std::string(kTopicList) + "p\r\n\r\n" + std::string(kParameterTopic));
  }
  CommandRig r;
  EXPECT_EQ(r.Dispatch("?", "x"), std::string(kTopicList) + "xIllegal Value\r\n");
}

TEST(CommandHelp, SystemTopicRunsTheSystemCommandHelp) {
  CommandRig r;
  EXPECT_EQ(r.Dispatch("HELP S"), "\r\n\r\n");
  EXPECT_THAT(r.systemCommands, ElementsAre("HELP"));
}

}  // namespace
