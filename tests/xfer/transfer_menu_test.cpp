#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/xfer/xfer_rig.h"
#include "tests/xfer/xmodem_peer.h"
#include "xfer/transfer_menu.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using xfer_test::Pattern;
using xfer_test::XferRig;

constexpr std::string_view kMenu =
    "BINARY FILE TRANSFER MENU\r\n\r\n"
    "\tP - Protocol               = XMODEM  \r\n"
    "\tC - CRC option (XMODEM)    = OFF\r\n\r\n"
    "\tD - Display Method         = DOTS\r\n"
    "\tO - Name Conflict Option   = REPLACE\r\n\r\n"
    "\tS - Send File and Return to Link\r\n"
    "\tR - Receive File and Return to Link\r\n\r\n"
    "\tX - Exit to Main Menu\r\n\r\n"
    "Enter option: ";

struct MenuRun {
  std::optional<core::Mode> mode;
  std::string screen;
};

MenuRun RunMenu(XferRig& x, std::string_view keys) {
  x.app().params.expandTabsConsole = 0;
  x.rig.Keys(keys);
  MenuRun run;
  x.rig.Run([&] { run.mode = xfer::TransferMenu(x.app()); });
  run.screen = x.screen();
  return run;
}

TEST(TransferMenu, ShowsTheStatusScreenAndTheMenuAndExitsOnX) {
  XferRig x;
  const MenuRun run = RunMenu(x, "x");
  EXPECT_EQ(run.mode, core::Mode::MainMenu);
  EXPECT_THAT(run.screen, HasSubstr("Site ID = \r\n\r\n" + std::string(kMenu) + "X"));
}

TEST(TransferMenu, OptionKeysChangeTheSettingsAndRedraw) {
  XferRig x;
  const MenuRun run = RunMenu(x, "cdo");
  EXPECT_EQ(run.mode, std::nullopt);
  EXPECT_EQ(x.app().params.crcOption, 1);
  EXPECT_EQ(x.app().params.displayMethod, 1);
  EXPECT_EQ(x.app().params.nameConflict, 1);
  EXPECT_THAT(run.screen, EndsWith("(XMODEM)    = ON \r\n\r\n\tD - Display Method         = TEXT\r\n"
                                   "\tO - Name Conflict Option   = BACKUP \r\n\r\n\tS - Send File and Return to Link\r\n"
                                   "\tR - Receive File and Return to Link\r\n\r\n\tX - Exit to Main Menu\r\n\r\nEnter option: "));
}

TEST(TransferMenu, OPressedFourTimesComesBackToReplaceAndCAndDToggle) {
  XferRig x;
  const MenuRun run = RunMenu(x, "oooocdcd");
  EXPECT_EQ(x.app().params.nameConflict, 0);
  EXPECT_EQ(x.app().params.crcOption, 0);
  EXPECT_EQ(x.app().params.displayMethod, 0);
  for (const std::string_view word : {"= BACKUP ", "= ENQUIRE", "= IGNORE ", "= REPLACE"}) {
    EXPECT_THAT(run.screen, HasSubstr(word));
  }
  EXPECT_THAT(run.screen, Not(HasSubstr("RESUME")));
}

// A value past the four, which only a damaged (or older) parameter file
// holds, shows as IGNORE, and the next O goes round to REPLACE.
TEST(TransferMenu, AStoredValuePastTheFourShowsIgnoreAndOGoesToReplace) {
  for (const std::uint8_t stored : {std::uint8_t{4}, std::uint8_t{0xFF}}) {
    SCOPED_TRACE(int(stored));
    XferRig x;
    x.app().params.nameConflict = stored;
    const MenuRun run = RunMenu(x, "o");
    EXPECT_THAT(run.screen, HasSubstr("Name Conflict Option   = IGNORE \r\n"));
    EXPECT_EQ(x.app().params.nameConflict, 0);
    EXPECT_THAT(run.screen, EndsWith(std::string("Name Conflict Option   = REPLACE\r\n\r\n\tS - Send File and Return to Link\r\n"
                                                 "\tR - Receive File and Return to Link\r\n\r\n\tX - Exit to Main Menu\r\n\r\nEnter option: ")));
  }
}

TEST(TransferMenu, UnknownKeyRingsTheBellWithoutRedrawing) {
  XferRig x;
  const MenuRun run = RunMenu(x, "q!");
  EXPECT_THAT(run.screen, EndsWith("Enter option: \a\a"));
}

TEST(TransferMenu, HelpKeyShowsTopicFive) {
  XferRig x;
  std::vector<std::uint8_t> topics;
  x.app().hooks.showMenuHelp = [&](std::uint8_t t) { topics.push_back(t); };
  RunMenu(x, "?p?\r");
  EXPECT_EQ(topics, (std::vector<std::uint8_t>{5, 6}));
}

TEST(TransferMenu, ProtocolKeyChoosesBatch) {
  XferRig x;
  const MenuRun run = RunMenu(x, "pqb");
  EXPECT_EQ(x.app().params.protocolCode, 6);
  EXPECT_THAT(run.screen, HasSubstr("P\r\n\r\n\tX - XMODEM (Single)\tB - XMODEM/B (Batch)\r\n"
                                    "\tY - YMODEM (Single)\tG - YMODEM/B (Batch)\tZ - ZMODEM\r\n"
                                    "\tK - KERMIT (Text)\tI - KERMIT/I (Image)\r\n\r\n"
                                    "Enter new protocol code or CR for no change: \aB\r\n"));
  EXPECT_THAT(run.screen, HasSubstr("= XMODEM/B\r\n"));
}

TEST(TransferMenu, EveryProtocolKeySetsItsCode) {
  constexpr std::pair<char, std::uint8_t> kKeys[] = {{'x', 0}, {'b', 6}, {'y', 7}, {'g', 8},
                                                     {'z', 9}, {'k', 10}, {'i', 11}};
  for (const auto& [key, code] : kKeys) {
    SCOPED_TRACE(key);
    XferRig x;
    x.app().params.protocolCode = 3;
    RunMenu(x, std::string("p") + key);
    EXPECT_EQ(x.app().params.protocolCode, code);
  }
}

TEST(TransferMenu, SendAsksForTheNameSendsAndReturnsToTheLink) {
  XferRig x;
  x.rig.WriteFile("F.BIN", Pattern(128));
  xfer_test::ReceiverPeer peer(x.rig.peer(), 'C');
  const MenuRun run = RunMenu(x, "sf.bin\r");
  EXPECT_EQ(run.mode, core::Mode::Online);
  EXPECT_EQ(peer.Data(), Pattern(128));
  EXPECT_THAT(run.screen, EndsWith("Enter option: SCurrent Protocol = XMODEM     Filename Conflict Option = REPLACE\r\n"
                                   "\r\nEnter Filename: f.bin\r\nNow Sending A:F       .BIN - using CRC\r\n.\r\n"
                                   "File Sent\r\n\aAll Files Sent\r\n\aResuming Link\r\n"));
}

TEST(TransferMenu, ReceiveReturnsToTheLinkToo) {
  XferRig x;
  xfer_test::SenderPeer peer(x.rig.peer(), {{"", Pattern(128)}});
  const MenuRun run = RunMenu(x, "rg.bin\r");
  EXPECT_EQ(run.mode, core::Mode::Online);
  EXPECT_EQ(x.rig.ReadFile("G.BIN"), Pattern(128));
  EXPECT_THAT(run.screen, EndsWith("File Received\r\n\aAll Files Received\r\n\aResuming Link\r\n"));
}

TEST(ProtCommand, MatchesTheFirstEightCharactersUpperCased) {
  struct Case {
    std::string_view argument;
    std::uint8_t code;
    bool illegal;
  };
  constexpr Case kCases[] = {
      {"xmodem/b", 6, false}, {"XMODEM/BATCH", 6, false}, {"KERMIT", 10, false}, {"zmodem", 9, false},
      {"KERMIT/I", 11, false}, {"XMODEMX", 3, true},      {"FTP", 3, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.argument);
    XferRig x;
    x.app().params.protocolCode = 3;
    x.rig.Run([&] { xfer::ProtCommand(x.app(), c.argument); });
    EXPECT_EQ(x.app().params.protocolCode, c.code);
    EXPECT_EQ(x.screen(), c.illegal ? "Illegal Value\r\n" : "");
  }
}

TEST(ProtCommand, EmptyArgumentShowsTheSettingsAndAsks) {
  XferRig x;
  x.app().params.protocolCode = 6;
  x.app().params.nameConflict = 2;
  x.app().params.expandTabsConsole = 0;
  x.rig.Keys("\r");
  x.rig.Run([&] { xfer::ProtCommand(x.app(), ""); });
  EXPECT_EQ(x.app().params.protocolCode, 6);
  EXPECT_EQ(x.screen(),
            "Current Protocol = XMODEM/B   Filename Conflict Option = ENQUIRE\r\n"
            "\r\n\tX - XMODEM (Single)\tB - XMODEM/B (Batch)\r\n"
            "\tY - YMODEM (Single)\tG - YMODEM/B (Batch)\tZ - ZMODEM\r\n"
            "\tK - KERMIT (Text)\tI - KERMIT/I (Image)\r\n"
            "\r\nEnter new protocol code or CR for no change: \r\n");
}

TEST(XferSend, OtherProtocolsTransferNothingButStillResume) {
  XferRig x;
  x.app().params.protocolCode = 1;
  x.rig.WriteFile("F.BIN", Pattern(128));
  x.rig.Run([&] { xfer::XferSend(x.app(), "F.BIN"); });
  EXPECT_EQ(x.screen(), "Current Protocol = CLINK      Filename Conflict Option = REPLACE\r\n\aResuming Link\r\n");
  EXPECT_EQ(x.rig.peer().sent(), "");
}

TEST(XferSend, TheCommandsNameTextIsUsedAndBatchModeFollowsTheProtocol) {
  XferRig x;
  x.app().params.protocolCode = 6;
  x.rig.WriteFile("F.BIN", Pattern(128));
  xfer_test::ReceiverPeer peer(x.rig.peer(), 'C', true);
  x.app().state.remoteMode = true;
  x.rig.Run([&] { xfer::XferSend(x.app(), "F.BIN"); });
  EXPECT_EQ(peer.names, std::vector<std::string>{"F       BIN"});
  EXPECT_TRUE(peer.endMark);
  EXPECT_FALSE(x.app().state.remoteMode);
}

}  // namespace
