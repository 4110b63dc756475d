#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "command/command.h"
#include "core/console.h"
#include "tests/command/command_rig.h"

namespace {

using commandtest::CommandRig;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

std::string KeyOf(const command::CommandEntry& entry) { return std::string(entry.key.data(), 4); }

const command::CommandEntry* EntryFor(std::string_view key) {
  for (const command::CommandEntry& entry : command::CommandTable()) {
    if (KeyOf(entry) == key) return &entry;
  }
  return nullptr;
}

TEST(CommandTable, HoldsTheFiftyNineCommandsInOrderAndTheSixAdded) {
  std::string keys;
  for (const command::CommandEntry& entry : command::CommandTable()) keys += KeyOf(entry) + "|";
  EXPECT_EQ(keys,
            "SITE|LOAD|SAVE|DIAL|HANG|BAUD|DBIT|PARI|SBIT|ROLE|DUPL|REDI|NUMB|MINI|MHDR|ETRI|MTRI|BTRI|CTRI|RTRI|"
            "CAPS|ALF |DIRE|READ|UPLO|ICDE|WECH|EOLD|EOLH|TURN|GARB|STRI|EXPT|FILE|CAPT|WRIT|APPE|CIND|ECHO|FLOW|"
            "FSTA|FSTO|BUFF|SEND|RECV|RC  |PROT|CRC |BFDI|CONF|BRKD|DTO |EXIT|HELP|SCRE|DEBU|ENTE|EDIT|?   |"
            "TWX |RDTO|MACR|FILT|ZAUT|SCRI|");
}

// Every key is reached by its own word in either case, and only by it; a
// four-letter key also by any longer word, a shorter key by no longer one.
TEST(MatchCommand, EveryKeyIsReachedByItsWordAndNoOther) {
  std::set<std::string> seen;
  for (const command::CommandEntry& entry : command::CommandTable()) {
    const std::string key = KeyOf(entry);
    SCOPED_TRACE(key);
    EXPECT_TRUE(seen.insert(key).second) << "duplicate key";
    const std::string word = key.substr(0, key.find(' '));
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(command::MatchCommand(word), &entry);
    EXPECT_EQ(command::MatchCommand(lower), &entry);
    if (word.size() == 4) {
      EXPECT_EQ(command::MatchCommand(word + "XYZ"), &entry);
    } else {
      EXPECT_EQ(command::MatchCommand(word + "X"), nullptr);
    }
    EXPECT_EQ(command::MatchCommand(word.substr(0, word.size() - 1)), nullptr) << "a shorter word";
  }
}

TEST(MatchCommand, AliasesShareTheirHandler) {
  EXPECT_EQ(EntryFor("READ")->handler, EntryFor("UPLO")->handler);
  EXPECT_EQ(EntryFor("RECV")->handler, EntryFor("RC  ")->handler);
  EXPECT_EQ(EntryFor("HELP")->handler, EntryFor("?   ")->handler);
  EXPECT_EQ(command::MatchCommand("rc"), EntryFor("RC  "));
  EXPECT_EQ(command::MatchCommand("EXITNOW"), EntryFor("EXIT"));
  EXPECT_EQ(command::MatchCommand("HELPME"), EntryFor("HELP"));
  EXPECT_EQ(command::MatchCommand(""), nullptr);
}

TEST(DispatchCommand, MatchesOnFourCharactersWhateverTheCase) {
  CommandRig r;
  r.Dispatch("baud 1200");
  EXPECT_EQ(r.app().params.baudRate.Get(), 1200);
  r.Dispatch("BAUDRATE 2400");
  EXPECT_EQ(r.app().params.baudRate.Get(), 2400);
  r.Dispatch("DBITS 8");
  EXPECT_EQ(r.app().params.dataBitsCode, 1);
  r.Dispatch("PARITY E");
  EXPECT_EQ(r.app().params.parityCode, 2);
  EXPECT_THAT(r.systemCommands, IsEmpty());
}

// Words that are no key go, whole line and all, to the system command line,
// and a new line follows.
TEST(DispatchCommand, HandsOtherWordsToTheSystemCommandLine) {
  CommandRig r;
  const std::string_view lines[] = {"DTOX 30", "BAU 1200", "HEL", " BAUD 1200", "DIR *.PAR", "TYPE A:NOTES.TXT"};
  for (const std::string_view line : lines) {
    SCOPED_TRACE(line);
    r.systemCommands.clear();
    EXPECT_EQ(r.Dispatch(line), "\r\n");
    EXPECT_THAT(r.systemCommands, ElementsAre(std::string(line)));
  }
  EXPECT_EQ(r.app().params.dialTimeoutSec, 45);
  EXPECT_EQ(r.app().params.baudRate.Get(), 300);
}

TEST(DispatchCommand, TakesExactlyOneSpaceBeforeTheArgument) {
  CommandRig r;
  EXPECT_THAT(r.Dispatch("BAUD  1200"), HasSubstr("Illegal Value\r\n"));
  EXPECT_EQ(r.app().params.baudRate.Get(), 300);
  r.Dispatch("NUMB  555-1234");
  EXPECT_EQ(std::string(r.app().params.phoneNumber.data(), 31),
            " 555-1234" + std::string(1, '\0') + std::string(20, ' ') + std::string(1, '\0'));
  r.Dispatch("SITE");
  EXPECT_EQ(settings::TextField(r.app().params.siteId), "");
}

TEST(RunCommandPrompt, ShowsTheLocalPromptReadsOneLineAndRunsIt) {
  CommandRig r;
  r.rig.Keys("baud 1200\r");
  std::optional<core::Mode> leaveFor;
  r.rig.Run([&] { leaveFor = command::RunCommandPrompt(r.app()); });
  EXPECT_EQ(leaveFor, std::nullopt) << "back to the online loop";
  EXPECT_EQ(r.app().params.baudRate.Get(), 1200);
  EXPECT_EQ(r.rig.uart().divisor(), 96);
  EXPECT_EQ(r.rig.screen(), "\r\nLocal Command (or ?): baud 1200\r\n\r\n");
  EXPECT_EQ(r.rig.peer().sent(), "") << "a local command says nothing to the line";
}

TEST(RunCommandPrompt, AnEmptyLineDoesNothing) {
  CommandRig r;
  const std::string before = r.Record();
  r.rig.Keys("\r");
  std::optional<core::Mode> leaveFor;
  r.rig.Run([&] { leaveFor = command::RunCommandPrompt(r.app()); });
  EXPECT_EQ(leaveFor, std::nullopt);
  EXPECT_EQ(r.Record(), before);
  EXPECT_THAT(r.systemCommands, IsEmpty());
  EXPECT_THAT(r.rig.screen(), testing::Eq("\r\nLocal Command (or ?): \r\n"));
}

TEST(RunCommandPrompt, ALineOfEightyCharactersEndsByItself) {
  CommandRig r;
  const std::string line = "SITE " + std::string(75, 'x');
  r.rig.Keys(line + "Z\r");
  r.rig.Run([&] { static_cast<void>(command::RunCommandPrompt(r.app())); });
  EXPECT_EQ(r.app().inputLine.View(), line);
  EXPECT_EQ(settings::TextField(r.app().params.siteId), std::string(60, 'x'));
  EXPECT_TRUE(r.rig.terminal().KeysLeft()) << "the 81st character was taken";
}

}  // namespace
