// XMODEM and YMODEM receive onto a drive that fills (ZMODEM and Kermit have
// theirs beside their other tests): the run ends (not
// the program), what fitted is kept, the peer is told to stop, and the
// screen says why, in the answer role too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/modes.h"
#include "tests/xfer/xfer_rig.h"
#include "tests/xfer/xmodem_peer.h"
#include "xfer/xmodem.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using xfer_test::Pattern;
using xfer_test::SenderPeer;
using xfer_test::XferRig;

constexpr std::uint64_t kRoom = 1024;
constexpr std::uint8_t kAnswerRole = 1;

// XMODEM's 128-byte blocks and YMODEM's 1K blocks with their progress line.
TEST(ReceiveOntoAFullDrive, XmodemAndYmodemSendCanAndSayDiskFull) {
  struct Case {
    const char* name;
    bool ymodem;
    std::size_t blockSize;
  } const cases[] = {{"XMODEM", false, 128}, {"YMODEM", true, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XferRig x;
    x.rig.dos().SetCapacity(0, kRoom);
    x.variant = c.ymodem ? xfer::XmodemVariant::Ymodem : xfer::XmodemVariant::Xmodem;
    SenderPeer peer(x.rig.peer(), {{"", Pattern(8192)}});
    peer.blockSize = c.blockSize;
    x.Name("BIG.BIN");
    EXPECT_NO_THROW(x.Receive());
    EXPECT_THAT(x.screen(), HasSubstr("\r\nDisk Full\r\n"));
    EXPECT_THAT(x.screen(), EndsWith("\r\nReceive Aborted\r\n"));
    EXPECT_THAT(x.screen(), Not(HasSubstr("File Received")));
    EXPECT_NE(peer.received.find('\x18'), std::string::npos) << "the sender gets its CAN";
    const std::string kept = x.rig.ReadFile("BIG.BIN");
    EXPECT_LE(kept.size(), kRoom);
    EXPECT_EQ(kept, Pattern(8192).substr(0, kept.size()));
  }
}

// In the answer role the receive ends as it does for the local user (the
// loop of modes then resumes the link); the sender hears that it is over.
TEST(ReceiveOntoAFullDrive, InTheAnswerRoleTheSenderGetsItsCanBeforeTheLinkResumes) {
  XferRig x;
  x.app().params.role = kAnswerRole;
  x.rig.dos().SetCapacity(0, kRoom);
  SenderPeer peer(x.rig.peer(), {{"", Pattern(4096)}});
  x.Name("BIG.BIN");
  EXPECT_NO_THROW(x.Receive());
  EXPECT_THAT(x.screen(), HasSubstr("Disk Full"));
  EXPECT_NE(peer.received.find('\x18'), std::string::npos);
}

}  // namespace
