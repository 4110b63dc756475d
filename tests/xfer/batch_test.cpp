#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/xfer/xfer_rig.h"
#include "tests/xfer/xmodem_peer.h"
#include "files/file_layer.h"
#include "serial/serial.h"
#include "xfer/batch.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using xfer_test::kAck;
using xfer_test::kNak;
using xfer_test::Pattern;
using xfer_test::ReceiverPeer;
using xfer_test::SenderPeer;
using xfer_test::XferRig;

TEST(SendFileName, SendsTheElevenNameCharactersAndTheirSum) {
  XferRig x;
  files::FileRecord& file = x.app().workFile;
  ASSERT_TRUE(files::FileParseName("FOO.TXT", 0, file).ok);
  ReceiverPeer peer(x.rig.peer(), kNak, /*batch=*/true);
  bool ok = false;
  xfer::internal::XmodemSession s(x.app(), xfer::XmodemVariant::Xmodem);
  x.rig.Run([&] { ok = xfer::SendFileName(s) == xfer::Outcome::Done; });
  EXPECT_TRUE(ok);
  ASSERT_EQ(peer.names.size(), 1U);
  EXPECT_EQ(peer.names[0], "FOO     TXT");
  const int sum = (3 * 0) + 'F' + 'O' + 'O' + 5 * ' ' + 'T' + 'X' + 'T' + 0x1A;
  EXPECT_EQ(peer.nameSums[0], sum & 0xFF);
  EXPECT_EQ(x.rig.peer().sent(), std::string("\x06") + "FOO     TXT" + "\x1a\x06");
}

TEST(SendFileName, RefusedSumIsAnsweredWithU) {
  XferRig x;
  ASSERT_TRUE(files::FileParseName("A.B", 0, x.app().workFile).ok);
  x.rig.peer().Send("\x15");
  x.rig.peer().OnByte([&](std::uint8_t b) {
    if (b == 0x1A) x.rig.peer().Send(std::string(1, '\0'));
    else if (b != 0x06 || x.rig.peer().sent().size() > 1) x.rig.peer().Send("\x06");
  });
  bool ok = true;
  xfer::internal::XmodemSession s(x.app(), xfer::XmodemVariant::Xmodem);
  x.rig.Run([&] { ok = xfer::SendFileName(s) == xfer::Outcome::Done; });
  EXPECT_FALSE(ok);
  EXPECT_EQ(x.rig.peer().sent().back(), 'u');
}

TEST(XmodemSendBatch, SendsEachFileWithItsNameAndTheEndMark) {
  XferRig x;
  x.rig.WriteFile("ONE.TXT", Pattern(200, 1));
  x.rig.WriteFile("TWO.DAT", Pattern(128, 2));
  ReceiverPeer peer(x.rig.peer(), 'C', /*batch=*/true);
  x.Name("ONE.TXT+TWO.DAT");
  x.Send(/*batch=*/true);
  EXPECT_EQ(peer.names, (std::vector<std::string>{"ONE     TXT", "TWO     DAT"}));
  ASSERT_EQ(peer.files.size(), 2U);
  EXPECT_EQ(peer.files[0], xfer_test::Padded(Pattern(200, 1)));
  EXPECT_EQ(peer.files[1], Pattern(128, 2));
  EXPECT_TRUE(peer.endMark);
  EXPECT_THAT(x.screen(), HasSubstr("Now Sending A:ONE     .TXT - using CRC\r\n..\r\nFile Sent\r\n"
                                    "Now Sending A:TWO     .DAT - using CRC\r\n.\r\nFile Sent\r\n\aAll Files Sent\r\n"));
}

// ESC on the sender during the first file of two: one CAN, one abort text,
// and no end-of-batch exchange after it (which waited 100 s and then put its
// ACK and EOTs on the receiver's screen).
TEST(XmodemSendBatch, EscDuringTheDataEndsTheWholeBatchAtOnce) {
  XferRig x;
  x.rig.WriteFile("ONE.BIN", Pattern(512, 1));
  x.rig.WriteFile("TWO.BIN", Pattern(128, 2));
  ReceiverPeer peer(x.rig.peer(), 'C', /*batch=*/true);
  peer.answer = [&](int index, const ReceiverPeer::Block&) {
    if (index == 2) x.rig.Keys("\x1b");
    return std::string(1, kAck);
  };
  x.Name("ONE.BIN+TWO.BIN");
  const std::uint64_t start = x.rig.clock().Now();
  x.Send(/*batch=*/true);
  EXPECT_LT(x.rig.clock().Now() - start, platform::Seconds(2).iterations);
  EXPECT_EQ(peer.blocks.size(), 2U);
  EXPECT_FALSE(peer.endMark);
  const std::string& sent = x.rig.peer().sent();
  EXPECT_EQ(sent.back(), '\x18');
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\x18'), 1);
  EXPECT_THAT(x.screen(), testing::EndsWith(".\r\nSend Aborted\r\n"));
  EXPECT_THAT(x.screen(), Not(HasSubstr("All Files Sent")));
  EXPECT_FALSE(serial::SerialAvailable(x.app()));
}

// The sender's CAN in the middle of a file ends the batch on the receiving
// side too: the part is kept, one abort text, and the rest of the cancel is
// dropped rather than shown online.
TEST(XmodemReceiveBatch, SenderCancelEndsTheBatchAndItsTrailIsDropped) {
  XferRig x;
  SenderPeer peer(x.rig.peer(), {{"ONE     BIN", Pattern(384, 1)}, {"TWO     BIN", Pattern(128, 2)}}, true);
  peer.mangle = [](int, std::uint8_t number, const std::string&) -> std::optional<std::string> {
    if (number == 2) return std::string("\x18\x18\x18\x08\x08\x08");
    return std::nullopt;
  };
  x.Receive(/*batch=*/true);
  EXPECT_EQ(x.rig.ReadFile("ONE.BIN"), Pattern(128, 1));
  EXPECT_FALSE(std::filesystem::exists(x.rig.DriveDir() / "TWO.BIN"));
  EXPECT_THAT(x.screen(), testing::EndsWith(".\r\nSend Aborted\r\n"));
  EXPECT_THAT(x.screen(), Not(HasSubstr("All Files Received")));
  EXPECT_FALSE(serial::SerialAvailable(x.app()));
}

// A sender of another protocol answers the start with a block 0 where the
// name exchange wants an ACK: nothing arrives, and that is not reported as
// "All Files Received".
TEST(XmodemReceiveBatch, SenderOfAnotherProtocolEndsInAnAbortNotASuccess) {
  XferRig x;
  x.app().params.crcOption = 1;
  std::string header("FOO.TXT\0" "128 0\0", 14);
  header.resize(128, '\0');
  x.rig.peer().OnByte([&](std::uint8_t b) {
    if (b == 'C') x.rig.peer().Send(xfer_test::Frame(0, header, true));
  });
  x.Receive(/*batch=*/true);
  EXPECT_THAT(x.screen(), testing::EndsWith("Receive Aborted\r\n"));
  EXPECT_THAT(x.screen(), Not(HasSubstr("All Files Received")));
  EXPECT_NE(x.rig.peer().sent().find('\x18'), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(x.rig.DriveDir()));
}

// A name the drive refuses (eleven blanks from a hostile sender, or one a
// host entry DOS cannot see already holds) ends the run with
// "{Filename Error}"; the program goes on.
TEST(XmodemReceiveBatch, ARefusedNameIsAFilenameErrorNotAFullDisk) {
  for (const std::string& name : {std::string(11, ' '), std::string("TAKEN   BIN")}) {
    SCOPED_TRACE("'" + name + "'");
    XferRig x;
    std::filesystem::create_directory(x.rig.DriveDir() / "TAKEN.BIN");
    SenderPeer peer(x.rig.peer(), {{name, Pattern(128)}}, true);
    EXPECT_NO_THROW(x.Receive(/*batch=*/true));
    EXPECT_THAT(x.screen(), HasSubstr("Filename Error\r\n"));
    EXPECT_THAT(x.screen(), testing::EndsWith("Receive Aborted\r\n"));
    EXPECT_THAT(x.screen(), Not(HasSubstr("Disk Full")));
    EXPECT_NE(x.rig.peer().sent().find('\x18'), std::string::npos) << "the sender is told";
  }
}

// A full disk in the middle of a received file ends the run, not the
// program: what arrived is kept, the sender gets its CAN.
TEST(XmodemReceive, AFullDiskEndsTheRunAndKeepsWhatArrived) {
  XferRig x;
  x.rig.dos().SetCapacity(0, 1024);
  SenderPeer peer(x.rig.peer(), {{"", Pattern(4096)}});
  x.Name("BIG.BIN");
  EXPECT_NO_THROW(x.Receive());
  EXPECT_THAT(x.screen(), HasSubstr("Disk Full\r\n"));
  EXPECT_THAT(x.screen(), testing::EndsWith("Receive Aborted\r\n"));
  EXPECT_EQ(x.rig.ReadFile("BIG.BIN"), Pattern(4096).substr(0, 1024));
  EXPECT_NE(x.rig.peer().sent().find('\x18'), std::string::npos);
}

TEST(XmodemReceiveBatch, CreatesEachFileUnderItsNameUntilTheEndMark) {
  XferRig x;
  x.app().params.crcOption = 1;
  SenderPeer peer(x.rig.peer(), {{"REPORT  TXT", Pattern(256, 1)}, {"lower   dat", Pattern(128, 2)}}, true);
  x.Receive(/*batch=*/true);
  EXPECT_TRUE(peer.ended);
  EXPECT_EQ(x.rig.ReadFile("REPORT.TXT"), Pattern(256, 1));
  // A name sent in lower case is created in lower case.
  EXPECT_TRUE(std::filesystem::exists(x.rig.DriveDir() / "lower.dat"));
  EXPECT_EQ(x.rig.ReadFile("lower.dat"), Pattern(128, 2));
  EXPECT_THAT(x.screen(), HasSubstr("Now Receiving A:REPORT  .TXT - using CRC\r\n..\r\nFile Received\r\n"
                                    "Now Receiving A:lower   .dat - using CRC\r\n.\r\nFile Received\r\n"
                                    "\aAll Files Received\r\n"));
}

TEST(XmodemReceiveBatch, EotInPlaceOfTheFirstNameEndsTheBatchWithoutAFile) {
  XferRig x;
  x.rig.peer().OnByte([&](std::uint8_t b) {
    if (b == kNak) x.rig.peer().Send("\x06\x04\x04");
  });
  x.Receive(/*batch=*/true);
  EXPECT_EQ(x.screen(), "\aAll Files Received\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(x.rig.DriveDir()));
}

TEST(XmodemReceiveBatch, ReceivedNamesAreCleanedAndStayOnTheCurrentDrive) {
  XferRig x;
  SenderPeer peer(x.rig.peer(), {{"A:/.\\*? X\x01Y", Pattern(128)}}, true);
  x.Receive(/*batch=*/true);
  // ':' '/' '.' '\' '*' '?' and control characters become '!'.
  EXPECT_EQ(x.rig.ReadFile("A!!!!!!.X!Y"), Pattern(128));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(x.rig.DriveDir()), {}), 1);
}

TEST(WaitSenderAck, DropsItsOwnEchoAndGivesUpAfterTheTries) {
  XferRig x;
  x.rig.peer().SetEcho(true);
  xfer::internal::XmodemSession s(x.app(), xfer::XmodemVariant::Xmodem);
  s.startChar = 'C';
  bool ok = true;
  x.rig.Run([&] { ok = xfer::WaitSenderAck(s, 3) == xfer::Outcome::Done; });
  EXPECT_FALSE(ok);
  EXPECT_EQ(x.rig.peer().sent(), "CCC");
  EXPECT_GE(x.rig.clock().Now(), platform::Seconds(3).iterations);
}

}  // namespace
