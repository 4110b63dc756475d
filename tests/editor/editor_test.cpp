#include "editor/editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/rig.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr std::uint16_t kFullBuffer = 0x0FFF;  // paragraphs: 65,520 bytes

// The editor on the rig, with its buffer taken from the DOS pool as start-up
// takes it. Input is typed one piece at a time, each when the editor waits
// again, so that nothing is typed ahead of a listing.
struct EditorRig {
  explicit EditorRig(std::uint16_t paragraphs = kFullBuffer) {
    rig.OpenPort();
    rig.app().params.expandTabsConsole = 0;
    const platform::dos::Allocation memory = rig.dos().Allocate(paragraphs);
    rig.app().editStorage = memory.block;
    editor::AllocateEditBuffer(rig.app());
    rig.ClearScreen();
  }

  // Runs the editor on the pieces of input; answers true when it returned.
  bool Edit(std::string_view name, std::vector<std::string> input) {
    auto pending = std::make_shared<std::deque<std::string>>(input.begin(), input.end());
    auto feed = std::make_shared<std::function<void()>>();
    *feed = [this, pending, feed] {
      if (pending->empty()) return;
      rig.Keys(pending->front());
      pending->pop_front();
      rig.clock().After(platform::Milliseconds(1), *feed);
    };
    rig.clock().After(platform::Milliseconds(1), *feed);
    const bool ended = rig.Run([&] { editor::Edit(rig.app(), name); });
    *feed = nullptr;
    return !ended;
  }

  // A file's text without the Ctrl-Z fill of a closed text file.
  [[nodiscard]] std::string Text(std::string_view name) const {
    std::string text = rig.ReadFile(name);
    while (!text.empty() && text.back() == '\x1A') text.pop_back();
    return text;
  }
  // What LIST printed: the screen after the last "LIST" line typed.
  [[nodiscard]] std::string After(std::string_view marker) const {
    const std::string& screen = rig.screen();
    const std::size_t at = screen.rfind(marker);
    return at == std::string::npos ? std::string() : screen.substr(at + marker.size());
  }
  fakes::Rig rig;
};

TEST(Editor, NewFileIsCreatedAndEndLeavesTheTextAndAnEmptyBak) {
  EditorRig e;
  EXPECT_TRUE(e.Edit("NOTES.TXT", {"10 first line\r", "20 second\r", "END\r"}));
  EXPECT_THAT(e.rig.screen(), StartsWith("New file\r\n65519 bytes available\r\nOk\r\n"));
  EXPECT_THAT(e.rig.screen(), HasSubstr("END\r\r\n    2 lines written\r\n"));
  EXPECT_EQ(e.Text("NOTES.TXT"), "first line\r\nsecond\r\n");
  EXPECT_TRUE(e.rig.FileExists("NOTES.BAK"));
  EXPECT_EQ(e.rig.ReadFile("NOTES.BAK"), "");
  EXPECT_FALSE(e.rig.FileExists("NOTES.$$$"));
}

TEST(Editor, EndKeepsThePreviousVersionAsBak) {
  EditorRig e;
  e.rig.WriteFile("REPORT.TXT", "alpha\r\nbeta\r\n");
  e.rig.WriteFile("REPORT.BAK", "an old backup");
  EXPECT_TRUE(e.Edit("report.txt", {"15 inserted\r", "END\r"}));
  EXPECT_EQ(e.Text("REPORT.TXT"), "alpha\r\ninserted\r\nbeta\r\n");
  EXPECT_EQ(e.rig.ReadFile("REPORT.BAK"), "alpha\r\nbeta\r\n");
  EXPECT_FALSE(e.rig.FileExists("REPORT.$$$"));
}

TEST(Editor, AQuotedLongNameIsEditedAndKeepsItsName) {
  EditorRig e;
  e.rig.WriteFile("Meeting Notes.txt", "alpha\r\n");
  EXPECT_TRUE(e.Edit("\"meeting notes.txt\"", {"20 beta\r", "END\r"}));
  EXPECT_EQ(e.Text("Meeting Notes.txt"), "alpha\r\nbeta\r\n");
  EXPECT_EQ(e.rig.ReadFile("Meeting Notes.txt.bak"), "alpha\r\n") << "the backup keeps the whole name";

  EditorRig fresh;
  EXPECT_TRUE(fresh.Edit("\"New Long Name.txt\"", {"10 first\r", "END\r"}));
  EXPECT_EQ(fresh.Text("New Long Name.txt"), "first\r\n");
}

struct BackupCase {
  std::string_view label;
  std::map<std::string, std::string> before;
  std::string_view typed;
  std::map<std::string, std::string> after;
};

// END keeps the old text as NAME.BAK for an 8.3 name and as the whole long
// name with ".bak" otherwise, however the file was named; the alias's BAK,
// or a neighbour that shares the alias's first letters, is another file.
TEST(Editor, TheBackupOfALongNameKeepsTheWholeName) {
  const std::string edited = "alpha\r\nbeta\r\n";
  const BackupCase cases[] = {
      {"8.3", {{"NOTES.TXT", "alpha\r\n"}}, "NOTES.TXT", {{"NOTES.TXT", edited}, {"NOTES.BAK", "alpha\r\n"}}},
      {"long, quoted",
       {{"Meeting Notes.txt", "alpha\r\n"}},
       "\"meeting notes.txt\"",
       {{"Meeting Notes.txt", edited}, {"Meeting Notes.txt.bak", "alpha\r\n"}}},
      {"long, by its alias",
       {{"Meeting Notes.txt", "alpha\r\n"}},
       "MEETIN~1.TXT",
       {{"Meeting Notes.txt", edited}, {"Meeting Notes.txt.bak", "alpha\r\n"}}},
      {"long, an older backup goes and the alias's BAK stays",
       {{"Meeting Notes.txt", "alpha\r\n"}, {"Meeting Notes.txt.bak", "older"}, {"Meeting Notes.bak", "other"}},
       "\"Meeting Notes.txt\"",
       {{"Meeting Notes.txt", edited}, {"Meeting Notes.txt.bak", "alpha\r\n"}, {"Meeting Notes.bak", "other"}}},
      {"long, a neighbour takes over the alias",
       {{"Meeting A.txt", "alpha\r\n"}, {"Meeting B.txt", "other"}},
       "\"Meeting A.txt\"",
       {{"Meeting A.txt", edited}, {"Meeting A.txt.bak", "alpha\r\n"}, {"Meeting B.txt", "other"}}},
  };
  for (const BackupCase& c : cases) {
    SCOPED_TRACE(c.label);
    EditorRig e;
    for (const auto& [name, bytes] : c.before) e.rig.WriteFile(name, bytes);
    EXPECT_TRUE(e.Edit(c.typed, {"20 beta\r", "END\r"}));
    std::map<std::string, std::string> after = e.rig.HostFiles();
    for (auto& [name, bytes] : after) bytes = e.Text(name);  // without the Ctrl-Z fill
    EXPECT_EQ(after, c.after);
  }
}

TEST(Editor, AFileNamedInLowerCaseOnTheHostKeepsItsName) {
  EditorRig e;
  e.rig.WriteFile("notes.txt", "alpha\r\n");
  EXPECT_TRUE(e.Edit("NOTES.TXT", {"20 beta\r", "END\r"}));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(e.rig.DriveDir())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, testing::UnorderedElementsAre("notes.txt", "notes.bak"));
  EXPECT_EQ(e.Text("notes.txt"), "alpha\r\nbeta\r\n");
  EXPECT_EQ(e.rig.ReadFile("notes.bak"), "alpha\r\n");
}

TEST(Editor, QuitLeavesTheFileAsItWasAndAnEmptyWorkFile) {
  EditorRig e;
  e.rig.WriteFile("REPORT.TXT", "alpha\r\n");
  e.rig.WriteFile("REPORT.BAK", "an old backup");
  EXPECT_TRUE(e.Edit("REPORT.TXT", {"10 changed\r", "NEW\r", "QUIT\r"}));
  EXPECT_EQ(e.rig.ReadFile("REPORT.TXT"), "alpha\r\n");
  EXPECT_TRUE(e.rig.FileExists("REPORT.$$$"));
  EXPECT_EQ(e.rig.ReadFile("REPORT.$$$"), "");
  EXPECT_FALSE(e.rig.FileExists("REPORT.BAK")) << "the earlier BAK goes when the edit starts";
  EXPECT_THAT(e.rig.screen(), EndsWith("QUIT\r\r\n"));
}

TEST(Editor, NothingReachesTheFileBeforeEnd) {
  EditorRig e;
  e.rig.WriteFile("KEEP.TXT", "original\r\n");
  e.Edit("KEEP.TXT", {"10 changed\r", "KILL\r"});  // the script ends with the edit open
  EXPECT_EQ(e.rig.ReadFile("KEEP.TXT"), "original\r\n");
  EXPECT_EQ(e.rig.ReadFile("KEEP.$$$"), "");
}

TEST(Editor, ReadingNumbersTheLinesAndListShowsThem) {
  EditorRig e;
  // A blank line, a TAB, 8-bit text, and a last line without a line end.
  e.rig.WriteFile("IN.TXT", "one\r\nt\two\r\n\r\n\xE6our");
  e.Edit("IN.TXT", {"LIST\r"});
  EXPECT_THAT(e.rig.screen(), StartsWith("    4 lines read\r\n65495 bytes available\r\nOk\r\n"));
  EXPECT_EQ(e.After("LIST\r\r\n"),
            "    10  one\r\n"
            "    20  t       wo\r\n"
            "    30   \r\n"
            "    40  \xE6our\r\n"
            "Ok\r\n");
}

TEST(Editor, LineEndsOfThisHostAndOfDosBothEndLines) {
  EditorRig e;
  e.rig.WriteFile("MIXED.TXT", "unix\ndos\r\nold mac\rlast\n");
  e.Edit("MIXED.TXT", {"END\r"});
  EXPECT_THAT(e.rig.screen(), StartsWith("    4 lines read\r\n"));
  EXPECT_EQ(e.Text("MIXED.TXT"), "unix\r\ndos\r\nold mac\r\nlast\r\n");
}

TEST(Editor, ReadingStopsAtCtrlZAndCutsLongLines) {
  EditorRig e;
  e.rig.WriteFile("LONG.TXT", std::string(160, 'a') + "\r\nkept\r\n\x1Agone\r\n");
  e.Edit("LONG.TXT", {"END\r"});
  EXPECT_THAT(e.rig.screen(), StartsWith("    2 lines read\r\n"));
  EXPECT_EQ(e.Text("LONG.TXT"), std::string(150, 'a') + "\r\nkept\r\n");
}

TEST(Editor, NumberingThatWouldWrapStopsReadingAndKeepsTheLinesSoFar) {
  EditorRig e;
  std::string text;
  for (int i = 0; i < 6554; ++i) text += "x\n";
  e.rig.WriteFile("BIG.TXT", text);
  e.Edit("BIG.TXT", {"LIST 65520-\r"});
  EXPECT_THAT(e.rig.screen(), StartsWith("Error in input\r\n 6553 lines read\r\n"));
  EXPECT_EQ(e.After("LIST 65520-\r\r\n"), " 65520  x\r\n 65530  x\r\nOk\r\n");
}

TEST(Editor, AFileThatDoesNotFitLeavesTheEditorAndTheFileAlone) {
  EditorRig e(2);  // 32 bytes
  e.rig.WriteFile("BIG.TXT", "0123456789\r\n0123456789\r\n0123456789\r\n");
  EXPECT_TRUE(e.Edit("BIG.TXT", {}));
  EXPECT_EQ(e.rig.screen(), "File too large\r\n");
  EXPECT_EQ(e.rig.ReadFile("BIG.TXT"), "0123456789\r\n0123456789\r\n0123456789\r\n");
}

struct TypedCase {
  std::string_view typed;
  std::string_view listed;  // LIST afterwards, after lines 10 AAA and 20 BBB
};

TEST(Editor, NumberedLinesAddReplaceAndDelete) {
  const TypedCase cases[] = {
      {"15 HELLO", "    10  AAA\r\n    15  HELLO\r\n    20  BBB\r\n"},
      {"10  X", "    10   X\r\n    20  BBB\r\n"},       // one blank separates, the next is text
      {"20", "    10  AAA\r\n"},                       // a bare number deletes
      {"30", "    10  AAA\r\n    20  BBB\r\n"},       // and does nothing when there is no such line
      {"10X", "    10  AAA\r\n    20  BBB\r\n"},      // an error: nothing stored
      {"05 five", "     5  five\r\n    10  AAA\r\n    20  BBB\r\n"},
      {"65536 wraps", "     0  wraps\r\n    10  AAA\r\n    20  BBB\r\n"},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.typed);
    EditorRig e;
    e.Edit("T.TXT", {"10 AAA\r", "20 BBB\r", std::string(c.typed) + "\r", "LIST\r"});
    EXPECT_EQ(e.After("LIST\r\r\n"), std::string(c.listed) + "Ok\r\n");
  }
  EditorRig e;
  e.Edit("T.TXT", {"10X\r"});
  EXPECT_THAT(e.rig.screen(), EndsWith("10X\r\r\nError\r\n"));
}

TEST(Editor, LineNumbersHoldingAByteFFhAreStoredListedDeletedAndWritten) {
  EditorRig e;
  e.Edit("FF.TXT", {"65280 high\r", "255 low\r", "65535 top\r", "256 next\r", "LIST\r", "KILL 65280\r",
                    "LIST 255-256\r", "END\r"});
  EXPECT_THAT(e.rig.screen(), HasSubstr("LIST\r\r\n   255  low\r\n   256  next\r\n 65280  high\r\n 65535  top\r\nOk\r\n"));
  EXPECT_THAT(e.rig.screen(), HasSubstr("LIST 255-256\r\r\n   255  low\r\n   256  next\r\nOk\r\n"));
  EXPECT_EQ(e.Text("FF.TXT"), "low\r\nnext\r\ntop\r\n");
}

struct RangeCase {
  std::string_view command;
  std::string_view numbers;  // the lines listed, by number
};

TEST(Editor, RangesPickTheLines) {
  const RangeCase cases[] = {
      {"LIST", "10 20 30 40 50"}, {"LIST 30", "30"},        {"LIST 30-", "30 40 50"},
      {"LIST -30", "10 20 30"},   {"LIST 20-40", "20 30 40"}, {"LIST 50-20", ""},
      {"LIST 35", ""},            {"LIST 0", "10 20 30 40 50"}, {"LIST 20,30", "20 30"},
      {"LIST 40-*", "40 50"},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.command);
    EditorRig e;
    e.Edit("R.TXT", {"10 a\r", "20 b\r", "30 c\r", "40 d\r", "50 e\r", std::string(c.command) + "\r"});
    const std::string shown = e.After(std::string(c.command) + "\r\r\n");
    std::string listed;
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line) && line.rfind("Ok", 0) != 0;) {
      listed += (listed.empty() ? "" : " ") + std::to_string(std::stoi(line));
    }
    EXPECT_EQ(listed, c.numbers);
    EXPECT_THAT(shown, EndsWith("Ok\r\n"));
  }
}

TEST(Editor, KillTakesARangeAndEmptiesTheBufferAlone) {
  EditorRig e;
  e.Edit("K.TXT", {"10 a\r", "20 b\r", "30 c\r", "KILL 15-\r", "LIST\r", "KILL\r", "SPACE\r", "10 x\r", "NEW\r",
                   "SPACE\r"});
  EXPECT_THAT(e.rig.screen(), HasSubstr("LIST\r\r\n    10  a\r\nOk\r\n"));
  EXPECT_THAT(e.rig.screen(), HasSubstr("KILL\r\r\nOk\r\nSPACE\r\r\n65519 bytes available\r\nOk\r\n"));
  EXPECT_THAT(e.rig.screen(), EndsWith("NEW\r\r\nOk\r\nSPACE\r\r\n65519 bytes available\r\nOk\r\n"));
}

TEST(Editor, SearchTextFollowsARangeAndTakesAnyQuote) {
  EditorRig e;
  e.Edit("S.TXT", {"10 abc here\r", "20 ABC there\r", "30 a b c\r", "40 xabcx\r", "LIST 0- /abc/\r",
                   "LIST 0- 'a b'\r", "LIST /abc/\r", "LIST 30- /abc/ignored/\r", "LIST 0-  x b x\r"});
  EXPECT_THAT(e.rig.screen(), HasSubstr("LIST 0- /abc/\r\r\n    10  abc here\r\n    40  xabcx\r\nOk\r\n"));
  EXPECT_THAT(e.rig.screen(), HasSubstr("LIST 0- 'a b'\r\r\n    30  a b c\r\nOk\r\n"));
  EXPECT_THAT(e.rig.screen(), HasSubstr("LIST /abc/\r\r\nError\r\nOk\r\n"));
  EXPECT_THAT(e.rig.screen(), HasSubstr("LIST 30- /abc/ignored/\r\r\n    40  xabcx\r\nOk\r\n"));
  // "x" opens and closes the text: " b " is searched for.
  EXPECT_THAT(e.rig.screen(), EndsWith("LIST 0-  x b x\r\r\n    30  a b c\r\nOk\r\n"));
}

TEST(Editor, SearchTextsOfEightyCharactersAreAnError) {
  EditorRig e;
  const std::string long79(79, 'q');
  e.Edit("S.TXT", {"10 " + long79 + "\r", "LIST 0- /" + long79 + "/\r", "LIST 0- /" + long79 + "q/\r",
                   "LIST 0- /q/" + long79 + "q/\r"});
  EXPECT_THAT(e.rig.screen(), HasSubstr(long79 + "/\r\r\n    10  " + long79 + "\r\nOk\r\n"));
  EXPECT_THAT(e.rig.screen(), HasSubstr("q/\r\r\nError\r\nOk\r\n"));
  EXPECT_THAT(e.rig.screen(), EndsWith("q/\r\r\nError\r\nOk\r\n"));
}

TEST(Editor, CommandWordsMustBeTypedInFull) {
  const std::string_view wrong[] = {"RESEQU", "LIS", "LIST30", "FOO"};
  for (const std::string_view word : wrong) {
    SCOPED_TRACE(word);
    EditorRig e;
    e.Edit("W.TXT", {std::string(word) + "\r"});
    EXPECT_THAT(e.rig.screen(), EndsWith(std::string(word) + "\r\r\nError\r\n"));
  }
  EditorRig e;
  e.Edit("W.TXT", {"space\r"});
  EXPECT_THAT(e.rig.screen(), EndsWith("space\r\r\n65519 bytes available\r\nOk\r\n"));
}

TEST(Editor, ResequenceRenumbersInOrderAndRefusesToPass65535) {
  EditorRig e;
  e.Edit("Q.TXT", {"5 a\r", "7 b\r", "9 c\r", "RESEQ\r", "LIST\r", "RENUM 100,5\r", "LIST\r", "RESEQ 65530,3\r",
                   "LIST\r", "RESEQ 65533,1\r", "LIST\r", "RESEQ x\r"});
  const std::string& s = e.rig.screen();
  EXPECT_THAT(s, HasSubstr("RESEQ\r\r\nOk\r\nLIST\r\r\n    10  a\r\n    20  b\r\n    30  c\r\nOk\r\n"));
  EXPECT_THAT(s, HasSubstr("RENUM 100,5\r\r\nOk\r\nLIST\r\r\n   100  a\r\n   105  b\r\n   110  c\r\nOk\r\n"));
  EXPECT_THAT(s, HasSubstr("RESEQ 65530,3\r\r\nError\r\nOk\r\nLIST\r\r\n   100  a\r\n"));
  EXPECT_THAT(s, HasSubstr("RESEQ 65533,1\r\r\nOk\r\nLIST\r\r\n 65533  a\r\n 65534  b\r\n 65535  c\r\nOk\r\n"));
  EXPECT_THAT(s, EndsWith("RESEQ x\r\r\nError\r\nOk\r\n"));
}

TEST(Editor, AutoNumbersTypedLinesUntilAnEmptyOne) {
  EditorRig e;
  e.Edit("A.TXT", {"110 old\r", "AUTO 100,5\r", "first\r", "second\r", "replaced\r", "\r", "LIST\r"});
  const std::string& s = e.rig.screen();
  EXPECT_THAT(s, HasSubstr("AUTO 100,5\r\r\nOk\r\n   100  first\r\r\n   105  second\r\r\n   110  replaced\r\r\n   115  \r\r\n"));
  EXPECT_THAT(s, EndsWith("LIST\r\r\n   100  first\r\n   105  second\r\n   110  replaced\r\nOk\r\n"));
}

TEST(Editor, AutoDefaultsToTensAndStopsBeforePassing65535) {
  EditorRig e;
  e.Edit("A.TXT", {"AUTO\r", "a\r", "\r", "AUTO 65530,10\r", "b\r", "c\r", "LIST\r"});
  const std::string& s = e.rig.screen();
  EXPECT_THAT(s, HasSubstr("AUTO\r\r\nOk\r\n    10  a\r\r\n    20  \r\r\n"));
  // 65530 is taken; the next would wrap to 4, below every line: refused.
  EXPECT_THAT(s, HasSubstr("65530  b\r\r\nError\r\nc\r\r\nError\r\n"));
  EXPECT_THAT(s, EndsWith("LIST\r\r\n    10  a\r\n 65530  b\r\nOk\r\n"));
}

TEST(Editor, CapsUpperCasesEveryLaterLine) {
  EditorRig e;
  e.Edit("C.TXT", {"10 before\r", "caps\r", "20 after\r", "list\r"});
  EXPECT_THAT(e.rig.screen(), EndsWith("    10  before\r\n    20  AFTER\r\nOk\r\n"));
}

TEST(Editor, PageWaitsAfterEachPageAndEscStops) {
  EditorRig e;
  e.Edit("P.TXT", {"10 a\r", "20 b\r", "30 c\r", "40 d\r", "50 e\r", "PAGE 2\r", "LIST\r", " ", "\x1B", "PAGE\r",
                   "LIST 40-\r"});
  const std::string& s = e.rig.screen();
  EXPECT_THAT(s, HasSubstr("LIST\r\r\n    10  a\r\n    20  b\r\n     30  c\r\n    40  d\r\n\x1BOk\r\n"));
  EXPECT_THAT(s, EndsWith("LIST 40-\r\r\n    40  d\r\n    50  e\r\nOk\r\n"));
}

TEST(Editor, AKeyTypedDuringAListingStopsIt) {
  EditorRig e;
  e.Edit("P.TXT", {"10 a\r", "20 b\r", "30 c\r", "LIST\rz"});
  EXPECT_THAT(e.rig.screen(), EndsWith("LIST\r\r\n    10  a\r\nzOk\r\n"));
}

TEST(Editor, WriteSavesTheLinesOfARangeAndSearch) {
  EditorRig e;
  e.Edit("W.TXT", {"10 apple\r", "20 banana\r", "30 cherry\r", "WRITE 20-\r", "PART.TXT\r", "WRITE 0- /an/\r",
                   "B.TXT\r", "WRITE\r", "ALL.TXT\r", "WRITE /x/\r", "BAD.TXT\r", "WRITE\r", "\r"});
  EXPECT_EQ(e.Text("PART.TXT"), "banana\r\ncherry\r\n");
  EXPECT_EQ(e.Text("B.TXT"), "banana\r\n");
  EXPECT_EQ(e.Text("ALL.TXT"), "apple\r\nbanana\r\ncherry\r\n");
  // A bad range still leaves the created file, closed and empty.
  EXPECT_EQ(e.Text("BAD.TXT"), "");
  EXPECT_THAT(e.rig.screen(), HasSubstr("WRITE /x/\r\r\nEnter filename: BAD.TXT\r\nError\r\nOk\r\n"));
  // No name: nothing written.
  EXPECT_THAT(e.rig.screen(), EndsWith("WRITE\r\r\nEnter filename: \r\nOk\r\n"));
}

TEST(Editor, WriteRefusesNamesThatDoNotParse) {
  EditorRig e;
  e.Edit("W.TXT", {"10 a\r", "WRITE\r", "*.TXT\r", "WRITE\r", "TOOLONGNAME.TXT\r"});
  EXPECT_THAT(e.rig.screen(), HasSubstr("*.TXT\r\nFilename error\r\nOk\r\n"));
  EXPECT_THAT(e.rig.screen(), EndsWith("TOOLONGNAME.TXT\r\nFilename error\r\nOk\r\n"));
}

TEST(Editor, ALineThatDoesNotFitIsNotStored) {
  EditorRig e(1);  // 16 bytes: room for 15
  e.Edit("F.TXT", {"10 " + std::string(12, 'a') + "\r", "20 b\r", "10 " + std::string(13, 'c') + "\r", "SPACE\r"});
  const std::string& s = e.rig.screen();
  EXPECT_THAT(s, StartsWith("New file\r\n   15 bytes available\r\nOk\r\n"));
  EXPECT_THAT(s, HasSubstr("20 b\r\r\nEdit buffer full\r\n"));
  // The old line 10 is already gone when the new one turns out too long.
  EXPECT_THAT(s, EndsWith("\r\r\nEdit buffer full\r\nSPACE\r\r\n   15 bytes available\r\nOk\r\n"));
}

TEST(Editor, ATypedLineTakesAtMost149Characters) {
  EditorRig e;
  e.Edit("L.TXT", {"1 " + std::string(160, 'z') + "\r", "END\r"});
  EXPECT_EQ(e.Text("L.TXT"), std::string(147, 'z') + "\r\n");
}

TEST(Editor, NamesThatDoNotParseOrNameManyFilesAreRefusedBeforeAnythingIsTouched) {
  const std::string_view names[] = {"TOOLONGNAME.TXT", "*.TXT", "A?.TXT", "LST:", "Q:NOTES.TXT"};
  for (const std::string_view name : names) {
    SCOPED_TRACE(name);
    EditorRig e;
    e.rig.WriteFile("A1.BAK", "keep");
    EXPECT_TRUE(e.Edit(name, {}));
    EXPECT_THAT(e.rig.screen(), EndsWith("Filename error\r\n"));
    EXPECT_EQ(e.rig.ReadFile("A1.BAK"), "keep");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(e.rig.DriveDir()), {}), 1);
  }
}

TEST(Editor, AsksForTheNameWhenGivenNoneAndAnEmptyAnswerReturns) {
  EditorRig e;
  EXPECT_TRUE(e.Edit("", {"\r"}));
  EXPECT_EQ(e.rig.screen(), "Enter filename: \r\n");
  EditorRig named;
  named.Edit("", {"asked.txt\r", "10 x\r", "END\r"});
  EXPECT_EQ(named.Text("ASKED.TXT"), "x\r\n");
}

TEST(Editor, HelpShowsItsTwoPages) {
  EditorRig e;
  e.Edit("H.TXT", {"HELP\r", "x", "y"});
  EXPECT_EQ(e.After("HELP\r\r\n"),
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
            "WRITE n-m /str/ write all lines as above that include \"str\"\r\n"
            "\r\n\t\t press return to continue ...x\r\n"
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
            "END\t\twrite buffer to disk\r\n"
            "\r\n\t\t press return to continue ...y\r\n"
            "Ok\r\n");
}

}  // namespace
