#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/xfer/xfer_rig.h"
#include "tests/xfer/xmodem_peer.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using xfer_test::Frame;
using xfer_test::kAck;
using xfer_test::kCan;
using xfer_test::kEot;
using xfer_test::kNak;
using xfer_test::Pattern;
using xfer_test::ReceiverPeer;
using xfer_test::XferRig;

TEST(XmodemSend, ThreeBlockFileGoesOutAsGoldenCrcFrames) {
  XferRig x;
  const std::string data = Pattern(300);
  x.rig.WriteFile("REPORT.BIN", data);
  ReceiverPeer peer(x.rig.peer(), 'C');
  x.Name("report.bin");
  x.Send();
  // 300 bytes: three blocks, the last with 84 zero bytes after the data.
  std::string padded = data + std::string(84, '\0');
  const std::string expected = Frame(1, padded.substr(0, 128), true) + Frame(2, padded.substr(128, 128), true) +
                               Frame(3, padded.substr(256, 128), true) + kEot;
  EXPECT_EQ(x.rig.peer().sent(), expected);
  EXPECT_EQ(peer.Data(), padded);
  EXPECT_EQ(x.screen(),
            "Now Sending A:REPORT  .BIN - using CRC\r\n...\r\nFile Sent\r\n\aAll Files Sent\r\n");
}

TEST(XmodemSend, ChecksumModeForANakStartEvenAfterACrcFile) {
  XferRig x;
  x.rig.WriteFile("A.DAT", Pattern(128, 1));
  x.rig.WriteFile("B.DAT", Pattern(128, 2));
  ReceiverPeer peer(x.rig.peer(), 'C');
  peer.startFor = [](int file) { return file == 0 ? 'C' : kNak; };
  // The second receiver asks for checksum blocks after the first file.
  peer.eotAnswer = [&](int) {
    x.rig.peer().Send(std::string(1, kNak), platform::Milliseconds(10));
    return std::string(1, kAck);
  };
  x.Name("A.DAT+B.DAT");
  x.Send();
  ASSERT_EQ(peer.files.size(), 2U);
  EXPECT_EQ(peer.files[1], Pattern(128, 2));
  const std::string& sent = x.rig.peer().sent();
  EXPECT_NE(sent.find(Frame(1, Pattern(128, 1), true)), std::string::npos);
  EXPECT_NE(sent.find(Frame(1, Pattern(128, 2), false)), std::string::npos);
  EXPECT_THAT(x.screen(), HasSubstr("Now Sending A:A       .DAT - using CRC\r\n"));
  EXPECT_THAT(x.screen(), HasSubstr("Now Sending A:B       .DAT\r\n"));
}

TEST(XmodemSend, RetriesANakedBlockAndShowsTheFailedTriesSoFar) {
  XferRig x;
  x.app().params.displayMethod = 1;
  x.rig.WriteFile("F.BIN", Pattern(128));
  ReceiverPeer peer(x.rig.peer(), kNak);
  peer.answer = [](int index, const ReceiverPeer::Block&) { return std::string(1, index <= 2 ? kNak : kAck); };
  x.Name("F.BIN");
  x.Send();
  EXPECT_EQ(peer.blocks.size(), 3U);
  EXPECT_EQ(peer.Data(), Pattern(128));
  EXPECT_THAT(x.screen(), HasSubstr("Retransmission Request #  0\rRetransmission Request #  1\r"
                                    "Record     1 Sent Ok       \r\r\nFile Sent\r\n"));
}

TEST(XmodemSend, TenFailedTriesCancelTheSend) {
  XferRig x;
  x.rig.WriteFile("F.BIN", Pattern(256));
  ReceiverPeer peer(x.rig.peer(), kNak);
  peer.answer = [](int, const ReceiverPeer::Block&) { return std::string(1, kNak); };
  x.Name("F.BIN");
  x.Send();
  EXPECT_EQ(peer.blocks.size(), 10U);
  EXPECT_EQ(x.rig.peer().sent().back(), kCan);
  EXPECT_THAT(x.screen(), EndsWith("RRRRRRRRRR\r\nSend Aborted\r\n"));
  EXPECT_THAT(x.screen(), Not(HasSubstr("File Sent")));
}

TEST(XmodemSend, SilentReceiverTimesOutTenTimesTenSeconds) {
  XferRig x;
  x.rig.WriteFile("F.BIN", Pattern(128));
  ReceiverPeer peer(x.rig.peer(), kNak);
  peer.answer = [](int, const ReceiverPeer::Block&) { return std::string(); };
  x.Name("F.BIN");
  const std::uint64_t start = x.rig.clock().Now();
  x.Send();
  EXPECT_EQ(peer.blocks.size(), 10U);
  EXPECT_GE(x.rig.clock().Now() - start, platform::Seconds(100).iterations);
  EXPECT_THAT(x.screen(), HasSubstr("TTTTTTTTTT\r\nSend Aborted\r\n"));
  EXPECT_EQ(x.rig.peer().sent().back(), kCan);
}

// The receiver's cancel ends the whole run at once: in batch mode no end
// mark follows, and the rest of a cancel (other programs send several CANs
// and backspaces) is dropped, not left for the online screen.
TEST(XmodemSend, ReceiverCancelEndsTheRunAtOnceWithoutACan) {
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "single");
    XferRig x;
    x.rig.WriteFile("F.BIN", Pattern(256));
    x.rig.WriteFile("G.BIN", Pattern(128));
    ReceiverPeer peer(x.rig.peer(), kNak, batch);
    peer.answer = [](int, const ReceiverPeer::Block&) { return std::string("\x18\x18\x18\x08\x08\x08"); };
    x.Name("F.BIN+G.BIN");
    const std::uint64_t start = x.rig.clock().Now();
    x.Send(batch);
    EXPECT_EQ(peer.blocks.size(), 1U);
    EXPECT_FALSE(peer.endMark);
    EXPECT_EQ(std::count(x.rig.peer().sent().begin(), x.rig.peer().sent().end(), kCan), 0);
    EXPECT_THAT(x.screen(), EndsWith(".BIN\r\n\r\nSend Aborted\r\n"));
    EXPECT_FALSE(serial::SerialAvailable(x.app()));
    EXPECT_LT(x.rig.clock().Now() - start, platform::Seconds(5).iterations);
  }
}

// A doubled ACK is not taken as the answer to the next block: the send
// stays in step, and a block the receiver asks for again still comes.
TEST(XmodemSend, ADoubledAckDoesNotPutTheSendAhead) {
  XferRig x;
  const std::string data = Pattern(384);
  x.rig.WriteFile("F.BIN", data);
  ReceiverPeer peer(x.rig.peer(), 'C');
  peer.answer = [](int index, const ReceiverPeer::Block& b) {
    if (index == 1) return std::string("\x06\x06");
    if (index == 2) return std::string(1, kNak);
    return std::string(1, b.good ? kAck : kNak);
  };
  x.Name("F.BIN");
  x.Send();
  EXPECT_EQ(peer.Data(), data);
  EXPECT_THAT(x.screen(), HasSubstr("File Sent\r\n"));
}

// rx and rb flush their input after each answer, so a block that reaches
// them first is lost without a word; they ask again only six seconds on.
// Once the receiver's round trip is known, a block unanswered for a few of
// them goes again at once; the next wait is the whole ten seconds, so that
// a receiver gone quiet is given as long as ever.
TEST(XmodemSend, AnUnansweredBlockGoesAgainAfterAFewRoundTripsOnce) {
  const struct Case {
    const char* what;
    int silentFrom, silentTo;  // answers left out, by index
    std::size_t blocks;        // copies the receiver saw
    std::uint64_t leastMs, mostMs;
  } cases[] = {
      {"one block lost", 3, 3, 5, 0, 1000},
      {"the receiver gone", 3, 1000, 12, 90000, 95000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XferRig x;
    const std::string data = Pattern(512);
    x.rig.WriteFile("F.BIN", data);
    ReceiverPeer peer(x.rig.peer(), 'C');
    peer.answer = [&](int index, const ReceiverPeer::Block& b) {
      if (index >= c.silentFrom && index <= c.silentTo) return std::string();
      return std::string(1, b.good ? kAck : kNak);
    };
    peer.answerDelay = [](int) { return platform::Milliseconds(20); };
    x.Name("F.BIN");
    const std::uint64_t start = x.rig.clock().Now();
    x.Send();
    const std::uint64_t took = x.rig.clock().Now() - start;
    EXPECT_EQ(peer.blocks.size(), c.blocks);
    EXPECT_GE(took, platform::Milliseconds(c.leastMs).iterations);
    EXPECT_LE(took, platform::Milliseconds(c.mostMs).iterations);
    if (c.silentTo < 1000) {
      EXPECT_EQ(peer.Data(), data);
      EXPECT_THAT(x.screen(), HasSubstr("..T..\r\nFile Sent\r\n"));
    } else {
      EXPECT_THAT(x.screen(), EndsWith("..TTTTTTTTTT\r\nSend Aborted\r\n"));
    }
  }
}

// A slow receiver answers the block after its copy has gone, and then the
// copy too. That second ACK is let come and dropped: taken as the next
// block's, it would put the send a block ahead, and the receiver's NAK of
// the next block would bring back the one after it.
TEST(XmodemSend, TheSecondAnswerToABlockSentTwiceIsNotTakenForTheNext) {
  XferRig x;
  const std::string data = Pattern(640);
  x.rig.WriteFile("F.BIN", data);
  ReceiverPeer peer(x.rig.peer(), 'C');
  peer.answer = [](int index, const ReceiverPeer::Block& b) {
    return std::string(1, index == 5 || !b.good ? kNak : kAck);
  };
  // Block 3 is answered late, its copy 10 ms after that; block 4's NAK
  // comes after both.
  std::uint64_t firstAnswerAt = 0;
  peer.answerDelay = [&](int index) {
    const std::uint64_t now = x.rig.clock().Now();
    if (index == 3) {
      firstAnswerAt = now + platform::Milliseconds(300).iterations;
      return platform::Milliseconds(300);
    }
    if (index == 4) return platform::LoopCount{firstAnswerAt + platform::Milliseconds(10).iterations - now};
    return platform::Milliseconds(20);
  };
  x.Name("F.BIN");
  x.Send();
  std::vector<int> numbers;
  for (const ReceiverPeer::Block& b : peer.blocks) numbers.push_back(b.number);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 3, 4, 4, 5}));
  EXPECT_EQ(peer.Data(), data);
  EXPECT_THAT(x.screen(), HasSubstr("File Sent\r\n"));
}

TEST(XmodemSend, NoiseAnswerIsPurgedAndTheBlockSentAgainUncounted) {
  XferRig x;
  x.app().params.displayMethod = 1;
  x.rig.WriteFile("F.BIN", Pattern(128));
  ReceiverPeer peer(x.rig.peer(), kNak);
  peer.answer = [](int index, const ReceiverPeer::Block&) { return std::string(index == 1 ? "\x55\x66" : "\x06"); };
  x.Name("F.BIN");
  x.Send();
  EXPECT_EQ(peer.blocks.size(), 2U);
  EXPECT_THAT(x.screen(), Not(HasSubstr("Retransmission")));
  EXPECT_THAT(x.screen(), HasSubstr("File Sent\r\n"));
}

TEST(XmodemSend, CarrierLostOnANakAbortsWithoutACan) {
  XferRig x;
  x.rig.WriteFile("F.BIN", Pattern(128));
  ReceiverPeer peer(x.rig.peer(), kNak);
  peer.answer = [&](int, const ReceiverPeer::Block&) {
    x.rig.peer().SetCarrier(false);
    return std::string(1, kNak);
  };
  x.Name("F.BIN");
  x.Send();
  EXPECT_THAT(x.screen(), HasSubstr("R\r\nSend Aborted\r\n"));
  EXPECT_EQ(std::count(x.rig.peer().sent().begin(), x.rig.peer().sent().end(), kCan), 0);
}

TEST(XmodemSend, ReceiverThatNeverStartsTimesOutAfterAHundredSeconds) {
  XferRig x;
  x.rig.WriteFile("F.BIN", Pattern(128));
  x.Name("F.BIN");
  const std::uint64_t start = x.rig.clock().Now();
  x.Send();
  EXPECT_GE(x.rig.clock().Now() - start, platform::Seconds(100).iterations);
  // The wait says what it waits for once it has lasted a few seconds.
  EXPECT_EQ(x.screen(), "Waiting for the receiver\r\nTimeout\r\n\r\nSend Aborted\r\n");
  EXPECT_EQ(x.rig.peer().sent(), "");
}

// ESC while the receiver has not started: the receiver is told with a CAN,
// and the abort text, not "All Files Sent", stands last.
TEST(XmodemSend, EscWhileWaitingForTheStartCancels) {
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "single");
    XferRig x;
    x.rig.WriteFile("F.BIN", Pattern(128));
    x.Name("F.BIN");
    x.rig.Keys("\x1b");
    const std::uint64_t start = x.rig.clock().Now();
    x.Send(batch);
    EXPECT_EQ(x.screen(), "\r\nSend Aborted\r\n");
    EXPECT_EQ(x.rig.peer().sent(), std::string(1, kCan));
    EXPECT_LT(x.rig.clock().Now() - start, platform::Seconds(2).iterations);
  }
}

TEST(XmodemSend, EscWhileAwaitingAnAnswerCancels) {
  XferRig x;
  x.rig.WriteFile("F.BIN", Pattern(128));
  ReceiverPeer peer(x.rig.peer(), kNak);
  peer.answer = [&](int, const ReceiverPeer::Block&) {
    x.rig.Keys("\x1b");
    return std::string();
  };
  x.Name("F.BIN");
  x.Send();
  EXPECT_THAT(x.screen(), HasSubstr("\r\nSend Aborted\r\n"));
  EXPECT_EQ(x.rig.peer().sent().back(), kCan);
}

// Mended: the EOT exchange gives up after ten unanswered tries.
TEST(XmodemSend, UnansweredEotIsTriedTenTimesThenTheSendIsAborted) {
  XferRig x;
  x.rig.WriteFile("F.BIN", Pattern(128));
  ReceiverPeer peer(x.rig.peer(), kNak);
  peer.eotAnswer = [](int) { return std::string(); };
  x.Name("F.BIN");
  x.Send();
  EXPECT_EQ(peer.eots, 10);
  EXPECT_THAT(x.screen(), EndsWith(".\r\n\r\nSend Aborted\r\n"));
  EXPECT_THAT(x.screen(), Not(HasSubstr("File Sent\r\n\a")));
}

TEST(XmodemSend, EotAnsweredWithNakIsSentAgain) {
  XferRig x;
  x.rig.WriteFile("F.BIN", Pattern(128));
  ReceiverPeer peer(x.rig.peer(), kNak);
  peer.eotAnswer = [](int n) { return std::string(1, n == 1 ? kNak : kAck); };
  x.Name("F.BIN");
  x.Send();
  EXPECT_EQ(peer.eots, 2);
  EXPECT_THAT(x.screen(), HasSubstr("File Sent\r\n"));
}

TEST(XmodemSend, BlockNumbersWrapFrom255To0WhileTheRecordCountGoesOn) {
  XferRig x;
  x.app().params.displayMethod = 1;
  const std::string data = Pattern(257 * 128);
  x.rig.WriteFile("BIG.BIN", data);
  ReceiverPeer peer(x.rig.peer(), 'C');
  x.Name("BIG.BIN");
  x.Send();
  ASSERT_EQ(peer.blocks.size(), 257U);
  EXPECT_EQ(peer.blocks[254].number, 255);
  EXPECT_EQ(peer.blocks[255].number, 0);
  EXPECT_EQ(peer.blocks[256].number, 1);
  EXPECT_EQ(peer.Data(), data);
  EXPECT_THAT(x.screen(), HasSubstr("Record   257 Sent Ok       \r\r\nFile Sent"));
}

TEST(XmodemSend, NameTextFailuresAreReported) {
  struct Case {
    std::string_view name;
    std::string_view screen;
  };
  constexpr Case kCases[] = {
      {"NOSUCH.*", "No files match: A:NOSUCH  .???\r\nNo Such File(s)\r\n"},
      {"LONGNAME12.TXT", "Filename Error\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    XferRig x;
    x.Name(c.name);
    x.Send();
    EXPECT_EQ(x.screen(), c.screen);
  }
}

TEST(XmodemSend, AsksForTheNameAndAnEmptyAnswerEndsAtOnce) {
  XferRig x;
  x.rig.Keys("\r");
  x.Send();
  EXPECT_EQ(x.screen(), "\r\nEnter Filename: \r\n");
}

TEST(XmodemSend, LineIsEightNoneOneDuringTheSendAndRestoredAfter) {
  XferRig x;
  core::App& app = x.app();
  app.params.dataBitsCode = 0;  // 7 data bits
  app.params.parityCode = 2;    // even
  app.params.stopBitsCode = 1;  // 2 stop bits
  serial::SetDataBits(app, 0);
  serial::SetParity(app, 2);
  serial::SetStopBits(app, 1);
  const std::uint8_t before = x.rig.uart().lcr();
  x.rig.WriteFile("F.BIN", Pattern(128));
  ReceiverPeer peer(x.rig.peer(), kNak);
  std::uint8_t during = 0;
  peer.answer = [&](int, const ReceiverPeer::Block&) {
    during = x.rig.uart().lcr();
    return std::string(1, kAck);
  };
  x.Name("F.BIN");
  x.Send();
  EXPECT_EQ(during & 0x0F, 0x03) << "8 data bits, 1 stop bit, no parity";
  EXPECT_EQ(x.rig.uart().lcr(), before);
  EXPECT_EQ(app.params.parityCode, 2);
  EXPECT_EQ(app.state.receiveTimeout, 0xFFFF);
}

// The blocks as the receiver saw them: L for 1K, S for 128 bytes, and the
// block number.
std::string BlockRun(const std::vector<ReceiverPeer::Block>& blocks) {
  std::string run;
  for (const ReceiverPeer::Block& b : blocks) {
    if (!run.empty()) run += ' ';
    run += (b.data.size() == 1024 ? "L" : "S") + std::to_string(b.number);
  }
  return run;
}

std::string Blocks(char kind, int first, int last) {
  std::string run;
  for (int n = first; n <= last; ++n) run += (run.empty() ? "" : " ") + std::string(1, kind) + std::to_string(n);
  return run;
}

// YMODEM on a line that refuses 1K blocks: a 1K block NAKed three times goes
// again as eight short ones under its own and the next numbers, later
// blocks stay short until a run of 32 goes through clean. A 1K block whose
// answer was lost may be held by the receiver already: it is not split.
TEST(YmodemSend, ARefused1KBlockGoesAgainAsShortBlocksNumberedOn) {
  struct Case {
    const char* what;
    std::size_t size;
    std::vector<std::string> answers;  // to the first blocks seen; then ACK
    std::string run;
  };
  const std::string nak(1, kNak);
  const Case cases[] = {
      {"three NAKs", 9 * 1024 + 200, {nak, nak, nak},
       "L1 L1 L1 " + Blocks('S', 1, 40) + " " + Blocks('L', 41, 44) + " S45 S46"},
      {"a lost answer among them", 2048, {"", nak, nak, nak, nak}, "L1 L1 L1 L1 L1 L1 " + Blocks('S', 2, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XferRig x;
    x.variant = xfer::XmodemVariant::Ymodem;
    const std::string data = Pattern(c.size);
    x.rig.WriteFile("F.BIN", data);
    ReceiverPeer peer(x.rig.peer(), 'C');
    peer.answer = [&](int index, const ReceiverPeer::Block& b) {
      const auto i = static_cast<std::size_t>(index - 1);
      return i < c.answers.size() ? c.answers[i] : std::string(1, b.good ? kAck : kNak);
    };
    x.Name("F.BIN");
    x.Send();
    EXPECT_EQ(BlockRun(peer.blocks), c.run);
    EXPECT_EQ(peer.Data(), xfer_test::Padded(data));
    EXPECT_THAT(x.screen(), HasSubstr("File Sent\r\n"));
  }
}

// A YMODEM batch receiver: ACKs every block and EOT, asks with C for each
// block 0 and the data, and answers the empty block 0 as `endAnswers` says
// (then nothing), or, `goneAfterLastFile`, has left before it asks for it.
// Its answers take `answerDelay`.
struct YmodemReceiver {
  YmodemReceiver(fakes::ScriptedLine& line, std::vector<std::string> endAnswers, bool goneAfterLastFile = false)
      : line(line), endAnswers(std::move(endAnswers)), gone(goneAfterLastFile) {
    line.OnByte([this](std::uint8_t b) { Feed(static_cast<char>(b)); });
    line.Send("C");
  }
  void Feed(char c) {
    if (frame.empty() && c == kEot) {
      line.Send(gone ? std::string(1, kAck) : std::string{kAck, 'C'}, answerDelay);
      return;
    }
    if (frame.empty() && c != xfer_test::kSoh && c != xfer_test::kStx) return;
    frame.push_back(c);
    const std::size_t size = frame[0] == xfer_test::kSoh ? 128 : 1024;
    if (frame.size() < 3 + size + 2) return;
    const bool blockZero = frame[1] == 0;
    const bool end = blockZero && frame.substr(3, size) == std::string(size, '\0');
    frame.clear();
    if (!end) {
      line.Send(blockZero ? std::string{kAck, 'C'} : std::string(1, kAck), answerDelay);
      return;
    }
    endSeenAt = line.clock().Now();
    const std::size_t i = static_cast<std::size_t>(endBlocks++);
    if (i < endAnswers.size()) line.Send(endAnswers[i], answerDelay);
  }
  fakes::ScriptedLine& line;
  std::vector<std::string> endAnswers;
  bool gone;
  platform::LoopCount answerDelay{};
  std::string frame;
  int endBlocks = 0;
  std::uint64_t endSeenAt = 0;  // when the last empty block 0 came
};

// Once the receiver has finished, nothing more goes out: the empty block 0
// is sent again only to a receiver that asks again, never into the silence
// of a receiver that has gone (a shell may have the line by then).
TEST(YmodemSendBatch, TheEndOfTheBatchGoesOnlyToAReceiverThatAsks) {
  const struct Case {
    const char* what;
    std::vector<std::string> endAnswers;
    bool gone;
    int endBlocks;
    const char* ending;
  } cases[] = {
      {"ACKed", {std::string(1, kAck)}, false, 1, "All Files Sent\r\n"},
      {"no answer", {}, false, 1, "All Files Sent\r\n"},
      {"NAKed, then ACKed", {std::string(1, kNak), std::string(1, kAck)}, false, 2, "All Files Sent\r\n"},
      {"gone before it asks", {}, true, 0, "Waiting for the receiver\r\nTimeout\r\n\r\nSend Aborted\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XferRig x;
    x.variant = xfer::XmodemVariant::Ymodem;
    x.rig.WriteFile("F.BIN", Pattern(300));
    YmodemReceiver peer(x.rig.peer(), c.endAnswers, c.gone);
    x.Name("F.BIN");
    x.Send(/*batch=*/true);
    EXPECT_EQ(peer.endBlocks, c.endBlocks);
    EXPECT_THAT(x.screen(), HasSubstr("File Sent\r\n"));
    EXPECT_THAT(x.screen(), EndsWith(c.ending));
  }
}

// rb ACKs the end of the batch as it exits, and its exit flushes the ACK
// away nearly always: the answer is awaited a few of the receiver's round
// trips, not seconds, before the run ends as done.
TEST(YmodemSendBatch, AnUnansweredEndOfTheBatchIsAwaitedAFewRoundTrips) {
  const struct Case {
    const char* what;
    std::uint64_t answerMs;
    std::uint64_t leastMs, mostMs;  // from the end block to the run's end
  } cases[] = {
      {"a quick receiver", 0, 100, 150},
      {"one that takes 400 ms", 400, 1600, 1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XferRig x;
    x.variant = xfer::XmodemVariant::Ymodem;
    x.rig.WriteFile("F.BIN", Pattern(2048 + 300));
    YmodemReceiver peer(x.rig.peer(), {});
    peer.answerDelay = platform::Milliseconds(c.answerMs);
    x.Name("F.BIN");
    x.Send(/*batch=*/true);
    const std::uint64_t waited = x.rig.clock().Now() - peer.endSeenAt;
    EXPECT_GE(waited, platform::Milliseconds(c.leastMs).iterations);
    EXPECT_LE(waited, platform::Milliseconds(c.mostMs).iterations);
    EXPECT_THAT(x.screen(), EndsWith("All Files Sent\r\n"));
  }
}

// TEXT display: the time-out and retransmission lines overwrite each other.
TEST(XmodemSend, TextDisplayShowsTimeoutsAndRetriesAsLines) {
  XferRig x;
  x.app().params.displayMethod = 1;
  x.rig.WriteFile("F.BIN", Pattern(128));
  ReceiverPeer peer(x.rig.peer(), kNak);
  peer.answer = [](int index, const ReceiverPeer::Block&) {
    return index == 1 ? std::string() : index == 2 ? std::string(1, kNak) : std::string(1, kAck);
  };
  x.Name("F.BIN");
  x.Send();
  EXPECT_THAT(x.screen(), HasSubstr("Timeout                    \rRetransmission Request #  1\r"
                                    "Record     1 Sent Ok       \r\r\nFile Sent\r\n"));
}

}  // namespace
