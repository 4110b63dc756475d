// Long host names under the DOS stand-in: the alias rule, and the calls that
// go from an alias to the host name and back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "platform/dos/internal/names.h"
#include "tests/fakes/rig.h"
#include "tests/platform/dos_test_util.h"

namespace {

using dostest::Fcb;
using platform::dos::Dos;
using platform::dos::ExtendedFcb;
using platform::dos::internal::AssignDosNames;
using platform::dos::internal::FcbName;
using platform::dos::internal::FcbToDosName;
using testing::ElementsAre;

// Joins the 8-character name and the 3-character extension into the 11 bytes that FcbToDosName
// takes.
FcbName NameBytes(const ExtendedFcb& x) {
  FcbName out;
  std::copy(x.fcb.name.begin(), x.fcb.name.end(), out.begin());
  std::copy(x.fcb.extension.begin(), x.fcb.extension.end(), out.begin() + 8);
  return out;
}

// Names a whole directory at once, because an alias depends on the other names in it. The results
// stand in the order of hostNames, with "-" for a name that DOS cannot see.
std::vector<std::string> DosNames(const std::vector<std::string>& hostNames) {
  std::vector<std::string> out;
  for (const std::optional<FcbName>& name : AssignDosNames(hostNames)) out.push_back(name ? FcbToDosName(*name) : "-");
  return out;
}

struct AliasCase {
  std::string_view hostName;
  std::string_view dosName;  // "-": not visible
};
// A name that fits 8.3 is only put in upper case. Otherwise blanks, extra dots and characters
// outside the DOS set are dropped, the extension after the last dot is cut to three, and the stem
// is cut to make room for the number: "my-report-2026.final.tar.gz" gives MY-REP, ~1 and GZ. With
// no usable character left, the stem becomes FILE.
constexpr AliasCase kAliasCases[] = {
    {"README.TXT", "README.TXT"},
    {"notes.txt", "NOTES.TXT"},
    {"Read Me.txt", "README~1.TXT"},
    {"my-report-2026.final.tar.gz", "MY-REP~1.GZ"},
    {"archive.tar", "ARCHIVE.TAR"},
    {"NAME.TEXT", "NAME~1.TEX"},
    {"trail.", "TRAIL~1"},
    {"a+b=c.txt", "ABC~1.TXT"},
    {"\xC3\xA9t\xC3\xA9.txt", "T~1.TXT"},  // letters beyond ASCII are left out
    {"\xE6\x97\xA5\xE6\x9C\xAC", "FILE~1"},
    {"...", "-"},
    {".profile", "-"},
    {"bad\x01name", "-"},
    {" . ", "-"},
};

TEST(AliasRule, GivesEachHostNameItsOwnNameOrAnAlias) {
  for (const AliasCase& c : kAliasCases) {
    SCOPED_TRACE(c.hostName);
    // Each name is alone in its directory, so every alias here has the number 1.
    EXPECT_THAT(DosNames({std::string(c.hostName)}), ElementsAre(c.dosName));
  }
}

TEST(AliasRule, NumbersNamesOfOneStemInByteOrderWhateverOrderTheHostListsThem) {
  const std::vector<std::string> names = {"my-report-2027.final.tar.gz", "MY-REP~1.GZ", "my-report-2026.final.tar.gz"};
  // MY-REP~1.GZ fits 8.3 and takes its own name first. The report of 2026 sorts before that of
  // 2027, so they get 2 and 3, here and in the reversed list alike.
  EXPECT_THAT(DosNames(names), ElementsAre("MY-REP~3.GZ", "MY-REP~1.GZ", "MY-REP~2.GZ"))
      << "a host file that is itself called like an alias keeps its name";
  const std::vector<std::string> reversed(names.rbegin(), names.rend());
  EXPECT_THAT(DosNames(reversed), ElementsAre("MY-REP~2.GZ", "MY-REP~1.GZ", "MY-REP~3.GZ"));
}

TEST(AliasRule, NamesThatFoldToOneDosNameAllStayVisible) {
  // FOO.TXT already is its own DOS name and keeps it. In byte order "Foo.Txt" comes before
  // "foo.txt", as upper case sorts first, which gives them 1 and 2.
  EXPECT_THAT(DosNames({"foo.txt", "FOO.TXT", "Foo.Txt"}), ElementsAre("FOO~2.TXT", "FOO.TXT", "FOO~1.TXT"));
}

TEST(AliasRule, ShortensTheStemAsTheNumberGrowsAndNeverRepeatsAName) {
  std::vector<std::string> names;
  // Counting from 1000 keeps all numbers at four digits, so byte order is also the order of the
  // list and entry i gets the number i + 1.
  for (int i = 0; i < 1200; ++i) names.push_back("longname-" + std::to_string(1000 + i) + ".dat");
  const std::vector<std::string> dos = DosNames(names);
  EXPECT_EQ(dos[0], "LONGNA~1.DAT");
  // Stem and number share eight characters: ~10 takes three and leaves LONGN, ~1000 takes five and
  // leaves LON.
  EXPECT_EQ(dos[9], "LONGN~10.DAT");
  EXPECT_EQ(dos[999], "LON~1000.DAT");
  EXPECT_EQ(std::set<std::string>(dos.begin(), dos.end()).size(), dos.size());
  for (const std::string& name : dos) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(platform::dos::internal::ExactName(name).has_value()) << "an alias is an 8.3 name";
  }
}

TEST(LongNameWildcard, MatchesRunsAndSingleCharactersInEitherCase) {
  struct Case {
    std::string_view pattern, name;
    bool matches;
  };
  // The pattern must cover the whole name. An asterisk may stand for nothing, a question mark
  // needs one character, and dots have no special meaning, so "*.tar.gz" does not match "x.gz".
  constexpr Case kCases[] = {
      {"*.gz", "my-report-2026.final.tar.gz", true},
      {"*.tar.gz", "x.TAR.GZ", true},
      {"*.tar.gz", "x.gz", false},
      {"read me.txt", "Read Me.txt", true},
      {"r?ad*", "Read Me.txt", true},
      {"*", "", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"?", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + std::string(c.name));
    EXPECT_EQ(platform::dos::internal::LongNameMatches(c.pattern, c.name), c.matches);
  }
}

class DosLongNames : public testing::Test {
 protected:
  DosLongNames() { dos().SetTransferAddress(dta); }
  Dos& dos() { return rig.dos(); }
  std::filesystem::path Dir() { return rig.DriveDir(0); }
  fakes::Rig rig;
  std::array<std::uint8_t, 128> dta{};
};

TEST_F(DosLongNames, AnAliasOpensReadsAndDeletesTheLongNamedFile) {
  dostest::Write(Dir() / "my-report-2026.final.tar.gz", "first");
  dostest::Write(Dir() / "my-report-2027.final.tar.gz", "second");
  // The report of 2027 is the later of the two in byte order, hence number 2. In the FCB the name
  // is padded and has no dot.
  ExtendedFcb second = Fcb("MY-REP~2GZ ");
  ASSERT_EQ(dos().OpenFile(second), 0);
  // The six bytes are less than a record, so a good read returns 3 here and not 0.
  ASSERT_EQ(dos().SequentialRead(second), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dta.data()), 6), std::string("second", 6));
  EXPECT_EQ(dos().LongName(Fcb("MY-REP~1GZ ")), "my-report-2026.final.tar.gz");
  EXPECT_EQ(dos().LongName(Fcb("NOSUCH  GZ ")), std::nullopt);

  EXPECT_EQ(dos().DeletePath("my-report-2026.final.TAR.GZ"), platform::dos::DosError::None)
      << "a path call takes the host name, without case";
  EXPECT_FALSE(std::filesystem::exists(Dir() / "my-report-2026.final.tar.gz"));
  // With the report of 2026 gone, the one of 2027 becomes number 1. An alias kept across a change
  // of the directory may therefore name another file or none.
  EXPECT_TRUE(dos().OpenHandle("MY-REP~1.GZ").has_value()) << "the alias moves up once the directory changes";
}

TEST_F(DosLongNames, CreatesUnderAHostNameAndKeepsItsCase) {
  dostest::Write(Dir() / "Read Me first.txt", "old");
  // The X is only a filler: the create takes the host name from its argument and puts the alias
  // into the FCB.
  ExtendedFcb created = Fcb("X          ");
  ASSERT_EQ(dos().CreateNamed(created, "Long Name.Data", Dos::Creating::AtOnce), 0);
  EXPECT_EQ(FcbToDosName(NameBytes(created)), "LONGNA~1.DAT");
  ASSERT_EQ(dos().CloseFile(created), 0);
  EXPECT_TRUE(std::filesystem::exists(Dir() / "Long Name.Data"));

  // An existing name, in another case, is the same file: it keeps its spelling.
  ExtendedFcb again = Fcb("X          ");
  ASSERT_EQ(dos().CreateNamed(again, "READ ME FIRST.TXT", Dos::Creating::WhenWhole), 0);
  EXPECT_EQ(dostest::Read(Dir() / "Read Me first.txt"), "old") << "a replacement waits until it is whole";
  ASSERT_EQ(dos().CloseFile(again), 0);
  // Nothing was written before the close, so the replacement that takes over is empty.
  EXPECT_EQ(dostest::Read(Dir() / "Read Me first.txt"), "");
  EXPECT_FALSE(std::filesystem::exists(Dir() / "READ ME FIRST.TXT"));

  // Refused are a leading dot, a path separator, 256 characters where a host name may have 255, a
  // control character and the parent directory.
  for (const std::string& refused : {std::string(".hidden"), std::string("a/b"), std::string(256, 'n'),
                                     std::string("ctl\x07.txt"), std::string("..")}) {
    SCOPED_TRACE(refused);
    ExtendedFcb x = Fcb("X          ");
    EXPECT_EQ(dos().CreateNamed(x, refused, Dos::Creating::AtOnce), 0xFF);
  }
}

TEST_F(DosLongNames, ALongReplacementOfTheLongestNameStillFindsRoomForItsTemporary) {
  // 254 characters, one short of the usual host limit of 255. A temporary named by adding a longer
  // ending to this name could not be created.
  const std::string name = std::string(250, 'n') + ".txt";
  ExtendedFcb x = Fcb("X          ");
  ASSERT_EQ(dos().CreateNamed(x, name, Dos::Creating::WhenWhole), 0);
  ASSERT_EQ(dos().CloseFile(x), 0);
  EXPECT_TRUE(std::filesystem::exists(Dir() / name));
}

TEST_F(DosLongNames, ShortNameForIsTheEntrysNameOrTheAliasANewFileWouldGet) {
  dostest::Write(Dir() / "Read Me.txt", "x");
  dostest::Write(Dir() / "NOTES.TXT", "x");
  const auto shortName = [&](std::string_view host) -> std::string {
    const auto name = dos().ShortNameFor(0, host);
    return name ? FcbToDosName(*name) : "-";
  };
  // The name is there in another case, so it gets the alias of that entry and not a new number.
  EXPECT_EQ(shortName("READ ME.TXT"), "README~1.TXT");
  // This file does not exist; README~1 is taken by the other one, so it would become number 2.
  EXPECT_EQ(shortName("Read Me Too.txt"), "README~2.TXT");
  EXPECT_EQ(shortName("notes.txt"), "NOTES.TXT");
  EXPECT_EQ(shortName("new.txt"), "NEW.TXT");
  EXPECT_EQ(shortName(".hidden"), "-");
}

TEST_F(DosLongNames, SearchesOfferTheHostNameBesideTheAlias) {
  dostest::Write(Dir() / "my-report-2026.final.tar.gz", "x");
  dostest::Write(Dir() / "PLAIN.GZ", "x");
  dostest::Write(Dir() / "other.txt", "x");
  std::vector<std::string> found;
  ASSERT_EQ(dos().FindFirst("*.tar.gz", 0), platform::dos::DosError::None);
  // FindFirst has already found the first entry, so its name is collected before FindNext is asked
  // for more.
  do found.push_back(dos().FindLongName());
  while (dos().FindNext() == platform::dos::DosError::None);
  EXPECT_THAT(found, ElementsAre("my-report-2026.final.tar.gz"));

  found.clear();
  ExtendedFcb pattern = Fcb("????????GZ ");
  for (std::uint8_t r = dos().SearchFirst(pattern); r == 0; r = dos().SearchNext(pattern)) {
    // SearchLongName speaks of the latest match, so it is read before the next search moves on.
    // Offset 8 skips the extended header and the drive byte.
    found.push_back(dostest::FoundName(dta, 8) + "=" + dos().SearchLongName());
  }
  EXPECT_THAT(found, ElementsAre("MY-REP~1GZ =my-report-2026.final.tar.gz", "PLAIN   GZ =PLAIN.GZ"));

  found.clear();
  ExtendedFcb named = Fcb("???????????");
  // The FCB pattern lets every name through, so the host name pattern alone decides, without
  // regard to case. SearchNext is not given it again; the search keeps it from the first call.
  for (std::uint8_t r = dos().SearchFirstNamed(named, "*REPORT*"); r == 0; r = dos().SearchNext(named)) {
    found.push_back(dos().SearchLongName());
  }
  EXPECT_THAT(found, ElementsAre("my-report-2026.final.tar.gz"));
}

}  // namespace
