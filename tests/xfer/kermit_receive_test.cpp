// A Kermit receive from a sender scripted packet by packet: what a full disk
// does to the transfer, the file and the line.
#include <string>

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
// type 1 checks, '#' the only prefix.
class ScriptedSender {
 public:
  ScriptedSender(fakes::ScriptedLine& line, std::size_t packets, std::string name = "BIG.BIN")
      : line_(line), packets_(packets), name_(std::move(name)) {
    for (std::size_t i = 0; i < packets * kDataPerPacket; ++i) data.push_back(static_cast<char>('a' + i % 26));
    line_.OnByte([this](std::uint8_t b) { Heard(b); });
    Next();
  }
  std::string data;
  std::string error;
  bool ended = false;

 private:
  void Out(std::uint8_t type, std::string_view data) {
    framed_.clear();
    k::BuildPacket(framed_, seq_, type, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                   k::Framing{});
    line_.SendBytes(framed_);
  }
  void Next() {
    if (step_++ == 0) {
      Out(k::kSendInit, "~* @-#Y1");
    } else if (step_ == 2) {
      Out(k::kFileHeader, name_);
    } else if (sent_ < packets_) {
      Out(k::kData, std::string_view(data).substr(sent_++ * kDataPerPacket, kDataPerPacket));
    } else if (!eof_) {
      eof_ = true;
      Out(k::kEndOfFile, "");
    } else {
      Out(k::kBreak, "");
    }
  }
  void Heard(std::uint8_t b) {
    if (ended || reader_.Feed(b) != k::PacketReader::Event::Packet) return;
    const k::Packet& p = reader_.packet();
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
  std::size_t sent_ = 0;
  bool eof_ = false;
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

}  // namespace
