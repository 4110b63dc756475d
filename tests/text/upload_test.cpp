#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/modes.h"
#include "files/file_layer.h"
#include "serial/serial.h"
#include "tests/terminal/terminal_rig.h"
#include "text/capture.h"
#include "text/upload.h"

namespace {

using core::Mode;
using platform::Milliseconds;
using platform::Seconds;
using terminal_test::Ms;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr std::string_view kComplete = "\r\n\aTransmission Complete\r\n";

// An upload of UP.TXT; by default without the CR/LF handshake, so that a
// silent peer does not hold it up.
struct Uploading : terminal_test::OpenRig {
  Uploading() {
    app().params.endOfLineHandshake = 0;
    rig.clock().SetIdleLimit(Seconds(1000));  // the waits of an upload end by themselves
  }
  std::optional<Mode> Upload(std::string_view contents, std::string_view name = "UP.TXT") {
    rig.WriteFile("UP.TXT", contents);
    EXPECT_TRUE(files::FileParseName(name, 0, app().workFile).ok);
    std::optional<Mode> mode;
    rig.Run([&] { mode = text::UploadTextFile(app()); });
    return mode;
  }
  // A full-duplex host: echoes every byte, and an LF after each CR.
  void EchoingPeer(std::optional<std::size_t> corruptAt = std::nullopt) {
    rig.peer().OnByte([this, corruptAt](std::uint8_t b) {
      std::string echo(1, static_cast<char>(b));
      if (corruptAt && received++ == *corruptAt) echo = "#";
      if (b == '\r') echo += '\n';
      rig.peer().Send(echo, Milliseconds(2));
    });
  }
  std::size_t received = 0;
};

TEST(UploadTextFile, SendsTheFileAndShowsWhatItSends) {
  Uploading u;
  EXPECT_EQ(u.Upload("AB\r\nC\r\n"), Mode::Online);
  EXPECT_EQ(u.Sent(), "AB\r\nC\r\n");
  EXPECT_EQ(u.rig.screen(), "AB\r\nC\r\n" + std::string(kComplete));
  EXPECT_EQ(u.app().state.receiveTimeout, serial::kWaitForEver);
}

TEST(UploadTextFile, TheHandshakeDropsTheFilesLfsAndWaitsForTheRemotesLf) {
  Uploading u;
  u.app().params.endOfLineHandshake = 1;
  std::vector<std::uint64_t> sentAt;
  u.rig.peer().OnByte([&](std::uint8_t b) {
    sentAt.push_back(u.rig.clock().Now());
    if (b == '\r') u.rig.peer().Send("x\n", Seconds(7));  // slower than the 5 s time-out: it waits on
  });
  u.Upload("A\r\nB\r\n");
  EXPECT_EQ(u.Sent(), "A\rB\r");
  ASSERT_EQ(sentAt.size(), 4U);
  EXPECT_GE(sentAt[2], Ms(7000));
  EXPECT_EQ(u.rig.screen(), "A\r\nB\r\n" + std::string(kComplete)) << "the x is thrown away";
}

struct LineEndCase {
  std::uint8_t handshake;
  std::string_view file, sent;
};
constexpr LineEndCase kLineEndCases[] = {
    // A bare LF ends a line as if the file had CR LF there.
    {0, "one\ntwo\n", "one\r\ntwo\r\n"},
    {1, "one\ntwo\n", "one\rtwo\r"},
    {1, "\n\nx\n", " \r \rx\r"},
    {0, "a\r\nb\rc\n", "a\r\nb\rc\r\n"},
    // An empty line goes out as a blank and CR.
    {1, "a\r\n\r\nb\r\n", "a\r \rb\r"},
};

TEST(UploadTextFile, EndsLinesAtCrAndAtABareLf) {
  for (const LineEndCase& c : kLineEndCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.file)));
    Uploading u;
    u.app().params.endOfLineHandshake = c.handshake;
    u.rig.peer().On("\r").Reply("\n").Repeatedly();
    u.Upload(c.file);
    EXPECT_EQ(u.Sent(), c.sent);
  }
}

struct ByteRuleCase {
  std::string_view name;
  std::uint8_t strip, expandTabs, dataBitsCode, capsLock;
  std::string_view file, sent;
};
const ByteRuleCase kByteRules[] = {
    {"strip drops control characters and TAB", 1, 0, 1, 0, "a\tb\x01" "c\x7f", "abc\x7f"},
    {"tabs reach the next multiple of eight", 1, 1, 1, 0, "ab\tc\t\r\n12345678\tz", "ab      c       \r\n12345678        z"},
    {"strip clears bit 7, so 80h becomes NUL and is skipped", 1, 0, 1, 0, "a\x80\xc1", "aA"},
    {"without strip 80h goes out on 8 bits", 0, 0, 1, 0, "a\x80" "b", "a\x80" "b"},
    {"7 data bits clear bit 7 first", 0, 0, 0, 0, "\xc1\x8d", "A\r"},
    {"caps lock", 1, 0, 1, 1, "abc", "ABC"},
    {"Ctrl-Z ends the file", 1, 0, 1, 0, "ab\x1a" "cd", "ab"},
    {"NUL is skipped", 0, 0, 1, 0, std::string_view("a\0b", 3), "ab"},
};

TEST(UploadTextFile, ByteRules) {
  for (const ByteRuleCase& c : kByteRules) {
    SCOPED_TRACE(c.name);
    Uploading u;
    settings::ParameterBlock& p = u.app().params;
    p.stripControl = c.strip;
    p.expandTabsUpload = c.expandTabs;
    p.dataBitsCode = c.dataBitsCode;
    p.capsLock = c.capsLock;
    u.Upload(c.file);
    EXPECT_EQ(u.Sent(), c.sent);
  }
}

TEST(UploadTextFile, SkipsBytesOfTheUploadFilter) {
  Uploading u;
  u.app().params.uploadFilter[5] = '#';
  u.Upload("a#b");
  EXPECT_EQ(u.Sent(), "ab");
}

TEST(UploadTextFile, CountsEchoErrorsOnAFullDuplexLine) {
  struct EchoCase {
    std::optional<std::size_t> corruptAt;
    std::string_view count;
  };
  for (const EchoCase& c : {EchoCase{std::nullopt, "    0"}, {1, "    1"}}) {
    Uploading u;
    u.app().params.waitForEcho = 1;
    u.app().params.endOfLineHandshake = 1;
    u.app().params.expandTabsUpload = 1;
    u.EchoingPeer(c.corruptAt);
    // An empty line's blank and a tab's blanks are echoed too.
    u.Upload("hello\n\nw\torld\n");
    EXPECT_EQ(u.Sent(), "hello\r \rw       orld\r");
    EXPECT_THAT(u.rig.screen(), EndsWith("\r\n" + std::string(c.count) + " Compare Errors\r\n" + std::string(kComplete)));
  }
}

TEST(UploadTextFile, ShowsTheEchoNotTheByteSent) {
  Uploading u;
  u.app().params.waitForEcho = 1;
  u.app().params.endOfLineHandshake = 1;
  u.EchoingPeer(0);
  u.Upload("ab\n");
  EXPECT_THAT(u.rig.screen(), StartsWith("#b\r\n"));
}

TEST(UploadTextFile, AMissingEchoCountsAfterTheTimeOut) {
  Uploading u;
  u.app().params.waitForEcho = 1;
  u.Upload("abc");
  EXPECT_THAT(u.rig.screen(), HasSubstr("    3 Compare Errors\r\n"));
  EXPECT_GE(u.rig.clock().Now(), Ms(15000)) << "5 s for each";
  EXPECT_EQ(u.rig.screen().substr(0, 2), "\r\n") << "nothing shown for the missing echoes";
}

TEST(UploadTextFile, InHalfDuplexNoEchoIsAwaitedButTheCountIsShown) {
  Uploading u;
  u.app().params.waitForEcho = 1;
  u.app().params.duplex = 0;
  u.Upload("ab");
  EXPECT_EQ(u.rig.screen(), "ab\r\n    0 Compare Errors\r\n" + std::string(kComplete));
  EXPECT_LT(u.rig.clock().Now(), Ms(10));
}

TEST(UploadTextFile, PacesCharactersAndLines) {
  Uploading u;
  settings::ParameterBlock& p = u.app().params;
  p.interCharDelayMs = 10;
  p.endOfLineDelay = 3;
  std::vector<std::uint64_t> sentAt;
  u.rig.peer().OnByte([&](std::uint8_t) { sentAt.push_back(u.rig.clock().Now()); });
  u.Upload("ab\rc");
  ASSERT_EQ(sentAt.size(), 4U);
  EXPECT_EQ(sentAt[0], Ms(10));
  EXPECT_EQ(sentAt[1], Ms(20));
  EXPECT_EQ(sentAt[2], Ms(30));
  EXPECT_EQ(sentAt[3], Ms(340)) << "300 ms after the line, then 10 ms";
}

TEST(UploadTextFile, WaitsForTheTurnaroundCharacterInAllEightBits) {
  Uploading u;
  u.app().params.turnaroundChar = 0x91;
  std::uint64_t secondLineAt = 0;
  u.rig.peer().On("\r").Reply("go\x11", Milliseconds(100)).Reply("on\x91", Milliseconds(200));
  u.rig.peer().On("2").Then([&] { secondLineAt = u.rig.clock().Now(); });
  u.Upload("1\r2");
  EXPECT_GE(secondLineAt, Ms(200));
  EXPECT_LT(secondLineAt, Ms(210));
  EXPECT_THAT(u.rig.screen(), StartsWith("1\rgo\x11on\x91" "2"));
}

TEST(UploadTextFile, TurnaroundAndGarbageWaitsEndByTimeOutOrEscWithoutAborting) {
  Uploading u;
  u.app().params.turnaroundChar = '>';
  u.app().params.garbageCount = 2;
  u.rig.clock().After(Seconds(1), [&] { u.rig.Keys("\x1b"); });
  u.Upload("1\r2\r3");
  EXPECT_EQ(u.Sent(), "1\r2\r3");
  // Line 1: ESC ends the turnaround wait at 1 s, two garbage attempts of
  // 0.5 s; line 2: 20 s, then 1 s.
  EXPECT_GE(u.rig.clock().Now(), Ms(1000 + 1000 + 20000 + 1000));
  EXPECT_LT(u.rig.clock().Now(), Ms(1000 + 1000 + 20000 + 1000 + 50));
}

TEST(UploadTextFile, GarbageCharactersAreShownAndCaptured) {
  Uploading u;
  std::array<std::uint8_t, 64> storage{};
  text::CaptureBuffer& capture = text::Capture(u.app());
  capture.storage = storage;
  capture.size = storage.size();
  capture.fileOpen = capture.captureOn = true;
  u.app().params.captureIndicator = 0;
  u.app().params.garbageCount = 3;
  u.rig.peer().On("\r").Reply("xy");
  u.Upload("a\rb");
  EXPECT_THAT(u.rig.screen(), StartsWith("a\rxyb"));
  EXPECT_EQ(std::string(storage.begin(), storage.begin() + capture.count), "a\rxyb");
}

TEST(UploadTextFile, XoffFromTheRemotePausesUntilXon) {
  Uploading u;
  u.app().params.interCharDelayMs = 1;
  std::vector<std::uint64_t> sentAt;
  u.rig.peer().OnByte([&](std::uint8_t b) {
    sentAt.push_back(u.rig.clock().Now());
    if (b == 'a') {
      u.rig.peer().Send("\x93");          // XOFF with bit 7 set counts too
      u.rig.peer().Send("\x11", Seconds(3));
    }
  });
  u.Upload("abcd");
  ASSERT_EQ(sentAt.size(), 4U);
  EXPECT_GE(sentAt[2], Ms(3000));
  EXPECT_EQ(u.Sent(), "abcd");
}

TEST(UploadTextFile, XoffWithoutXonPausesFifteenSeconds) {
  Uploading u;
  u.app().params.interCharDelayMs = 1;  // a wait, so that "a" reaches the peer before "b" goes
  u.rig.peer().On("a").Reply("\x13");
  // "b" is on its way when the XOFF comes; "c" waits.
  u.rig.peer().On("c").Then([&] { EXPECT_GE(u.rig.clock().Now(), Ms(15000)); });
  u.Upload("abc");
  EXPECT_EQ(u.Sent(), "abc");
}

TEST(UploadTextFile, EscAbortsAndStillFinishes) {
  Uploading u;
  u.app().params.interCharDelayMs = 100;
  u.rig.clock().After(Milliseconds(250), [&] { u.rig.Keys("\x1b"); });
  EXPECT_EQ(u.Upload("abcdefgh"), Mode::Online);
  EXPECT_EQ(u.Sent(), "abc") << "ESC is looked at before each character";
  EXPECT_THAT(u.rig.screen(), EndsWith(kComplete));
}

TEST(UploadTextFile, EscDuringTheHandshakeAborts) {
  Uploading u;
  u.app().params.endOfLineHandshake = 1;
  u.rig.clock().After(Seconds(12), [&] { u.rig.Keys("\x1b"); });
  EXPECT_EQ(u.Upload("a\r\nb\r\n"), Mode::Online);
  EXPECT_EQ(u.Sent(), "a\r");
  EXPECT_THAT(u.rig.screen(), EndsWith(kComplete));
}

TEST(UploadTextFile, ALostCallEndsTheHandshakeWait) {
  Uploading u;
  u.app().params.endOfLineHandshake = 1;
  u.rig.peer().On("\r").DropCarrierAfter(Seconds(1));
  EXPECT_EQ(u.Upload("a\r\nb\r\n"), Mode::Online);
  EXPECT_EQ(u.Sent(), "a\r");
  EXPECT_LT(u.rig.clock().Now(), Ms(1100));
}

TEST(UploadTextFile, AMissingFileOrABadNameLeavesTheUserOnline) {
  struct MissingCase {
    std::string_view name, shown;
  };
  for (const MissingCase& c : {MissingCase{"NONE.TXT", "No Such File(s)\r\n"}, {"ABCDEFGHI.TXT", "Filename Error\r\n"}}) {
    SCOPED_TRACE(c.name);
    Uploading u;
    u.app().workFile.drive() = text::kNoFileName;
    u.rig.Keys(std::string(c.name) + "\r");
    std::optional<Mode> mode;
    u.rig.Run([&] { mode = text::UploadTextFile(u.app()); });
    EXPECT_EQ(mode, Mode::Online);
    EXPECT_EQ(u.rig.screen(), "\r\nEnter Filename: " + std::string(c.name) + "\r\n" + std::string(c.shown));
    EXPECT_EQ(u.app().state.receiveTimeout, serial::kWaitForEver);
  }
}

TEST(UploadTextFile, AnEmptyNameLeadsToTheUploadMenu) {
  Uploading u;
  u.app().workFile.drive() = text::kNoFileName;
  u.rig.Keys("\r");
  std::optional<Mode> mode;
  u.rig.Run([&] { mode = text::UploadTextFile(u.app()); });
  EXPECT_EQ(mode, Mode::UploadMenu);
}

TEST(UploadTextFile, AskedForANameItUploadsThatFileWithRemoteModeOff) {
  Uploading u;
  u.rig.WriteFile("NOTES.TXT", "hi");
  u.app().workFile.drive() = text::kNoFileName;
  u.app().state.remoteMode = true;
  u.rig.Keys("notes.txt\r");
  u.rig.Run([&] { (void)text::UploadTextFile(u.app()); });
  EXPECT_FALSE(u.app().state.remoteMode);
  EXPECT_THAT(u.rig.screen(), EndsWith("notes.txt\r\nhi" + std::string(kComplete)));
}

}  // namespace
