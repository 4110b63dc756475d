#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/xfer/xfer_rig.h"
#include "tests/xfer/xmodem_peer.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using xfer_test::Frame;
using xfer_test::kAck;
using xfer_test::kCan;
using xfer_test::kNak;
using xfer_test::Pattern;
using xfer_test::SenderPeer;
using xfer_test::XferRig;
using xfer_test::YmodemSender;

std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(XmodemReceive, CrcOptionOnReceivesThreeBlocksIntoTheNamedFile) {
  XferRig x;
  x.app().params.crcOption = 1;
  const std::string data = Pattern(384);
  SenderPeer peer(x.rig.peer(), {{"", data}});
  x.Name("in.bin");
  x.Receive();
  EXPECT_TRUE(peer.ended);
  EXPECT_EQ(x.rig.ReadFile("IN.BIN"), data);
  EXPECT_EQ(x.screen(), "Now Receiving A:IN      .BIN - using CRC\r\n...\r\nFile Received\r\n\aAll Files Received\r\n");
  // C to start, an ACK for each block, NAK for the first EOT, ACK for the second.
  EXPECT_EQ(x.rig.peer().sent(), std::string("C\x06\x06\x06\x15\x06"));
}

TEST(XmodemReceive, ChecksumModeStartsWithNak) {
  XferRig x;
  const std::string data = Pattern(256);
  SenderPeer peer(x.rig.peer(), {{"", data}});
  x.Name("IN.BIN");
  x.Receive();
  EXPECT_EQ(x.rig.ReadFile("IN.BIN"), data);
  EXPECT_EQ(x.rig.peer().sent()[0], kNak);
  EXPECT_THAT(x.screen(), StartsWith("Now Receiving A:IN      .BIN\r\n"));
}

TEST(XmodemReceive, AcksARepeatedBlockButStoresItOnce) {
  XferRig x;
  const std::string data = Pattern(384);
  const auto block = [&](std::uint8_t n) { return Frame(n, data.substr((n - 1) * 128U, 128), false); };
  // Block 2 arrives twice, as when the sender missed its ACK: it sends the
  // block again when the receiver, hearing nothing, asks once more.
  int acks = 0;
  int naks = 0;
  x.rig.peer().OnByte([&](std::uint8_t b) {
    if (b == kNak) ++naks;
    if (b == kNak && acks == 0) x.rig.peer().Send(block(1));
    if (b == kNak && acks == 2 && naks == 2) x.rig.peer().Send(block(2));
    if (b == kNak && acks == 4) x.rig.peer().Send("\x04");
    if (b != kAck) return;
    ++acks;
    if (acks == 1) x.rig.peer().Send(block(2));
    if (acks == 3) x.rig.peer().Send(block(3));
    if (acks == 4) x.rig.peer().Send("\x04");
  });
  x.Name("IN.BIN");
  x.Receive();
  EXPECT_EQ(x.rig.ReadFile("IN.BIN"), data);
  EXPECT_EQ(acks, 5);  // 3 blocks, the repeat, the EOT
  EXPECT_THAT(x.screen(), HasSubstr("\r\n..T.\r\nFile Received"));
}

// The line doubles our NAK, so the sender sends the block twice in a row:
// the copy nobody asked for gets no ACK of its own, which would put the
// sender a block ahead.
TEST(XmodemReceive, ABlockSentTwiceUnaskedIsAnsweredOnce) {
  XferRig x;
  const std::string data = Pattern(256);
  const auto block = [&](std::uint8_t n) { return Frame(n, data.substr((n - 1) * 128U, 128), false); };
  int acks = 0;
  int naks = 0;
  x.rig.peer().OnByte([&](std::uint8_t b) {
    if (b == kNak && ++naks == 1) x.rig.peer().Send(block(1));
    if (b == kNak && naks == 2) {
      // The first copy arrives; the second a moment later.
      x.rig.peer().Send(block(2));
      x.rig.peer().Send(block(2), platform::Milliseconds(5));
    }
    // Heard nothing more, the receiver asks again: the end follows.
    if (b == kNak && naks >= 3) x.rig.peer().Send("\x04");
    if (b != kAck) return;
    ++acks;
    if (acks == 1) {
      std::string damaged = block(2);
      damaged[10] ^= 0x01;
      x.rig.peer().Send(damaged);
    }
  });
  x.Name("IN.BIN");
  x.Receive();
  EXPECT_EQ(x.rig.ReadFile("IN.BIN"), data);
  EXPECT_EQ(acks, 3);  // 2 blocks and the EOT; none for the second copy
  EXPECT_THAT(x.screen(), HasSubstr(".R.T\r\nFile Received"));
}

struct DamageCase {
  std::string_view what;
  std::function<std::string(const std::string&)> damage;
};

TEST(XmodemReceive, DamagedBlocksAreAskedForAgain) {
  const DamageCase kCases[] = {
      {"bad CRC", [](std::string f) { f[10] ^= 0x01; return f; }},
      {"bad complement", [](std::string f) { f[2] ^= 0x40; return f; }},
      {"short block (time-out)", [](std::string f) { return f.substr(0, 60); }},
      {"noise before the header", [](std::string f) { return "\x7f" + f; }},
  };
  for (const DamageCase& c : kCases) {
    SCOPED_TRACE(c.what);
    XferRig x;
    x.app().params.crcOption = 1;
    x.app().params.displayMethod = 1;
    const std::string data = Pattern(256);
    SenderPeer peer(x.rig.peer(), {{"", data}});
    peer.mangle = [&](int transmission, std::uint8_t number, const std::string& framed) -> std::optional<std::string> {
      if (number == 1 && transmission == 1) return c.damage(framed);
      return std::nullopt;
    };
    x.Name("IN.BIN");
    x.Receive();
    EXPECT_EQ(x.rig.ReadFile("IN.BIN"), data);
    EXPECT_THAT(x.screen(), HasSubstr("Retransmission Request #  0\r"));
    EXPECT_THAT(x.screen(), HasSubstr("Record     2 Received Ok   \r"));
  }
}

// A sender that takes every answer for the block it sent last, as lrzsz's
// sx does. The line may double an answer it hears (`heard`), so that it
// runs a block ahead, and may damage a block's first transmission.
struct TrustingSender {
  TrustingSender(fakes::ScriptedLine& line, std::string data) : line_(line), data_(std::move(data)) {
    line_.OnByte([this](std::uint8_t b) {
      for (int i = heard(static_cast<char>(b), ++answers); i > 0; --i) Answer(static_cast<char>(b));
    });
  }
  std::function<int(char, int)> heard = [](char, int) { return 1; };
  std::function<bool(std::size_t block)> damageFirst = [](std::size_t) { return false; };
  bool done = false;
  int answers = 0;

 private:
  void Answer(char c) {
    if (done) return;
    if (!started_) {
      if (c != 'C' && c != kNak) return;
      started_ = true;
      SendCurrent();
      return;
    }
    if (c == kAck) {
      if (current_ * 128 >= data_.size()) {
        done = true;  // the EOT taken
        return;
      }
      ++current_;
    }
    if (c == kAck || c == kNak || c == 'C') SendCurrent();
  }
  void SendCurrent() {
    if (current_ * 128 >= data_.size()) {
      line_.Send("\x04");
      return;
    }
    std::string framed = Frame(static_cast<std::uint8_t>(current_ + 1), data_.substr(current_ * 128, 128), true);
    if (sent_.insert(current_).second && damageFirst(current_)) framed[40] ^= 0x10;
    line_.Send(framed);
  }
  fakes::ScriptedLine& line_;
  std::string data_;
  bool started_ = false;
  std::size_t current_ = 0;
  std::set<std::size_t> sent_;
};

// The line doubles our first ACK: the sender sends the next two blocks
// without waiting. Leaving one ACK out puts it back in step, so a block
// damaged later is sent again rather than skipped.
TEST(XmodemReceive, ASenderABlockAheadIsPutBackInStep) {
  XferRig x;
  x.app().params.crcOption = 1;
  const std::string data = Pattern(128 * 6);
  TrustingSender sender(x.rig.peer(), data);
  sender.heard = [](char c, int n) { return c == kAck && n == 2 ? 2 : 1; };
  sender.damageFirst = [](std::size_t block) { return block == 4; };
  x.Name("IN.BIN");
  x.Receive();
  EXPECT_TRUE(sender.done);
  EXPECT_EQ(x.rig.ReadFile("IN.BIN"), data);
  EXPECT_THAT(x.screen(), HasSubstr("File Received\r\n"));
}

// A byte the line doubles inside a block leaves its last byte behind: one
// NAK asks for the block again, not a NAK and a second one after a purge.
TEST(XmodemReceive, ADoubledByteCostsOneNak) {
  XferRig x;
  x.app().params.crcOption = 1;
  const std::string data = Pattern(256);
  SenderPeer peer(x.rig.peer(), {{"", data}});
  peer.mangle = [](int transmission, std::uint8_t number, const std::string& framed) -> std::optional<std::string> {
    if (number != 1 || transmission != 1) return std::nullopt;
    std::string f = framed;
    f.insert(50, 1, f[50]);
    return f;
  };
  x.Name("IN.BIN");
  x.Receive();
  EXPECT_EQ(x.rig.ReadFile("IN.BIN"), data);
  const std::string& sent = x.rig.peer().sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), kNak), 2) << "one for the block, one for the first EOT";
}

TEST(XmodemReceive, OutOfSequenceBlockCancelsAndKeepsWhatArrived) {
  XferRig x;
  const std::string data = Pattern(512);
  SenderPeer peer(x.rig.peer(), {{"", data}});
  peer.nextNumber = [](std::uint8_t n) { return static_cast<std::uint8_t>(n == 1 ? 3 : n + 1); };
  x.Name("IN.BIN");
  x.Receive();
  EXPECT_EQ(x.rig.ReadFile("IN.BIN"), data.substr(0, 128));
  EXPECT_EQ(x.rig.peer().sent().back(), kCan);
  EXPECT_THAT(x.screen(), EndsWith(".\r\nReceive Aborted\r\n"));
}

TEST(XmodemReceive, FallsBackToChecksumAfterFifteenTimeouts) {
  XferRig x;
  x.app().params.crcOption = 1;
  const std::string data = Pattern(128);
  // A sender that knows only checksum: it ignores C.
  std::string starts;
  bool eotSent = false;
  x.rig.peer().OnByte([&](std::uint8_t b) {
    starts.push_back(static_cast<char>(b));
    if (b == kNak) x.rig.peer().Send(eotSent ? std::string(1, '\x04') : Frame(1, data, false));
    if (b == kAck && !eotSent) {
      eotSent = true;
      x.rig.peer().Send("\x04");
    }
  });
  x.Name("IN.BIN");
  x.Receive();
  EXPECT_EQ(starts.substr(0, 16), std::string(15, 'C') + "\x15");
  EXPECT_THAT(x.screen(), HasSubstr("TTTTTTTTTTTTTTTSwitching to checksum\r\n"));
  EXPECT_EQ(x.rig.ReadFile("IN.BIN"), data);
  EXPECT_GE(x.rig.clock().Now(), platform::Seconds(30).iterations);
}

TEST(XmodemReceive, NeverFallsBackAfterTheFirstBlock) {
  XferRig x;
  x.app().params.crcOption = 1;
  const std::string data = Pattern(256);
  SenderPeer peer(x.rig.peer(), {{"", data}});
  // Block 2 arrives only after 20 header time-outs.
  peer.mangle = [](int transmission, std::uint8_t number, const std::string& framed) -> std::optional<std::string> {
    if (number == 2 && transmission <= 20) return std::string();
    return framed;
  };
  x.Name("IN.BIN");
  x.Receive();
  EXPECT_EQ(x.rig.ReadFile("IN.BIN"), data);
  EXPECT_THAT(x.screen(), Not(HasSubstr("Switching")));
}

TEST(XmodemReceive, TakesOneAndEightKilobyteBlocks) {
  for (const std::size_t size : {std::size_t{1024}, std::size_t{8192}}) {
    SCOPED_TRACE(size);
    XferRig x;
    x.app().params.crcOption = 1;
    const std::string data = Pattern(2 * size);
    SenderPeer peer(x.rig.peer(), {{"", data}});
    peer.blockSize = size;
    x.Name("BIG.BIN");
    x.Receive();
    EXPECT_EQ(x.rig.ReadFile("BIG.BIN"), data);
    EXPECT_THAT(x.screen(), HasSubstr("CRC\r\n**\r\nFile Received"));
  }
}

TEST(XmodemReceive, BlockNumbersWrapFrom255To0) {
  XferRig x;
  x.app().params.crcOption = 1;
  x.app().params.displayMethod = 1;
  const std::string data = Pattern(258 * 128);
  SenderPeer peer(x.rig.peer(), {{"", data}});
  x.Name("BIG.BIN");
  x.Receive();
  EXPECT_EQ(x.rig.ReadFile("BIG.BIN"), data);
  EXPECT_THAT(x.screen(), HasSubstr("Record   258 Received Ok   \r\r\nFile Received"));
}

// Mended: a CAN (from the sender, or line noise) leaves only part of the
// file, so it is kept but not reported as received, and the run ends.
TEST(XmodemReceive, SenderCancelKeepsThePartFileButNeverReportsItReceived) {
  XferRig x;
  const std::string data = Pattern(384);
  SenderPeer peer(x.rig.peer(), {{"", data}});
  peer.mangle = [](int, std::uint8_t number, const std::string& framed) -> std::optional<std::string> {
    if (number == 2) return std::string(1, kCan);
    return framed;
  };
  x.Name("IN.BIN");
  x.Receive();
  EXPECT_EQ(x.rig.ReadFile("IN.BIN"), data.substr(0, 128));
  EXPECT_THAT(x.screen(), EndsWith(".\r\nSend Aborted\r\n"));
  EXPECT_THAT(x.screen(), Not(HasSubstr("Received\r\n")));
  EXPECT_EQ(x.rig.peer().sent(), std::string("\x15\x06"));  // the start and block 1's ACK; the CAN has none
}

// Mended: a lone noise byte that reads as EOT does not end the file early.
TEST(XmodemReceive, FirstEotIsAnsweredWithNakAndOnlyASecondEndsTheFile) {
  XferRig x;
  const std::string data = Pattern(256);
  SenderPeer peer(x.rig.peer(), {{"", data}});
  peer.mangle = [](int transmission, std::uint8_t number, const std::string& framed) -> std::optional<std::string> {
    if (number == 2 && transmission == 1) return "\x04" + framed.substr(1);  // SOH hit by noise
    return std::nullopt;
  };
  x.Name("IN.BIN");
  x.Receive();
  EXPECT_EQ(x.rig.ReadFile("IN.BIN"), data);
  EXPECT_TRUE(peer.ended);
}

TEST(XmodemReceive, EscAbortsWithCanAndClosesThePartFile) {
  XferRig x;
  const std::string data = Pattern(384);
  SenderPeer peer(x.rig.peer(), {{"", data}});
  peer.mangle = [&](int, std::uint8_t number, const std::string& framed) -> std::optional<std::string> {
    if (number == 2) {
      x.rig.Keys("\x1b");
      return framed.substr(0, 50);
    }
    return framed;
  };
  x.Name("IN.BIN");
  x.Receive();
  EXPECT_EQ(x.rig.ReadFile("IN.BIN"), data.substr(0, 128));
  EXPECT_EQ(x.rig.peer().sent().back(), kCan);
  EXPECT_THAT(x.screen(), EndsWith(".\r\nReceive Aborted\r\n"));
}

TEST(XmodemReceive, CarrierLossEndsTheRunAndKeepsThePartFile) {
  XferRig x;
  const std::string data = Pattern(384);
  SenderPeer peer(x.rig.peer(), {{"", data}});
  peer.mangle = [&](int, std::uint8_t number, const std::string& framed) -> std::optional<std::string> {
    if (number == 2) {
      x.rig.peer().SetCarrier(false);
      return std::string();
    }
    return framed;
  };
  x.Name("IN.BIN");
  x.Receive();
  EXPECT_EQ(x.rig.ReadFile("IN.BIN"), data.substr(0, 128));
  EXPECT_EQ(x.screen(), "Now Receiving A:IN      .BIN\r\n.T");
  EXPECT_EQ(x.app().state.receiveTimeout, 0xFFFF);
}

TEST(XmodemReceive, UnparsableNameIsAFilenameError) {
  XferRig x;
  x.Name("TOOLONGNAME.TXT");
  x.Receive();
  EXPECT_EQ(x.screen(), "Filename Error\r\n");
  EXPECT_EQ(x.rig.peer().sent(), "");
}

// YMODEM batch: a file that ends before the length its block 0 gave is kept
// as it came but never reported received, nor does the run end as if all
// came; the files after it still come.
TEST(YmodemReceiveBatch, AFileShorterThanItsBlockZeroSaidIsIncomplete) {
  XferRig x;
  x.variant = xfer::XmodemVariant::Ymodem;
  YmodemSender peer(x.rig.peer(), {{"SHORT.BIN", "5000", Pattern(128)}, {"NEXT.BIN", "256", Pattern(256, 2)}});
  x.Receive(/*batch=*/true);
  EXPECT_TRUE(peer.ended);
  EXPECT_EQ(x.rig.ReadFile("SHORT.BIN"), Pattern(128));
  EXPECT_EQ(x.rig.ReadFile("NEXT.BIN"), Pattern(256, 2));
  EXPECT_THAT(x.screen(), HasSubstr("File Incomplete\r\n"));
  EXPECT_EQ(Count(x.screen(), "File Received"), 1U) << x.screen();
  EXPECT_THAT(x.screen(), Not(HasSubstr("All Files Received")));
}

// A block 0 whose check is good but which holds no NUL is neither a name
// nor the end of the batch: it is NAKed, and the batch goes on when the
// sender's next try can be read.
TEST(YmodemReceiveBatch, ABlockZeroWithoutANulIsAskedForAgain) {
  const struct {
    const char* what;
    std::size_t size;
  } cases[] = {{"128 bytes", 128}, {"1K", 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XferRig x;
    x.variant = xfer::XmodemVariant::Ymodem;
    YmodemSender peer(x.rig.peer(), {{"A.BIN", "128", Pattern(128)}});
    const auto standard = peer.header;
    peer.header = [&](std::size_t file, int attempt) {
      return file == 0 && attempt == 1 ? std::string(c.size, 'A') : standard(file, attempt);
    };
    x.Receive(/*batch=*/true);
    EXPECT_EQ(peer.received.substr(0, 2), std::string("C") + kNak);
    EXPECT_EQ(x.rig.ReadFile("A.BIN"), Pattern(128));
    EXPECT_THAT(x.screen(), HasSubstr("File Received\r\n"));
    EXPECT_THAT(x.screen(), EndsWith("All Files Received\r\n"));
  }
}

// A line that echoes (the far end's shell before its sender has started)
// brings back our own start character: it is not noise to be NAKed, which
// would echo again without end. A line that brings only noise ends the
// receive after ten requests for the block.
TEST(XmodemReceive, OwnStartEchoedIsDroppedAndEndlessNoiseEndsTheRun) {
  {
    SCOPED_TRACE("echo, then the sender starts");
    XferRig x;
    x.app().params.crcOption = 1;
    x.rig.peer().SetEcho(true);
    int starts = 0;
    x.rig.peer().OnByte([&](std::uint8_t b) {
      if (b == 'C' && ++starts == 3) {
        x.rig.peer().SetEcho(false);
        x.rig.peer().Send(Frame(1, Pattern(128), true));
      }
      if (b == kAck) x.rig.peer().Send("\x04\x04");
    });
    x.Name("IN.BIN");
    x.Receive();
    EXPECT_EQ(x.rig.ReadFile("IN.BIN"), Pattern(128));
    EXPECT_EQ(Count(x.rig.peer().sent(), std::string(1, kNak)), 1U) << "only the first EOT's";
    EXPECT_THAT(x.screen(), HasSubstr("File Received"));
  }
  {
    SCOPED_TRACE("noise only");
    XferRig x;
    x.rig.peer().OnByte([&](std::uint8_t b) {
      if (b == kNak) x.rig.peer().Send("$ ");
    });
    x.Name("IN.BIN");
    x.Receive();
    EXPECT_THAT(x.screen(), HasSubstr("RRRRRRRRRR\r\nToo Many Errors\r\nReceive Aborted\r\n"));
    EXPECT_EQ(x.rig.peer().sent().back(), kCan);
  }
}

}  // namespace
