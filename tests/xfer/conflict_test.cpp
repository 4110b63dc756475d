#include <filesystem>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/xfer/xfer_rig.h"
#include "xfer/conflict.h"
#include "tests/xfer/xmodem_peer.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using xfer_test::Pattern;
using xfer_test::SenderPeer;
using xfer_test::XferRig;


// Receives one 128-byte file under `name` with the rule in force.
void ReceiveInto(XferRig& x, std::uint8_t rule, std::string_view name, std::string_view keys = {}) {
  x.app().params.nameConflict = rule;
  SenderPeer peer(x.rig.peer(), {{"", Pattern(128, 9)}});
  x.rig.Keys(keys);
  x.Name(name);
  x.Receive();
  EXPECT_TRUE(peer.ended) << "the transfer runs to its end under every rule";
}

// XMODEM has no skip: the blocks are taken and thrown away, under a name
// the user typed as under a batch sender's.
TEST(CreateWithConflictRule, AFileZarnLoadsIsTakenIntoNothing) {
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "XMODEM/B" : "XMODEM");
    XferRig x;
    x.rig.WriteFile("ansi.tio", "module");
    SenderPeer peer(x.rig.peer(), {{"ANSI    TIO", Pattern(128, 5)}}, batch);
    x.Name(batch ? "" : "ansi.tio");
    x.Receive(batch);
    EXPECT_TRUE(peer.ended);
    EXPECT_EQ(x.rig.ReadFile("ansi.tio"), "module");
    EXPECT_THAT(x.screen(), HasSubstr("Protected File - skipped ANSI.TIO\r\n"));
  }
}

// Under REPLACE an aborted receive leaves the old file byte for byte, and
// no temporary behind.
TEST(CreateWithConflictRule, AnAbortedReplacementLeavesTheOldFile) {
  const std::string old = "old contents\r\n\x1a";
  {
    SCOPED_TRACE("XMODEM, ESC");
    XferRig x;
    x.rig.WriteFile("REPORT.TXT", old);
    SenderPeer peer(x.rig.peer(), {{"", Pattern(384)}});
    peer.mangle = [&](int, std::uint8_t number, const std::string& framed) -> std::optional<std::string> {
      if (number == 2) x.rig.Keys("\x1b");
      return number == 2 ? framed.substr(0, 50) : framed;
    };
    x.Name("REPORT.TXT");
    x.Receive();
    EXPECT_THAT(x.screen(), HasSubstr("already exists, replacing it"));
    EXPECT_THAT(x.screen(), HasSubstr("Receive Aborted"));
    EXPECT_EQ(x.rig.ReadFile("REPORT.TXT"), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(x.rig.DriveDir()), std::filesystem::directory_iterator()), 1);
  }
}

TEST(CreateWithConflictRule, NewNameIsSimplyCreated) {
  XferRig x;
  ReceiveInto(x, 1, "NEW.TXT");
  EXPECT_EQ(x.rig.ReadFile("NEW.TXT"), Pattern(128, 9));
  EXPECT_THAT(x.screen(), Not(HasSubstr("Warning")));
}

TEST(CreateWithConflictRule, ReplaceSaysSoAndReplaces) {
  XferRig x;
  x.rig.WriteFile("REPORT.TXT", "old");
  ReceiveInto(x, 0, "REPORT.TXT");
  EXPECT_EQ(x.rig.ReadFile("REPORT.TXT"), Pattern(128, 9));
  EXPECT_THAT(x.screen(), HasSubstr("Warning... File A:REPORT  .TXT already exists, replacing it\r\n"));
}

TEST(CreateWithConflictRule, BackupDeletesTheOldBakAndRenamesTheExistingFile) {
  XferRig x;
  x.rig.WriteFile("REPORT.TXT", "old");
  x.rig.WriteFile("REPORT.BAK", "older");
  ReceiveInto(x, 1, "REPORT.TXT");
  EXPECT_EQ(x.rig.ReadFile("REPORT.TXT"), Pattern(128, 9));
  EXPECT_EQ(x.rig.ReadFile("REPORT.BAK"), "old");
  EXPECT_THAT(x.screen(),
              HasSubstr("Warning... File A:REPORT  .TXT already exists, renamed to A:REPORT  .BAK\r\n"));
}

// The new file's bytes, as ReceiveInto sends them.
constexpr char kReceived[] = "<received>";
using HostFiles = std::map<std::string, std::string>;

HostFiles WithReceived(HostFiles files) {
  for (auto& [name, bytes] : files) {
    if (bytes == kReceived) bytes = Pattern(128, 9);
  }
  return files;
}

struct BackupCase {
  std::string_view label;
  HostFiles before;
  std::string_view typed;
  HostFiles after;
};

// An 8.3 name's extension becomes BAK; a long name keeps all of itself and
// gets ".bak", whether it was typed in quotes or by its alias, and an alias's
// BAK that is another file's is left alone.
TEST(CreateWithConflictRule, BackupNamesTheOldFileAfterItsWholeName) {
  const BackupCase cases[] = {
      {"8.3", {{"REPORT.TXT", "old"}}, "REPORT.TXT", {{"REPORT.TXT", kReceived}, {"REPORT.BAK", "old"}}},
      {"long, quoted",
       {{"my-report.final.tar.gz", "old"}},
       "\"my-report.final.tar.gz\"",
       {{"my-report.final.tar.gz", kReceived}, {"my-report.final.tar.gz.bak", "old"}}},
      {"long, by its alias",
       {{"my-report.final.tar.gz", "old"}},
       "MY-REP~1.GZ",
       {{"my-report.final.tar.gz", kReceived}, {"my-report.final.tar.gz.bak", "old"}}},
      {"long, an older backup in another case goes",
       {{"Read Me.txt", "old"}, {"READ ME.TXT.BAK", "older"}},
       "\"read me.txt\"",
       {{"Read Me.txt", kReceived}, {"Read Me.txt.bak", "old"}}},
      {"long, the alias's BAK is another file",
       {{"Meeting Notes.txt", "old"}, {"Meeting Notes.bak", "other"}},
       "\"Meeting Notes.txt\"",
       {{"Meeting Notes.txt", kReceived}, {"Meeting Notes.txt.bak", "old"}, {"Meeting Notes.bak", "other"}}},
      {"long, a backup is backed up too",
       {{"old notes.bak", "old"}},
       "\"old notes.bak\"",
       {{"old notes.bak", kReceived}, {"old notes.bak.bak", "old"}}},
  };
  for (const BackupCase& c : cases) {
    SCOPED_TRACE(c.label);
    XferRig x;
    for (const auto& [name, bytes] : c.before) x.rig.WriteFile(name, bytes);
    ReceiveInto(x, 1, c.typed);
    EXPECT_EQ(x.rig.HostFiles(), WithReceived(c.after));
  }
}

TEST(CreateWithConflictRule, BackupOfALongNameSaysItsWholeName) {
  XferRig x;
  x.rig.WriteFile("my-report.final.tar.gz", "old");
  ReceiveInto(x, 1, "\"my-report.final.tar.gz\"");
  EXPECT_THAT(x.screen(), HasSubstr("Warning... File A:my-report.final.tar.gz already exists, renamed to "
                                    "A:my-report.final.tar.gz.bak\r\n"));
}

// Left open: a BAK file cannot be backed up under its own name, so it is
// replaced, and the message says so.
TEST(CreateWithConflictRule, BackupOfABakFileReplacesIt) {
  XferRig x;
  x.rig.WriteFile("OLD.BAK", "old");
  ReceiveInto(x, 1, "OLD.BAK");
  EXPECT_EQ(x.rig.ReadFile("OLD.BAK"), Pattern(128, 9));
  EXPECT_THAT(x.screen(), HasSubstr("Warning... File A:OLD     .BAK already exists, replacing it\r\n"));
}

TEST(CreateWithConflictRule, EnquireOverwritesOnYAndIgnoresOtherwise) {
  for (const std::string_view key : {"y", "Y", "n", "x"}) {
    SCOPED_TRACE(key);
    XferRig x;
    x.rig.WriteFile("DATA.BIN", "old");
    ReceiveInto(x, 2, "DATA.BIN", key);
    const bool overwrite = key == "y" || key == "Y";
    EXPECT_EQ(x.rig.ReadFile("DATA.BIN"), overwrite ? Pattern(128, 9) : "old");
    EXPECT_THAT(x.screen(), HasSubstr("Warning... File A:DATA    .BIN already exists. Overwrite? (Y/N) " +
                                      std::string(key) + "\r\n"));
    if (!overwrite) {
      EXPECT_THAT(x.screen(), HasSubstr("already exists. Ignoring new file\r\n"));
    }
  }
}

// The caller's batch receive owns the line, so nobody may answer for it:
// the file that is there stays, and no key is waited for.
TEST(CreateWithConflictRule, EnquireForACallersTransferOffTheLineIgnores) {
  XferRig x;
  x.rig.WriteFile("DATA.BIN", "old");
  x.app().state.callersCommand = true;
  ReceiveInto(x, 2, "DATA.BIN", "y");
  EXPECT_EQ(x.rig.ReadFile("DATA.BIN"), "old");
  EXPECT_THAT(x.screen(), HasSubstr("already exists. Ignoring new file\r\n"));
  EXPECT_THAT(x.screen(), Not(HasSubstr("Overwrite?")));
}

TEST(CreateWithConflictRule, IgnoreAcknowledgesEveryBlockAndWritesNothing) {
  for (const std::uint8_t rule : {std::uint8_t{3}, std::uint8_t{7}}) {  // 7: a damaged record acts as IGNORE
    SCOPED_TRACE(rule);
    XferRig x;
    x.rig.WriteFile("KEEP.TXT", "precious");
    ReceiveInto(x, rule, "KEEP.TXT");
    EXPECT_EQ(x.rig.ReadFile("KEEP.TXT"), "precious");
    EXPECT_THAT(x.screen(), HasSubstr("Warning... File A:KEEP    .TXT already exists. Ignoring new file\r\n"));
    EXPECT_THAT(x.screen(), HasSubstr("File Received\r\n"));
  }
}

// Mended: a wildcard in the name to receive must not make BACKUP delete or
// rename a whole set of files; it is cleaned as the create would clean it.
TEST(CreateWithConflictRule, WildcardNameActsOnOneFileOnly) {
  XferRig x;
  x.rig.WriteFile("A.TXT", "a");
  x.rig.WriteFile("B.TXT", "b");
  x.rig.WriteFile("C.BAK", "c");
  ReceiveInto(x, 1, "*.TXT");
  EXPECT_EQ(x.rig.ReadFile("A.TXT"), "a");
  EXPECT_EQ(x.rig.ReadFile("B.TXT"), "b");
  EXPECT_EQ(x.rig.ReadFile("C.BAK"), "c");
  EXPECT_EQ(x.rig.ReadFile("!!!!!!!!.TXT"), Pattern(128, 9));
}

TEST(CreateWithConflictRule, BatchAsksOncePerExistingFile) {
  XferRig x;
  x.app().params.nameConflict = 2;
  x.rig.WriteFile("ONE.TXT", "1");
  x.rig.WriteFile("THREE.TXT", "3");
  SenderPeer peer(x.rig.peer(),
                  {{"ONE     TXT", Pattern(128, 1)}, {"TWO     TXT", Pattern(128, 2)}, {"THREE   TXT", Pattern(128, 3)}},
                  true);
  // Keys typed during the exchange would be dropped: each answer comes
  // while its question waits.
  peer.onNameTaken = [&](std::size_t file) {
    if (file == 1) return;
    x.rig.clock().After(platform::Milliseconds(500), [&x, file] { x.rig.Keys(file == 0 ? "y" : "n"); });
  };
  x.Receive(true);
  EXPECT_EQ(x.rig.ReadFile("ONE.TXT"), Pattern(128, 1));
  EXPECT_EQ(x.rig.ReadFile("TWO.TXT"), Pattern(128, 2));
  EXPECT_EQ(x.rig.ReadFile("THREE.TXT"), "3");
  const std::string& s = x.screen();
  std::size_t questions = 0;
  for (std::size_t at = s.find("Overwrite?"); at != std::string::npos; at = s.find("Overwrite?", at + 1)) ++questions;
  EXPECT_EQ(questions, 2U) << s;
}

}  // namespace

namespace {

TEST(ConflictRule, ValuesPastTheTableActAsIgnore) {
  xfer_test::XferRig x;
  const std::pair<std::uint8_t, xfer::NameConflict> cases[] = {
      {0, xfer::NameConflict::Replace}, {1, xfer::NameConflict::Backup}, {2, xfer::NameConflict::Enquire},
      {3, xfer::NameConflict::Ignore},  {4, xfer::NameConflict::Ignore}, {0xFF, xfer::NameConflict::Ignore}};
  for (const auto& [code, rule] : cases) {
    x.app().params.nameConflict = code;
    EXPECT_EQ(xfer::ConflictRule(x.app()), rule) << int(code);
  }
}

// 4 was once a fifth rule that continued the file; in a file saved then it
// now keeps the file there, as IGNORE does, under XMODEM too.
TEST(CreateWithConflictRule, AStoredFourIgnoresTheNewFile) {
  xfer_test::XferRig x;
  x.rig.WriteFile("REPORT.TXT", "old");
  ReceiveInto(x, 4, "REPORT.TXT");
  EXPECT_EQ(x.rig.ReadFile("REPORT.TXT"), "old");
  EXPECT_FALSE(x.rig.FileExists("REPORT.BAK"));
  EXPECT_THAT(x.screen(), HasSubstr("REPORT  .TXT already exists. Ignoring new file\r\n"));
}

}  // namespace
