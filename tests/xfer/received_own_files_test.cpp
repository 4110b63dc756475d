// What a receive may do to files that are there: never touch the ones ZARN
// loads, never leave an old file damaged by a transfer that failed, and,
// when the sender started it, never replace one at all.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/own_files.h"
#include "tests/xfer/xfer_rig.h"
#include "tests/xfer/zmodem_peer.h"
#include "xfer/conflict.h"
#include "xfer/zmodem.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using xfer_test::Pattern;
using xfer_test::XferRig;
using xfer_test::ZmodemSenderPeer;

void ZmodemReceive(XferRig& x) { x.rig.Run([&] { xfer::ZmodemReceive(x.app()); }); }

// Host names in a drive directory, dot files too.
std::vector<std::string> HostNames(XferRig& x) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(x.rig.DriveDir())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReceivedOwnFiles, ZmodemSkipsEveryNameZarnLoadsAndTakesTheRest) {
  XferRig x;
  x.rig.WriteFile("ANSI.TIO", "module");
  x.rig.WriteFile("zarn.par", "settings");
  ZmodemSenderPeer peer(x.rig.peer(), {{"ok.txt", "fine"}, {"ANSI.TIO", "planted"}, {"zarn.par", "planted"},
                                       {"dir/Zarn.Hlp", "planted"}, {"vt100.tio", "planted"}});
  ZmodemReceive(x);
  EXPECT_EQ(peer.skips, 4);
  EXPECT_EQ(x.rig.ReadFile("ANSI.TIO"), "module");
  EXPECT_EQ(x.rig.ReadFile("zarn.par"), "settings");
  EXPECT_FALSE(x.rig.FileExists("ZARN.HLP"));
  EXPECT_FALSE(x.rig.FileExists("VT100.TIO")) << "a new module is as bad as a replaced one";
  EXPECT_EQ(x.rig.ReadFile("OK.TXT"), "fine");
  EXPECT_THAT(x.screen(), HasSubstr("Protected File - skipped ANSI.TIO\r\nFile Skipped\r\n"));
  EXPECT_THAT(x.screen(), HasSubstr("Protected File - skipped ZARN.PAR\r\n"));
}

// Under REPLACE a transfer that fails leaves the old file byte for byte,
// and no temporary behind.
TEST(ReceivedOwnFiles, AnAbortedReplacementLeavesTheOldFile) {
  const std::string old = "old contents\r\n\x1a";
  {
    SCOPED_TRACE("ZMODEM, carrier lost");
    XferRig x;
    x.rig.WriteFile("report.txt", old);
    ZmodemSenderPeer peer(x.rig.peer(), {{"report.txt", Pattern(5000)}});
    peer.onRpos = [&](std::uint32_t) { x.rig.peer().SetCarrier(false); };
    ZmodemReceive(x);
    EXPECT_THAT(x.screen(), HasSubstr("Receive Aborted"));
    EXPECT_EQ(x.rig.ReadFile("report.txt"), old);
    EXPECT_EQ(HostNames(x), std::vector<std::string>{"report.txt"});
  }
  {
    SCOPED_TRACE("ZMODEM, whole");
    XferRig x;
    x.rig.WriteFile("report.txt", old);
    ZmodemSenderPeer peer(x.rig.peer(), {{"report.txt", Pattern(5000)}});
    ZmodemReceive(x);
    EXPECT_EQ(x.rig.ReadFile("report.txt"), Pattern(5000)) << "a whole file does replace, in the old name's case";
    EXPECT_EQ(HostNames(x), std::vector<std::string>{"report.txt"});
  }
}

void AutoStartedReceive(XferRig& x) {
  x.rig.Run([&] { xfer::RunZmodemAutoStart(x.app(), zmodem::AutoStart::Receive); });
}

// The sender's header started it: the file there stays, the new one takes
// the first free number; a rule the user set in this run is followed.
TEST(ReceivedOwnFiles, AnAutoStartedReceiveKeepsBothUnlessTheUserChoseARule) {
  {
    XferRig x;
    x.rig.WriteFile("REPORT.TXT", "mine");
    x.rig.WriteFile("REPORT.001", "older download");
    ZmodemSenderPeer peer(x.rig.peer(), {{"report.txt", "theirs"}});
    AutoStartedReceive(x);
    EXPECT_EQ(x.rig.ReadFile("REPORT.TXT"), "mine");
    EXPECT_EQ(x.rig.ReadFile("REPORT.001"), "older download");
    EXPECT_EQ(x.rig.ReadFile("REPORT.002"), "theirs");
    EXPECT_THAT(x.screen(), HasSubstr("Warning... File A:REPORT  .TXT already exists, the new one is A:REPORT  .002\r\n"));
    EXPECT_FALSE(x.state().autoStarted) << "the mark ends with the receive";
  }
  {
    XferRig x;
    x.rig.WriteFile("REPORT.TXT", "mine");
    x.app().state.callersCommand = true;
    xfer::NoteConflictRuleChosen(x.app());  // a caller's CONF does not count
    x.app().state.callersCommand = false;
    ZmodemSenderPeer peer(x.rig.peer(), {{"report.txt", "theirs"}});
    AutoStartedReceive(x);
    EXPECT_EQ(x.rig.ReadFile("REPORT.TXT"), "mine");
    EXPECT_EQ(x.rig.ReadFile("REPORT.001"), "theirs");
  }
  {
    XferRig x;
    x.rig.WriteFile("REPORT.TXT", "mine");
    xfer::NoteConflictRuleChosen(x.app());
    ZmodemSenderPeer peer(x.rig.peer(), {{"report.txt", "theirs"}});
    AutoStartedReceive(x);
    EXPECT_EQ(x.rig.ReadFile("REPORT.TXT"), "theirs") << "REPLACE, chosen in this run";
    EXPECT_FALSE(x.rig.FileExists("REPORT.001"));
  }
}

struct KeptCase {
  std::string_view label;
  std::map<std::string, std::string> before;
  std::string_view sent;
  std::vector<std::string_view> remembered;  // files ZARN loaded, by host name
  std::string_view kept;                      // where the new one goes
};

// An 8.3 name's extension becomes the number; a long name gets it added,
// in the spelling of the file there. A number taken in either case, or one
// naming a file ZARN loads, is passed over.
TEST(ReceivedOwnFiles, AnAutoStartedReceiveNumbersALongNameAfterItsWholeName) {
  const KeptCase cases[] = {
      {"8.3", {{"REPORT.TXT", "mine"}}, "report.txt", {}, "REPORT.001"},
      {"long", {{"my-report.final.tar.gz", "mine"}}, "my-report.final.tar.gz", {}, "my-report.final.tar.gz.001"},
      {"long, sent in another case", {{"Read Me.txt", "mine"}}, "READ ME.TXT", {}, "Read Me.txt.001"},
      {"long, a number taken in another case",
       {{"Read Me.txt", "mine"}, {"READ ME.TXT.001", "older"}},
       "Read Me.txt",
       {},
       "Read Me.txt.002"},
      {"long, a number that is ZARN's own", {{"Read Me.txt", "mine"}}, "Read Me.txt", {"Read Me.txt.001"},
       "Read Me.txt.002"},
      {"8.3, a number that is ZARN's own", {{"REPORT.TXT", "mine"}}, "REPORT.TXT", {"REPORT.001"}, "REPORT.002"},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.label);
    XferRig x;
    for (const auto& [name, bytes] : c.before) x.rig.WriteFile(name, bytes);
    for (const std::string_view name : c.remembered) files::RememberOwnFile(x.app(), x.rig.DriveDir() / std::string(name));
    ZmodemSenderPeer peer(x.rig.peer(), {{std::string(c.sent), "theirs"}});
    AutoStartedReceive(x);
    std::map<std::string, std::string> after = c.before;
    after[std::string(c.kept)] = "theirs";
    EXPECT_EQ(x.rig.HostFiles(), after);
  }
}

TEST(ReceivedOwnFiles, AnAutoStartedReceiveSaysTheWholeNumberedName) {
  XferRig x;
  x.rig.WriteFile("my-report.final.tar.gz", "mine");
  ZmodemSenderPeer peer(x.rig.peer(), {{"my-report.final.tar.gz", "theirs"}});
  AutoStartedReceive(x);
  EXPECT_THAT(x.screen(), HasSubstr("Warning... File A:my-report.final.tar.gz already exists, the new one is "
                                    "A:my-report.final.tar.gz.001\r\n"));
}

}  // namespace
