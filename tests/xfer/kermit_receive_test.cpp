// A Kermit receive from a sender scripted packet by packet: what a full disk
// does to the transfer, the file and the line; a file that ends short or is
// discarded by its sender; packets whose numbers lie outside the window.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/modes.h"
#include "tests/xfer/xfer_rig.h"
#include "xfer/kermit.h"
#include "xfer/kermit_packet.h"

namespace {

namespace k = xfer::kermit;
using testing::HasSubstr;
using testing::Not;
using xfer_test::XferRig;

constexpr std::size_t kDataPerPacket = 80;

// Sends one file of `packets` Data packets, each on the receiver's ACK, and
// keeps the Error packet's text if one comes. Plain settings: short packets,
// type 1 checks, '#' the only prefix; with attributes in the script,
// windows of 31 and attributes as well, and an Attributes packet after the
// File-header.
struct Script {
  std::optional<std::string> attributes;        // the Attributes packet's data
  std::string endOfFile;                        // the End-of-file packet's data ("D": discard)
  std::optional<std::uint8_t> strayBeforeData;  // a Data packet numbered so, sent before the first real one
};
class ScriptedSender {
 public:
  ScriptedSender(fakes::ScriptedLine& line, std::size_t packets, std::string name = "BIG.BIN", Script script = {})
      : line_(line), packets_(packets), name_(std::move(name)), script_(std::move(script)) {
    for (std::size_t i = 0; i < packets * kDataPerPacket; ++i) data.push_back(static_cast<char>('a' + i % 26));
    line_.OnByte([this](std::uint8_t b) { Heard(b); });
    Next();
  }
  std::string data;
  std::string error;
  bool ended = false;
  std::vector<std::uint8_t> acked;  // the numbers of every ACK heard

 private:
  void Out(std::uint8_t type, std::string_view data) {
    framed_.clear();
    k::BuildPacket(framed_, seq_, type, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                   k::Framing{});
    line_.SendBytes(framed_);
  }
  void Next() {
    if (step_++ == 0) {
      // REPT none, CAPAS windows and attributes, WINDO 31.
      Out(k::kSendInit, script_.attributes ? "~* @-#Y1 ,?" : "~* @-#Y1");
    } else if (step_ == 2) {
      Out(k::kFileHeader, name_);
    } else if (script_.attributes && !attributesSent_) {
      attributesSent_ = true;
      Out(k::kAttributes, *script_.attributes);
    } else if (sent_ < packets_) {
      if (script_.strayBeforeData && sent_ == 0) {
        std::vector<std::uint8_t> stray;
        k::BuildPacket(stray, *script_.strayBeforeData, k::kData, std::span(reinterpret_cast<const std::uint8_t*>("zzz"), 3),
                       k::Framing{});
        line_.SendBytes(stray);
      }
      Out(k::kData, std::string_view(data).substr(sent_++ * kDataPerPacket, kDataPerPacket));
    } else if (!eof_) {
      eof_ = true;
      Out(k::kEndOfFile, script_.endOfFile);
    } else {
      Out(k::kBreak, "");
    }
  }
  void Heard(std::uint8_t b) {
    if (ended || reader_.Feed(b) != k::PacketReader::Event::Packet) return;
    const k::Packet& p = reader_.packet();
    if (p.type == k::kAck) acked.push_back(p.seq);
    if (p.type == k::kError) {
      error.assign(p.data.begin(), p.data.end());
      ended = true;
    } else if (p.type == k::kNak) {
      line_.SendBytes(framed_);
    } else if (p.type == k::kAck && p.seq == seq_) {
      if (framed_[3] == k::kBreak) {
        ended = true;
        return;
      }
      seq_ = k::NextSeq(seq_);
      Next();
    }
  }
  fakes::ScriptedLine& line_;
  std::size_t packets_;
  std::string name_;
  Script script_;
  std::size_t sent_ = 0;
  bool eof_ = false;
  bool attributesSent_ = false;
  std::uint8_t seq_ = 0;
  unsigned step_ = 0;
  std::vector<std::uint8_t> framed_;
  k::PacketReader reader_;
};

TEST(KermitReceive, AFullDiskEndsTheTransferWithTheSenderToldAndThePartKept) {
  struct Case {
    const char* name;
    std::size_t packets;  // the receive buffer holds 32,640 bytes
  } const cases[] = {
      {"a write", 500},        // the disk fills while data comes
      {"the close", 100},      // the last records do not fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XferRig x;
    x.rig.dos().SetCapacity(0, 4096);
    ScriptedSender peer(x.rig.peer(), c.packets);
    x.rig.Run([&] { xfer::KermitReceive(x.app(), xfer::KermitMode::Image); });
    EXPECT_EQ(peer.error, "Disk full");
    EXPECT_THAT(x.screen(), HasSubstr("Receive Aborted Disk full\r\n"));
    EXPECT_THAT(x.screen(), Not(HasSubstr("File Received")));
    EXPECT_THAT(x.screen(), Not(HasSubstr("All Files Received")));
    const std::string kept = x.rig.ReadFile("BIG.BIN");
    EXPECT_GT(kept.size(), 0U);
    EXPECT_LE(kept.size(), 4096U);
    EXPECT_EQ(kept, peer.data.substr(0, kept.size()));
  }
}

// In the answer role the receive ends as it does for the local user (the
// loop of modes then resumes the link), and the sender gets its Error packet.
TEST(KermitReceive, AFullDiskInTheAnswerRoleTellsTheSenderBeforeTheLinkResumes) {
  XferRig x;
  x.app().params.role = 1;
  x.rig.dos().SetCapacity(0, 4096);
  ScriptedSender peer(x.rig.peer(), 500);
  EXPECT_NO_THROW(x.rig.Run([&] { xfer::KermitReceive(x.app(), xfer::KermitMode::Image); }));
  EXPECT_THAT(x.screen(), HasSubstr("Disk full"));
  EXPECT_EQ(peer.error, "Disk full");
}

// The sender is told no at the first data, and the module stays.
TEST(KermitReceive, ANameZarnLoadsIsRefused) {
  XferRig x;
  x.rig.WriteFile("ANSI.TIO", "module");
  ScriptedSender peer(x.rig.peer(), 3, "ansi.tio");
  x.rig.Run([&] { xfer::KermitReceive(x.app(), xfer::KermitMode::Image); });
  EXPECT_TRUE(peer.ended);
  EXPECT_EQ(x.rig.ReadFile("ANSI.TIO"), "module");
  EXPECT_THAT(x.screen(), HasSubstr("Protected File - skipped ANSI.TIO\r\n"));
}

// A replacement that did not get whole is dropped: the old file stays.
TEST(KermitReceive, AFullDiskDuringAReplacementLeavesTheOldFile) {
  XferRig x;
  x.rig.WriteFile("BIG.BIN", "the old one");
  x.rig.dos().SetCapacity(0, 4096);
  ScriptedSender peer(x.rig.peer(), 500);
  x.rig.Run([&] { xfer::KermitReceive(x.app(), xfer::KermitMode::Image); });
  EXPECT_EQ(peer.error, "Disk full");
  EXPECT_EQ(x.rig.ReadFile("BIG.BIN"), "the old one");
}

// How a file ends: whole only when it came to its exact length and was not
// discarded; either other way what came is kept, and the batch is not all
// received.
TEST(KermitReceive, AFileShortOfItsLengthOrDiscardedIsKeptButNotReceived) {
  struct Case {
    const char* name;
    std::string attributes;  // '1': exact length, '!': kilobytes
    std::string endOfFile;
    std::string_view shown;
    bool whole;
  } const cases[] = {
      {"whole", "1#240", "", "File Received\r\n", true},
      {"short of its exact length", "1&100000", "", "File Incomplete\r\n", false},
      {"short of a length in kilobytes only", "!#98", "", "File Received\r\n", true},
      {"discarded", "1#240", "D", "File Incomplete - cancelled by the sender\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XferRig x;
    ScriptedSender peer(x.rig.peer(), 3, "PART.BIN", {.attributes = c.attributes, .endOfFile = c.endOfFile});
    x.rig.Run([&] { xfer::KermitReceive(x.app(), xfer::KermitMode::Image); });
    EXPECT_TRUE(peer.ended);
    EXPECT_THAT(x.screen(), HasSubstr(c.shown));
    EXPECT_EQ(x.screen().find("File Received") != std::string::npos, c.whole);
    EXPECT_EQ(x.screen().find("All Files Received") != std::string::npos, c.whole);
    EXPECT_THAT(x.screen(), Not(HasSubstr("Aborted")));
    EXPECT_EQ(x.rig.ReadFile("PART.BIN"), peer.data);
  }
}

// After the sliding-window rules: a packet in the previous window (one
// already taken) had its ACK lost and is ACKed again; one outside both the
// window and the packets taken is ignored, and never stored.
TEST(KermitReceive, AcksOnlyPacketsOfTheWindowOrAlreadyTaken) {
  struct Case {
    std::uint8_t stray;  // S 0, F 1, A 2 are taken; 3 is expected, in a window of 31
    bool acked;
  } const cases[] = {
      {2, true}, {0, true}, {40, false}, {36, false}, {63, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stray));
    XferRig x;
    ScriptedSender peer(x.rig.peer(), 3, "WIN.BIN", {.attributes = "1#240", .strayBeforeData = c.stray});
    x.rig.Run([&] { xfer::KermitReceive(x.app(), xfer::KermitMode::Image); });
    EXPECT_TRUE(peer.ended);
    const auto acks = std::count(peer.acked.begin(), peer.acked.end(), c.stray);
    EXPECT_EQ(acks, c.acked ? 2 : 0);  // its own ACK, if it was sent, and the repeat's
    EXPECT_EQ(x.rig.ReadFile("WIN.BIN"), peer.data);
    EXPECT_THAT(x.screen(), HasSubstr("All Files Received"));
  }
}

}  // namespace
