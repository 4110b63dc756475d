// ZMODEM's transfer loops against scripted peers on the virtual clock: whole
// batches, names that must not be trusted, skips, resume, recovery, and the
// bounded ends of every way a peer can misbehave.
#include "xfer/zmodem.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/modes.h"
#include "serial/serial.h"
#include "tests/xfer/xfer_rig.h"
#include "tests/xfer/zmodem_peer.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using xfer_test::Pattern;
using xfer_test::XferRig;
using xfer_test::ZmodemReceiverPeer;
using xfer_test::ZmodemSenderPeer;
using zmodem::Frame;

constexpr std::string_view kAllReceived = "\aAll Files Received\r\n";
constexpr std::string_view kAllSent = "\aAll Files Sent\r\n";

// The peer, the files and any keys must be set up before this call, which runs the receive to its
// end. A peer hooks the line in its constructor, so one made later would see none of the traffic.
void Receive(XferRig& x) { x.rig.Run([&] { xfer::ZmodemReceive(x.app()); }); }
// Several names go in one string, joined with '+'.
void Send(XferRig& x, std::string_view names) {
  x.Name(names);
  x.rig.Run([&] { xfer::ZmodemSend(x.app()); });
}

// What the program sends to break off a transfer in either direction: eight CANs, then eight
// backspaces.
std::string Cans() { return std::string(8, '\x18') + std::string(8, '\b'); }

TEST(ZmodemReceive, TakesEveryFileExactlyUnderItsCleanedName) {
  XferRig x;
  // The path tries to climb out of the drive, and only its last part may count, in upper case.
  // 70000 bytes do not fit a 16-bit count, so the figures on the screen also show that the
  // counters are wider. The empty file goes as one subpacket without data and a ZEOF at 0.
  ZmodemSenderPeer peer(x.rig.peer(), {{"report.txt", Pattern(3000)}, {"../../etc/passwd", Pattern(70000, 2)},
                                       {"empty", ""}});
  Receive(x);
  EXPECT_EQ(x.rig.ReadFile("REPORT.TXT"), Pattern(3000));
  EXPECT_EQ(x.rig.ReadFile("PASSWD"), Pattern(70000, 2));
  EXPECT_EQ(x.rig.ReadFile("EMPTY"), "");
  EXPECT_TRUE(peer.finished);
  const std::string& screen = x.screen();
  EXPECT_THAT(screen, HasSubstr("Now Receiving A:PASSWD  .   \r\n"));
  EXPECT_THAT(screen, HasSubstr("PASSWD            70000 of      70000 bytes 100%"));
  EXPECT_THAT(screen, HasSubstr("File Received\r\n\aAll Files Received\r\n"));
}

TEST(ZmodemReceive, LongNamesAreKeptWholeAndTwoThatShareAnEightThreeNameBothStay) {
  XferRig x;
  ZmodemSenderPeer peer(x.rig.peer(), {{"my-report-2026.final.tar.gz", Pattern(2000)},
                                       {"my-report-2027.final.tar.gz", Pattern(3000, 2)},
                                       {"sub/Read Me first.txt", "read me"}});
  Receive(x);
  EXPECT_TRUE(peer.finished);
  EXPECT_EQ(x.rig.ReadFile("my-report-2026.final.tar.gz"), Pattern(2000));
  EXPECT_EQ(x.rig.ReadFile("my-report-2027.final.tar.gz"), Pattern(3000, 2));
  EXPECT_EQ(x.rig.ReadFile("Read Me first.txt"), "read me");
  EXPECT_THAT(x.screen(), HasSubstr("Now Receiving A:my-report-2027.final.tar.gz\r\n"));
  EXPECT_THAT(x.screen(), Not(HasSubstr("already exists")));
}

// Under IGNORE a name that differs only in case is the file already there.
TEST(ZmodemReceive, LongNamesThatDifferOnlyInCaseKeepTheFirstUnderIgnore) {
  XferRig x;
  x.app().params.nameConflict = 3;  // IGNORE
  ZmodemSenderPeer peer(x.rig.peer(), {{"Long Name.txt", "first"}, {"LONG NAME.TXT", "second"}, {"zarn.par", "x"}});
  Receive(x);
  EXPECT_EQ(x.rig.ReadFile("Long Name.txt"), "first");
  EXPECT_FALSE(std::filesystem::exists(x.rig.DriveDir() / "LONG NAME.TXT"));
  EXPECT_THAT(x.screen(), HasSubstr("Long Name.txt already exists. Ignoring new file\r\n")) << "the file there is named";
}

// The sender's time goes to the file unless DOS cannot hold it or it lies
// more than a day past today's date.
TEST(ZmodemReceive, AFileTakesTheSendersTimeUnlessItIsNoDosTimeOrInTheFuture) {
  XferRig x;
  const auto today = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14
  x.rig.dos().SetWallClock([today] { return today; });
  ZmodemSenderPeer peer(x.rig.peer(), {{"old.txt", "old", {}, zmodem::kConvertBinary, 1000000000},
                                       {"tomorrow.txt", "soon", {}, zmodem::kConvertBinary, 1700080000},
                                       {"none.txt", "none"},
                                       {"ahead.txt", "ahead", {}, zmodem::kConvertBinary, 1700200000},
                                       {"y1979.txt", "late", {}, zmodem::kConvertBinary, 315532799}});
  const auto before = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(5);
  Receive(x);
  ASSERT_THAT(x.screen(), HasSubstr(kAllReceived));
  auto modified = [&](const char* name) {
    struct stat st {};
    EXPECT_EQ(::stat((x.rig.DriveDir() / name).c_str(), &st), 0) << name;
    return st.st_mtime;
  };
  auto asLocal = [](std::time_t utc) {  // DOS keeps local time; the sender's UTC is taken as it
    std::tm t{};
    gmtime_r(&utc, &t);
    t.tm_isdst = -1;
    return std::mktime(&t);
  };
  EXPECT_EQ(modified("OLD.TXT"), asLocal(1000000000));
  EXPECT_EQ(modified("TOMORROW.TXT"), asLocal(1700080000));
  for (const char* kept : {"NONE.TXT", "AHEAD.TXT", "Y1979.TXT"}) {
    EXPECT_GE(std::filesystem::last_write_time(x.rig.DriveDir() / kept), before) << kept;
  }
}

TEST(ZmodemReceive, RefusedNamesAndTheIgnoreRuleAreSkippedAndNothingIsAllReceived) {
  XferRig x;
  x.app().params.nameConflict = 3;  // IGNORE
  x.rig.WriteFile("OLD.TXT", "keep me");
  // Two different reasons to skip: con is a DOS device name, and old.txt exists while the rule is
  // to ignore. The peer offers its next file on each ZSKIP, so the second offer also proves that
  // the first skip did not end the batch.
  ZmodemSenderPeer peer(x.rig.peer(), {{"con", "device"}, {"old.txt", "new"}});
  Receive(x);
  EXPECT_EQ(peer.skips, 2);
  EXPECT_EQ(x.rig.ReadFile("OLD.TXT"), "keep me");
  EXPECT_THAT(x.screen(), HasSubstr("Filename Error con\r\nFile Skipped\r\n"));
  EXPECT_THAT(x.screen(), HasSubstr("OLD     .TXT already exists. Ignoring new file\r\nFile Skipped\r\n"));
  EXPECT_THAT(x.screen(), Not(HasSubstr("All Files Received")));
}

// The ZEOF's place, not the length the header claimed, ends the file, and
// what arrived is stored exactly. A file shorter than its claim is kept but
// is "File Incomplete", never received, and the run is then not "All Files
// Received"; one longer than its claim (0 included: "unknown" to some
// senders) is whole.
TEST(ZmodemReceive, ALengthThatLiesStoresExactlyWhatArrivedAndAShortFileIsIncomplete) {
  struct Case {
    std::string_view what;
    std::size_t length;
    std::uint32_t claimed;
    bool whole;
  };
  const Case cases[] = {
      {"longer than claimed", 5000, 10, true},
      {"claimed 0", 300, 0, true},
      {"shorter than claimed", 100, 4000000000u, false},
      {"5 of 1000", 5, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XferRig x;
    ZmodemSenderPeer peer(x.rig.peer(), {{"len.bin", Pattern(c.length), c.claimed}});
    Receive(x);
    EXPECT_EQ(x.rig.ReadFile("LEN.BIN"), Pattern(c.length));
    EXPECT_TRUE(peer.finished);
    if (c.whole) {
      EXPECT_THAT(x.screen(), HasSubstr("File Received\r\n\aAll Files Received\r\n"));
    } else {
      EXPECT_THAT(x.screen(), EndsWith("File Incomplete\r\n"));
      EXPECT_THAT(x.screen(), Not(HasSubstr("File Received")));
    }
  }
}

// One short file among whole ones: the others are received, the run is not.
TEST(ZmodemReceive, AShortFileInABatchKeepsTheRunFromBeingAllReceived) {
  XferRig x;
  ZmodemSenderPeer peer(x.rig.peer(), {{"a.bin", Pattern(2000)}, {"short.txt", "12345", 1000}, {"b.bin", Pattern(10)}});
  Receive(x);
  EXPECT_EQ(x.rig.ReadFile("SHORT.TXT"), "12345");
  EXPECT_EQ(x.rig.ReadFile("B.BIN"), Pattern(10));
  EXPECT_THAT(x.screen(), HasSubstr("SHORT.TXT             5 of       1000 bytes   0%"));
  EXPECT_THAT(x.screen(), HasSubstr("File Incomplete\r\nNow Receiving A:B       .BIN"));
  EXPECT_THAT(x.screen(), Not(HasSubstr("All Files Received")));
}

// A sender's resume request (sz -r) meets the name conflict rule: REPLACE
// continues the file, IGNORE keeps it as it is (ZSKIP), BACKUP keeps the old
// one as NAME.BAK and takes the new one whole, ENQUIRE asks, with R to
// resume. A value past the four (a damaged file) is IGNORE.
TEST(ZmodemReceive, ASendersResumeFollowsTheNameConflictRule) {
  struct Case {
    std::string_view what;
    std::uint8_t rule;
    std::string_view answer;  // to ENQUIRE's question
    std::optional<std::uint32_t> askedFrom;  // none: skipped
    std::string_view said;
  };
  const Case cases[] = {
      {"REPLACE", 0, "", 28, "KEEP    .TXT already exists, resuming it\r\n"},
      {"BACKUP", 1, "", 0, "KEEP    .TXT already exists, renamed to A:KEEP    .BAK\r\n"},
      {"ENQUIRE R", 2, "r", 28, "KEEP    .TXT already exists. Overwrite? (Y/N, R to resume) r\r\n"},
      {"ENQUIRE Y", 2, "y", 0, "KEEP    .TXT already exists. Overwrite? (Y/N, R to resume) y\r\n"},
      {"ENQUIRE N", 2, "n", std::nullopt, "KEEP    .TXT already exists. Ignoring new file\r\nFile Skipped\r\n"},
      {"IGNORE", 3, "", std::nullopt, "KEEP    .TXT already exists. Ignoring new file\r\nFile Skipped\r\n"},
      {"stored 4", 4, "", std::nullopt, "KEEP    .TXT already exists. Ignoring new file\r\nFile Skipped\r\n"},
  };
  const std::string whole = Pattern(9000, 3);
  const std::string part = whole.substr(0, 28);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XferRig x;
    x.app().params.nameConflict = c.rule;
    x.rig.WriteFile("KEEP.TXT", part);
    ZmodemSenderPeer peer(x.rig.peer(), {{"keep.txt", whole, std::nullopt, zmodem::kConvertResume}});
    // Typed while the question waits: a key typed earlier is read for ESC.
    if (!c.answer.empty()) {
      x.rig.clock().After(platform::Seconds(2), [&x, &c] { x.rig.Keys(c.answer); });
    }
    Receive(x);
    EXPECT_THAT(x.screen(), HasSubstr(c.said));
    if (!c.askedFrom) {
      EXPECT_EQ(peer.skips, 1);
      EXPECT_TRUE(peer.positionsAsked.empty());
      EXPECT_EQ(x.rig.ReadFile("KEEP.TXT"), part);
      continue;
    }
    ASSERT_FALSE(peer.positionsAsked.empty());
    EXPECT_EQ(peer.positionsAsked[0], *c.askedFrom);
    EXPECT_EQ(x.rig.ReadFile("KEEP.TXT"), whole);
    EXPECT_EQ(x.rig.FileExists("KEEP.BAK"), c.rule == 1);
    if (c.rule == 1) {
      EXPECT_EQ(x.rig.ReadFile("KEEP.BAK"), part);
    }
  }
}

// Without the sender's request no rule continues a file: REPLACE replaces.
TEST(ZmodemReceive, WithoutAResumeRequestReplaceTakesTheFileWhole) {
  XferRig x;
  x.app().params.nameConflict = 0;
  const std::string whole = Pattern(9000, 3);
  x.rig.WriteFile("PART.BIN", whole.substr(0, 1234));
  ZmodemSenderPeer peer(x.rig.peer(), {{"part.bin", whole}});
  Receive(x);
  ASSERT_FALSE(peer.positionsAsked.empty());
  EXPECT_EQ(peer.positionsAsked[0], 0u);
  EXPECT_EQ(x.rig.ReadFile("PART.BIN"), whole);
  EXPECT_THAT(x.screen(), HasSubstr("PART    .BIN already exists, replacing it\r\n"));
}

TEST(ZmodemReceive, EscCancelsWithEightCans) {
  XferRig x;
  ZmodemSenderPeer peer(x.rig.peer(), {{"a.bin", Pattern(100)}});
  // The key is queued before the run, so it is already waiting when the receive starts.
  x.rig.Keys("\x1b");
  Receive(x);
  EXPECT_THAT(peer.received, HasSubstr(Cans()));
  EXPECT_THAT(x.screen(), HasSubstr("Receive Aborted\r\n"));
  EXPECT_THAT(x.screen(), Not(HasSubstr("All Files")));
}

// A sender that stops in the middle of a subpacket, one that sends nothing
// but garbage, and a line that goes: each ends in bounded time, with the
// part that arrived kept and the reason shown.
TEST(ZmodemReceive, APeerThatStopsSendsGarbageOrGoesAwayEndsTheReceive) {
  struct Case {
    std::string_view what;
    std::string_view reason;
  };
  const Case cases[] = {{"stops mid-frame", "Timeout"}, {"garbage", "Timeout"}, {"carrier", "Carrier Lost"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XferRig x;
    ZmodemSenderPeer peer(x.rig.peer(), {{"cut.bin", Pattern(5000)}});
    fakes::ScriptedLine& line = x.rig.peer();
    peer.onRpos = [&](std::uint32_t position) {
      if (c.what == "garbage") {
        line.Send(std::string(300000, 'g'));
        return;
      }
      if (position != 0) return;
      // One good subpacket, then the start of another.
      const std::string framed = [&] {
        std::vector<std::uint8_t> out;
        zmodem::Encoder e;
        e.BinaryHeader(zmodem::Header::WithPosition(Frame::Data, 0), zmodem::Check::Crc32, out);
        e.Subpacket(std::span(reinterpret_cast<const std::uint8_t*>(Pattern(5000).data()), 1024), zmodem::kZcrcg,
                    zmodem::Check::Crc32, out);
        return std::string(out.begin(), out.end()) + "half a subpacket";
      }();
      line.Send(framed);
      if (c.what == "carrier") line.clock().After(platform::Seconds(1), [&] { line.SetCarrier(false); });
    };
    const std::uint64_t start = x.rig.clock().Now();
    Receive(x);
    EXPECT_LT(x.rig.clock().Now() - start, platform::Seconds(200).iterations);
    EXPECT_THAT(x.screen(), HasSubstr(std::string(c.reason)));
    EXPECT_THAT(x.screen(), HasSubstr("Receive Aborted\r\n"));
    EXPECT_THAT(x.screen(), Not(HasSubstr("File Received")));
    if (c.what != "garbage") {
      EXPECT_EQ(x.rig.ReadFile("CUT.BIN"), Pattern(5000).substr(0, 1024));
    }
  }
}

// A subpacket's worth of data framed as the sender streams it.
std::string Framed(std::uint32_t position, std::string_view data, std::uint8_t end = zmodem::kZcrcg,
                   bool withHeader = true) {
  std::vector<std::uint8_t> out;
  zmodem::Encoder e;
  if (withHeader) e.BinaryHeader(zmodem::Header::WithPosition(Frame::Data, position), zmodem::Check::Crc32, out);
  e.Subpacket(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), end, zmodem::Check::Crc32,
              out);
  return std::string(out.begin(), out.end());
}

// With a direct connection the carrier counts as on, yet a line whose own
// carrier falls (a connection closed, a caller hung up) ends every wait of
// the receive at once, before the first file as in the middle of one; and
// the virtual modem, whose command mode echoes what it gets, does not keep
// the receive busy talking to itself.
TEST(ZmodemReceive, ADirectLineWhoseCarrierFallsEndsTheReceiveAtOnce) {
  struct Case {
    std::string_view what;
    bool midFile;
    bool echoesAfter;
  };
  const Case cases[] = {
      {"before the first file", false, false},
      {"in the middle of a file", true, false},
      {"in the middle of a file, then echoing", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XferRig x;
    x.app().params.directConnect = 1;
    fakes::ScriptedLine& line = x.rig.peer();
    std::optional<std::uint64_t> droppedAt;
    std::size_t echoed = 0;
    const auto drop = [&] {
      line.SetCarrier(false);
      droppedAt = x.rig.clock().Now();
      if (c.echoesAfter) {
        line.OnByte([&](std::uint8_t b) {
          if (++echoed < 100000) line.Send(std::string(1, static_cast<char>(b)));
        });
      }
    };
    std::optional<ZmodemSenderPeer> peer;
    if (c.midFile) {
      peer.emplace(line, std::vector<ZmodemSenderPeer::File>{{"cut.bin", Pattern(5000)}});
      peer->onRpos = [&](std::uint32_t position) {
        if (position != 0) return;
        line.Send(Framed(0, Pattern(5000).substr(0, 1024)));
        x.rig.clock().After(platform::Seconds(1), drop);
      };
    } else {
      x.rig.clock().After(platform::Seconds(3), drop);  // a sender that never answered
    }
    Receive(x);
    ASSERT_TRUE(droppedAt);
    EXPECT_LT(x.rig.clock().Now() - *droppedAt, platform::Milliseconds(100).iterations);
    EXPECT_LT(echoed, 100u);
    EXPECT_THAT(x.screen(), HasSubstr("\r\nCarrier Lost\r\nReceive Aborted\r\n"));
    if (c.midFile) {
      EXPECT_EQ(x.rig.ReadFile("CUT.BIN"), Pattern(5000).substr(0, 1024));
    }
  }
}

// ESC while the sender streams: the sender is cancelled, and what it still
// sends (its pipes were full) is thrown away until the line is quiet, so
// that none of it reaches the online screen afterwards.
TEST(ZmodemReceive, AfterACancelTheSendersStreamIsSwallowedUntilTheLineIsQuiet) {
  XferRig x;
  fakes::ScriptedLine& line = x.rig.peer();
  const std::string data = Pattern(64 * 1024);
  std::uint64_t lastChunk = 0;
  ZmodemSenderPeer peer(line, {{"big.bin", data}});
  peer.onRpos = [&](std::uint32_t position) {
    if (position != 0) return;
    line.Send(Framed(0, data.substr(0, 1024)));
    x.rig.clock().After(platform::Milliseconds(10), [&] { x.rig.Keys("\x1b"); });
    // The rest keeps coming for a while, 1 KiB each 20 ms, cancel or not.
    for (std::uint32_t at = 1024; at < data.size(); at += 1024) {
      const platform::LoopCount after = platform::Milliseconds(20 * at / 1024);
      line.Send(Framed(at, data.substr(at, 1024), zmodem::kZcrcg, false), after);
      lastChunk = x.rig.clock().Now() + after.iterations;
    }
  };
  Receive(x);
  EXPECT_THAT(peer.received, HasSubstr(Cans()));
  EXPECT_THAT(x.screen(), EndsWith("Receive Aborted\r\n"));
  EXPECT_GE(x.rig.clock().Now(), lastChunk);
  EXPECT_FALSE(serial::SerialAvailable(x.app())) << "left for the online screen";
}

// The sender's "OO" after ZFIN comes after the rest of its ZFIN's line: it
// is taken too, and nothing is left on the line.
TEST(ZmodemReceive, TheSendersOverAndOutIsTakenAndNothingIsLeftOnTheLine) {
  XferRig x;
  ZmodemSenderPeer peer(x.rig.peer(), {{"a.txt", "abc"}});
  Receive(x);
  ASSERT_TRUE(peer.finished);
  EXPECT_THAT(x.screen(), EndsWith(kAllReceived));
  EXPECT_FALSE(serial::SerialAvailable(x.app()));
}

// A host that offers again and again would restart the download the user
// has just cancelled: an auto-started receive ended with ESC holds
// auto-start off (the online loop then shows the headers as text) until the
// user goes online again. A receive the user started, or one that ends
// otherwise, holds nothing.
TEST(ZmodemReceive, EscInAnAutoStartedReceiveHoldsAutoStartOff) {
  struct Case {
    std::string_view what;
    bool autoStarted;
    bool escape;
  };
  const Case cases[] = {
      {"auto-started, ESC", true, true},
      {"started by the user, ESC", false, true},
      {"auto-started, timed out", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XferRig x;
    std::optional<ZmodemSenderPeer> peer;
    if (c.escape) {
      peer.emplace(x.rig.peer(), std::vector<ZmodemSenderPeer::File>{{"a.bin", Pattern(100)}});
      x.rig.Keys("\x1b");
    }
    x.rig.Run([&] {
      std::optional<xfer::AutoStartedReceive> autoStarted;
      if (c.autoStarted) autoStarted.emplace(x.app());
      xfer::ZmodemReceive(x.app());
    });
    const bool held = c.autoStarted && c.escape;
    EXPECT_EQ(x.app().state.autoStartHeld, held);
    EXPECT_EQ(x.screen().find("ZMODEM auto-start off until you go online again\r\n") != std::string::npos, held);
  }
}

constexpr std::uint64_t kRoom = 1024;
constexpr std::uint8_t kAnswerRole = 1;

// The stream buffer holds 16 KiB: the disk fills at a write of the stream
// (a long file) or at the close (a short one).
TEST(ZmodemReceive, AFullDiskCancelsTheSenderEndsTheRunAndKeepsWhatFitted) {
  struct Case {
    const char* name;
    std::size_t length;
  } const cases[] = {{"a write", 70000}, {"the close", 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XferRig x;
    x.rig.dos().SetCapacity(0, kRoom);
    ZmodemSenderPeer peer(x.rig.peer(), {{"big.bin", Pattern(c.length)}, {"next.bin", Pattern(100)}});
    EXPECT_NO_THROW(x.rig.Run([&] { xfer::ZmodemReceive(x.app()); }));
    EXPECT_THAT(peer.received, HasSubstr(Cans()));
    EXPECT_THAT(x.screen(), HasSubstr("\r\nDisk Full\r\n"));
    EXPECT_THAT(x.screen(), EndsWith("\r\nReceive Aborted\r\n"));
    EXPECT_THAT(x.screen(), Not(HasSubstr("File Received")));
    EXPECT_THAT(x.screen(), Not(HasSubstr("NEXT")));
    const std::string kept = x.rig.ReadFile("BIG.BIN");
    EXPECT_LE(kept.size(), kRoom);
    EXPECT_EQ(kept, Pattern(c.length).substr(0, kept.size()));
  }
}

// In the answer role the receive ends as it does for the local user (the
// loop of modes then resumes the link), and the sender is cancelled.
TEST(ZmodemReceive, AFullDiskInTheAnswerRoleCancelsTheSenderBeforeTheLinkResumes) {
  XferRig x;
  x.app().params.role = kAnswerRole;
  x.rig.dos().SetCapacity(0, kRoom);
  ZmodemSenderPeer peer(x.rig.peer(), {{"big.bin", Pattern(70000)}});
  EXPECT_NO_THROW(x.rig.Run([&] { xfer::ZmodemReceive(x.app()); }));
  EXPECT_THAT(x.screen(), HasSubstr("\r\nDisk Full\r\n"));
  EXPECT_THAT(peer.received, HasSubstr(Cans()));
}

TEST(ZmodemSend, SendsEveryFileAndGoesBackWhereTheReceiverAsks) {
  XferRig x;
  x.rig.WriteFile("ONE.BIN", Pattern(20000));
  x.rig.WriteFile("TWO.TXT", "two\r\n");
  ZmodemReceiverPeer peer(x.rig.peer());
  bool damaged = false;
  // Returning true tells the peer to drop this subpacket and ignore those still on their way until
  // a ZDATA comes for the position asked. The flag makes it happen once, at the first subpacket
  // starting at 8192 or later, so the file must then complete without loss or repetition.
  peer.onData = [&](std::uint32_t position) {
    if (damaged || position < 8192) return false;
    damaged = true;  // as if this subpacket came in damaged
    peer.Rpos(position);
    return true;
  };
  Send(x, "one.bin+two.txt");
  ASSERT_EQ(peer.files.size(), 2u);
  EXPECT_EQ(peer.files[0].name, "ONE.BIN");
  EXPECT_EQ(peer.files[0].data, Pattern(20000));
  EXPECT_EQ(peer.files[1].data, "two\r\n");
  EXPECT_TRUE(damaged);
  EXPECT_TRUE(peer.finished);
  EXPECT_THAT(peer.received, HasSubstr("rz\r"));
  EXPECT_THAT(x.screen(), HasSubstr("File Sent\r\n\aAll Files Sent\r\n"));
}

TEST(ZmodemSend, AReceiverResumingGetsTheRestFromItsPlace) {
  XferRig x;
  x.rig.WriteFile("BIG.BIN", Pattern(10000));
  ZmodemReceiverPeer peer(x.rig.peer());
  // 7777 is not a multiple of 1024, so the program has to start reading away from a block
  // boundary. The peer fills the first 7777 bytes with '?', which is why just the rest is
  // compared.
  peer.startAt = [](const std::string&) { return 7777u; };
  Send(x, "big.bin");
  ASSERT_EQ(peer.files.size(), 1u);
  EXPECT_EQ(peer.files[0].data.substr(7777), Pattern(10000).substr(7777));
  EXPECT_THAT(x.screen(), HasSubstr(kAllSent));
}

TEST(ZmodemSend, OffersTheHostNameOfAnAliasedFileAndTheDosNameOfAnEightThreeOne) {
  XferRig x;
  x.rig.WriteFile("Read Me first.txt", "long");
  x.rig.WriteFile("long-name-upload.bin", "upload");
  x.rig.WriteFile("notes.txt", "short");
  ZmodemReceiverPeer peer(x.rig.peer());
  Send(x, "\"read me first.txt\"+NOTES.TXT");
  ASSERT_EQ(peer.files.size(), 2u);
  EXPECT_EQ(peer.files[0].name, "Read Me first.txt");
  EXPECT_EQ(peer.files[0].data, "long");
  EXPECT_EQ(peer.files[1].name, "NOTES.TXT") << "an 8.3 file goes as it always went";

  XferRig y;
  y.rig.WriteFile("long-name-upload.bin", "upload");
  ZmodemReceiverPeer other(y.rig.peer());
  Send(y, "long-name-upload.bin");
  ASSERT_EQ(other.files.size(), 1u) << y.screen();
  EXPECT_EQ(other.files[0].name, "long-name-upload.bin");
}

TEST(ZmodemSend, AReceiverThatRepeatsZrposForEverIsGivenUp) {
  XferRig x;
  x.rig.WriteFile("LOOP.BIN", Pattern(50000));
  ZmodemReceiverPeer peer(x.rig.peer());
  // Each subpacket is refused with a request for position 0. The new ZDATA at 0 matches the peer's
  // place, so the hook fires again and the transfer would go round without end unless the sender
  // counts its failures.
  peer.onData = [&](std::uint32_t) {
    peer.Rpos(0);
    return true;
  };
  Send(x, "loop.bin");
  EXPECT_THAT(x.screen(), HasSubstr("Too Many Errors\r\nSend Aborted\r\n"));
  EXPECT_THAT(x.screen(), Not(HasSubstr("All Files Sent")));
  EXPECT_THAT(peer.received, HasSubstr(Cans()));
}

// No peer is made, so nothing answers on the line and the wait for a receiver has to run out by
// itself.
TEST(ZmodemSend, NoReceiverTimesOut) {
  XferRig x;
  x.rig.WriteFile("A.BIN", "a");
  Send(x, "a.bin");
  EXPECT_THAT(x.screen(), HasSubstr("Timeout\r\n\r\nSend Aborted\r\n"));
  EXPECT_THAT(x.screen(), Not(HasSubstr("All Files Sent")));
}

TEST(ZmodemAutoStart, SeesOnlyWholeGoodHeadersOfTheTwoStarts) {
  struct Case {
    std::string_view bytes;
    zmodem::AutoStart expected;
  };
  const Case cases[] = {
      {"**\x18" "B00000000000000\r\x8a\x11", zmodem::AutoStart::Receive},
      {"rz\r**\x18" "B0100000023be50\r\x8a\x11", zmodem::AutoStart::Send},
      {"**\x18" "B00000000000001\r\n", zmodem::AutoStart::None},  // a bad check
      {"**\x18" "B0900000000a87c\r\n", zmodem::AutoStart::None},  // ZRPOS: not a start
      {"** B00000000000000", zmodem::AutoStart::None},
  };
  for (const Case& c : cases) {
    zmodem::AutoStartDetector detector;
    zmodem::AutoStart got = zmodem::AutoStart::None;
    for (const char ch : c.bytes) {
      const zmodem::AutoStart seen = detector.Feed(static_cast<std::uint8_t>(ch));
      if (seen != zmodem::AutoStart::None) got = seen;
    }
    EXPECT_EQ(got, c.expected) << c.bytes;
  }
}

}  // namespace
