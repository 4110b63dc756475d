// How far ZMODEM's sender runs ahead of the ZACKs: the window chosen from
// the path's round trip and rate, what the ZACKs show of the path, and
// the sender against receivers with a buffer or at the end of a long path.
#include "xfer/internal/zmodem_window.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/xfer/xfer_rig.h"
#include "tests/xfer/zmodem_peer.h"
#include "xfer/zmodem.h"

namespace {

using xfer::internal::ZmodemAskEveryBlocks;
using xfer::internal::ZmodemPath;
using xfer::internal::ZmodemWindowBytes;
using xfer::internal::ZmodemWindowInputs;
using xfer_test::Pattern;
using xfer_test::XferRig;
using xfer_test::ZmodemReceiverPeer;
using zmodem::Frame;
using zmodem::Header;

constexpr std::size_t KiB = 1024;

TEST(ZmodemWindow, IsWhatThePathHoldsTwiceOverWithinItsBoundsAndTheReceiversBuffer) {
  struct Case {
    std::string_view what;
    ZmodemWindowInputs in;
    std::size_t window;
  };
  const Case cases[] = {
      {"a line that can damage data: 16 subpackets whatever the path",
       {.lossless = false, .roundTripMs = 200, .bytesPerSecond = 1000000},
       16 * KiB},
      {"after damage (smaller subpackets): 16 of them",
       {.lossless = true, .blockSize = 256, .roundTripMs = 200, .bytesPerSecond = 1000000},
       4 * KiB},
      {"nothing measured yet: it streams", {.lossless = true}, 4096 * KiB},
      {"a round trip but no rate yet: it streams", {.lossless = true, .roundTripMs = 200}, 4096 * KiB},
      {"100 ms each way at 1 MB/s",
       {.lossless = true, .lastAckMs = 260, .roundTripMs = 200, .bytesPerSecond = 1000000},
       400000},
      {"a rate just past the least window", {.lossless = true, .roundTripMs = 100, .bytesPerSecond = 400000}, 80000},
      {"115,200 bps: never less than 64 KiB",
       {.lossless = true, .lastAckMs = 1400, .roundTripMs = 30, .bytesPerSecond = 11520},
       64 * KiB},
      {"a pty answering within 20 ms: 256 KiB",
       {.lossless = true, .lastAckMs = 20, .roundTripMs = 0, .bytesPerSecond = 200000000},
       256 * KiB},
      {"a pty answering later: 64 KiB",
       {.lossless = true, .lastAckMs = 21, .roundTripMs = 0, .bytesPerSecond = 200000000},
       64 * KiB},
      {"a path beyond the ceiling", {.lossless = true, .roundTripMs = 1000, .bytesPerSecond = 10000000}, 4096 * KiB},
      {"a receiver's buffer caps a stream", {.lossless = true, .receiverBuffer = 2048}, 2048},
      {"and a long path's window",
       {.lossless = true, .receiverBuffer = 32768, .roundTripMs = 200, .bytesPerSecond = 1000000},
       32768},
      {"and a damaged line's", {.lossless = false, .receiverBuffer = 1000}, 1000},
      {"a buffer larger than the window does not widen it", {.lossless = false, .receiverBuffer = 65535}, 16 * KiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ZmodemWindowBytes(c.in), c.window);
  }
}

TEST(ZmodemWindow, AsksForAZackEveryQuarterOfTheWindowAndAtLeastEvery16KiB) {
  struct Case {
    std::size_t window;
    std::size_t blockSize;
    std::size_t every;
  };
  const Case cases[] = {
      {16 * KiB, 1024, 4},    {16 * 64, 64, 4},      {64 * KiB, 1024, 16}, {400000, 1024, 16},
      {4096 * KiB, 1024, 16}, {4096 * KiB, 64, 256}, {2048, 1024, 1},      {512, 1024, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window << " bytes in " << c.blockSize);
    EXPECT_EQ(ZmodemAskEveryBlocks(c.window, c.blockSize), c.every);
  }
}

TEST(ZmodemPath, KeepsTheQuickestRoundTrip) {
  ZmodemPath path;
  EXPECT_FALSE(path.RoundTripMs());
  for (const std::uint64_t ms : {230, 205, 480, 212}) path.HeardRoundTrip(ms);
  EXPECT_EQ(path.RoundTripMs(), 205U);
}

TEST(ZmodemPath, MeasuresTheRateOverARoundTripSoABunchOfZacksIsNoFastLine) {
  ZmodemPath path;
  path.HeardRoundTrip(200);
  path.HeardAck(0, 1000);
  // ZACKs 16 KiB and 16 ms apart, the receiver's line at 1 MB/s: none is
  // a span until a round trip has passed.
  for (std::uint32_t i = 1; i <= 12; ++i) path.HeardAck(i * 16000, 1000 + i * 16);
  EXPECT_FALSE(path.BytesPerSecond());
  path.HeardAck(200000, 1200);
  EXPECT_EQ(path.BytesPerSecond(), 1000000U);
  // A receiver that woke late sends three ZACKs at once: within the round
  // trip they are no span, and the span that holds them is the line's.
  for (const std::uint32_t at : {216000, 232000, 248000}) path.HeardAck(at, 1300);
  path.HeardAck(400000, 1400);
  EXPECT_EQ(path.BytesPerSecond(), 1000000U);
  // A pause: the rate seen drops by a quarter at most.
  path.HeardAck(450000, 1800);
  EXPECT_EQ(path.BytesPerSecond(), 750000U);
  // A span spoiled by going back is no span: the next ZACK starts one.
  path.WentBack();
  path.HeardAck(100000, 2000);
  path.HeardAck(110000, 2400);
  EXPECT_EQ(path.BytesPerSecond(), 562500U) << "25,000 B/s is slower than what is kept";
}

TEST(ZmodemPath, WithoutARoundTripASpanIsStill10Ms) {
  ZmodemPath path;
  path.HeardAck(0, 0);
  path.HeardAck(64000, 5);
  EXPECT_FALSE(path.BytesPerSecond());
  path.HeardAck(100000, 10);
  EXPECT_EQ(path.BytesPerSecond(), 10000000U);
}

// rz with a buffer of `buffer` bytes: it can take no more than that
// before it answers.
class BufferedReceiver : public ZmodemReceiverPeer {
 public:
  BufferedReceiver(fakes::ScriptedLine& line, std::uint16_t buffer) : ZmodemReceiverPeer(line), buffer_(buffer) {}
  std::size_t mostAhead = 0;  // the most that came beyond its last ZACK
  int emptyAsks = 0;          // empty ZCRCQs: the sender's wait for room ran out

 protected:
  void OnHeader(const Header& h) override {
    if (h.type != Frame::Rqinit) {
      ZmodemReceiverPeer::OnHeader(h);
      return;
    }
    Header init = Header::WithFlags(Frame::Rinit, zmodem::kCanFullDuplex | zmodem::kCanFcs32);
    init.bytes[0] = static_cast<std::uint8_t>(buffer_);
    init.bytes[1] = static_cast<std::uint8_t>(buffer_ >> 8);
    Hex(init);
  }
  void OnSubpacket(const std::string& data, std::uint8_t end) override {
    const bool fileData = !files.empty() && !data.empty();
    ZmodemReceiverPeer::OnSubpacket(data, end);
    if (data.empty() && end == zmodem::kZcrcq) ++emptyAsks;
    if (!fileData) return;
    const std::size_t have = files.back().data.size();
    mostAhead = std::max(mostAhead, have - acked_);
    if (end == zmodem::kZcrcq || end == zmodem::kZcrcw) acked_ = have;
  }

 private:
  std::uint16_t buffer_;
  std::size_t acked_ = 0;
};

TEST(ZmodemSend, AReceiversBufferIsNeverOverrunAndAsksComeBeforeItIsFull) {
  // 512: smaller than a subpacket.
  for (const std::uint16_t buffer : {512, 2048, 20000}) {
    SCOPED_TRACE(buffer);
    XferRig x;
    x.rig.WriteFile("ONE.BIN", Pattern(100000));
    BufferedReceiver peer(x.rig.peer(), buffer);
    x.Name("one.bin");
    x.rig.Run([&] { xfer::ZmodemSend(x.app()); });
    ASSERT_EQ(peer.files.size(), 1u);
    EXPECT_EQ(peer.files[0].data, Pattern(100000));
    EXPECT_LE(peer.mostAhead, buffer);
    EXPECT_EQ(peer.emptyAsks, 0);
  }
}

// rz at the end of a path that carries `bytesPerSecond` each way and takes
// `oneWayMs` each way: the program's bytes reach it once the path has
// carried all before them, and its answers take the way back. It notes,
// for each file, the most the program had sent beyond the ZACKs that had
// reached it.
class FarReceiver : public ZmodemReceiverPeer {
 public:
  FarReceiver(fakes::ScriptedLine& line, std::uint64_t bytesPerSecond, std::uint64_t oneWayMs)
      : ZmodemReceiverPeer(line),
        bytesPerSecond_(bytesPerSecond),
        oneWay_(platform::Milliseconds(oneWayMs).iterations) {}
  std::vector<std::size_t> mostAhead;

 protected:
  platform::LoopCount AnswerAfter() override {
    const std::uint64_t now = line_.clock().Now();
    const std::uint64_t fresh = received.size() - carried_;
    carried_ = received.size();
    freeAt_ = std::max(freeAt_, now) + fresh * 1000000 / (bytesPerSecond_ * platform::kMicrosPerLoop);
    lastAnswerAt_ = freeAt_ + 2 * oneWay_;
    return {lastAnswerAt_ - now};
  }
  void OnSubpacket(const std::string& data, std::uint8_t end) override {
    const std::size_t before = files.size();
    ZmodemReceiverPeer::OnSubpacket(data, end);
    if (files.size() != before) {  // the offer, answered
      mostAhead.push_back(0);
      acks_.clear();
      return;
    }
    if (files.empty() || data.empty()) return;
    const std::size_t have = files.back().data.size();
    const std::uint64_t now = line_.clock().Now();
    std::size_t heard = 0;
    for (const auto& [at, position] : acks_) {
      if (at <= now) heard = std::max(heard, position);
    }
    mostAhead.back() = std::max(mostAhead.back(), have - heard);
    if (end == zmodem::kZcrcq) acks_.emplace_back(lastAnswerAt_, have);
  }

 private:
  std::uint64_t bytesPerSecond_;
  std::uint64_t oneWay_;
  std::size_t carried_ = 0;
  std::uint64_t freeAt_ = 0;
  std::uint64_t lastAnswerAt_ = 0;
  std::vector<std::pair<std::uint64_t, std::size_t>> acks_;  // when each ZACK reaches the program, and for where
};

TEST(ZmodemSend, OnALongPathTheLeadIsWhatThePathHoldsTwiceOver) {
  // 100 ms each way at 1 MB/s holds 200 KB a round trip: the first file
  // streams while the path is measured, the second goes under a window of
  // twice that, four times what a fixed 64 KiB allowed.
  XferRig x;
  x.rig.WriteFile("ONE.BIN", Pattern(1 << 20, 1));
  x.rig.WriteFile("TWO.BIN", Pattern(1 << 20, 2));
  FarReceiver peer(x.rig.peer(), 1000000, 100);
  x.Name("one.bin+two.bin");
  x.rig.Run([&] { xfer::ZmodemSend(x.app()); });
  ASSERT_EQ(peer.files.size(), 2u);
  EXPECT_EQ(peer.files[0].data, Pattern(1 << 20, 1));
  EXPECT_EQ(peer.files[1].data, Pattern(1 << 20, 2));
  ASSERT_EQ(peer.mostAhead.size(), 2u);
  EXPECT_GT(peer.mostAhead[0], 400000u);
  EXPECT_GT(peer.mostAhead[1], 300000u);
  EXPECT_LE(peer.mostAhead[1], 2 * 1000000 * 210 / 1000 + 1024);
}

}  // namespace
