// tcp: and telnet: lines against a scripted peer on a local socket, and the
// telnet option table cell by cell.
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/host/internal/net_line.h"
#include "platform/host/internal/telnet.h"
#include "platform/host/line.h"
#include "tests/platform/host_test_util.h"

namespace {

using namespace std::chrono_literals;
using host_test::AllByteValues;
using host_test::Bytes;
using host_test::PumpFor;
using host_test::PumpUntil;
using host_test::PumpUntilTrue;
using host_test::ReceiveBytes;
using host_test::ReceiveFor;
using host_test::Send;
using host_test::WriteAll;
using platform::host::LineError;
using platform::host::OpenLine;
using platform::host::internal::NetLine;
using platform::host::internal::TelnetCodec;
using testing::HasSubstr;

constexpr int IAC = 0xFF, DONT = 0xFE, DO = 0xFD, WONT = 0xFC, WILL = 0xFB, SB = 0xFA, SE = 0xF0;
constexpr int BINARY = 0, SGA = 3, ECHO = 1, TERMINAL_TYPE = 24, NAWS = 31;

std::string ReceiveAll(platform::host::Line& line, std::size_t size) {
  return PumpUntil(line, [&](const std::string& r) { return r.size() >= size; });
}

// The far end of a call: accepts, then plays its part by hand.
struct Peer {
  host_test::Listener listener;
  int fd = -1;
  ~Peer() {
    if (fd >= 0) ::close(fd);
  }
  void Accept() { fd = listener.Accept(); }
};

TEST(TcpLine, CarriesAllBytesUnchangedBothWays) {
  Peer peer;
  const auto line = OpenLine("tcp:" + peer.listener.where());
  peer.Accept();
  ASSERT_GE(peer.fd, 0);
  EXPECT_TRUE(line->Carrier());
  const std::string all = AllByteValues();
  Send(*line, all);
  EXPECT_EQ(ReceiveBytes(peer.fd, all.size()), all);
  WriteAll(peer.fd, all);
  EXPECT_EQ(ReceiveAll(*line, all.size()), all);
}

TEST(TcpLine, CarrierEndsWhenThePeerHangsUp) {
  Peer peer;
  const auto line = OpenLine("tcp:" + peer.listener.where());
  peer.Accept();
  WriteAll(peer.fd, "bye");
  ::close(peer.fd);
  peer.fd = -1;
  EXPECT_EQ(PumpUntil(*line, [&](const std::string&) { return !line->Carrier(); }), "bye");
  EXPECT_FALSE(line->Carrier());
  EXPECT_EQ(line->WaitDescriptor(), -1);
}

TEST(TcpLine, DtrDropClosesAndRaisingItCallsAgain) {
  Peer peer;
  const auto line = OpenLine("tcp:" + peer.listener.where());
  peer.Accept();
  line->SetDtr(false);
  EXPECT_FALSE(line->Carrier());
  EXPECT_TRUE(host_test::SeesEndOfFile(peer.fd));
  ::close(peer.fd);
  line->SetDtr(true);
  peer.Accept();
  ASSERT_GE(peer.fd, 0);
  EXPECT_TRUE(PumpUntilTrue(*line, [&] { return line->Carrier(); }));
}

TEST(TcpLine, RefusedConnectionIsALineError) {
  try {
    (void)OpenLine("tcp:127.0.0.1:" + std::to_string(host_test::ClosedPort()));
    ADD_FAILURE() << "connected to nobody";
  } catch (const LineError& e) {
    EXPECT_THAT(e.message, HasSubstr("refused"));
  }
}

class TelnetCall : public testing::Test {
 protected:
  void SetUp() override {
    line_ = OpenLine("telnet:" + peer_.listener.where());
    peer_.Accept();
    ASSERT_GE(peer_.fd, 0);
    net_ = dynamic_cast<NetLine*>(line_.get());
    ASSERT_NE(net_, nullptr);
  }
  // Plays the peer's side of the negotiation and waits until the line has taken it.
  void Negotiate(const std::string& answer) {
    WriteAll(peer_.fd, answer);
    PumpFor(*line_, 100ms);
  }
  const TelnetCodec& telnet() const { return *net_->connection().telnet(); }

  Peer peer_;
  std::unique_ptr<platform::host::Line> line_;
  NetLine* net_ = nullptr;
};

TEST_F(TelnetCall, AsksForBinaryAndSuppressGoAheadBothWays) {
  EXPECT_EQ(ReceiveBytes(peer_.fd, 12),
            Bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA}));
}

TEST_F(TelnetCall, BinaryAcceptedPassesAllBytesWithIacDoubled) {
  ReceiveBytes(peer_.fd, 12);
  Negotiate(Bytes({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA}));
  ASSERT_TRUE(telnet().binaryOut());
  ASSERT_TRUE(telnet().binaryIn());
  EXPECT_EQ(ReceiveFor(peer_.fd, 50ms), "") << "answers to our own requests need no reply";

  const std::string all = AllByteValues();
  Send(*line_, all);
  EXPECT_EQ(ReceiveBytes(peer_.fd, all.size() + 1), all + Bytes({IAC})) << "FFh goes out as IAC IAC, CR alone";
  std::string escaped = all;
  escaped.push_back(static_cast<char>(IAC));  // the FFh at the end doubled
  WriteAll(peer_.fd, escaped);
  EXPECT_EQ(ReceiveAll(*line_, all.size()), all);
}

TEST_F(TelnetCall, BinaryRefusedSendsCrAsCrNul) {
  ReceiveBytes(peer_.fd, 12);
  Negotiate(Bytes({IAC, DONT, BINARY, IAC, WONT, BINARY}));
  EXPECT_FALSE(telnet().binaryOut());
  EXPECT_FALSE(telnet().binaryIn());
  Send(*line_, "a\rb\r\n" + Bytes({0xFF}));
  EXPECT_EQ(ReceiveBytes(peer_.fd, 9), "a\r" + Bytes({0}) + "b\r" + Bytes({0}) + "\n" + Bytes({IAC, IAC}));
  // And the NUL the peer pads its CR with is taken out.
  WriteAll(peer_.fd, "x\r" + Bytes({0}) + "y");
  EXPECT_EQ(ReceiveAll(*line_, 3), "x\ry");
}

TEST_F(TelnetCall, RefusesOtherOptionsOneByOneAndGoesOn) {
  ReceiveBytes(peer_.fd, 12);
  Negotiate(Bytes({IAC, DO, TERMINAL_TYPE, IAC, WILL, ECHO, IAC, DO, NAWS}));
  EXPECT_EQ(ReceiveBytes(peer_.fd, 9), Bytes({IAC, WONT, TERMINAL_TYPE, IAC, DONT, ECHO, IAC, WONT, NAWS}));
  // A subnegotiation we never agreed to, a command that is none, stray bytes
  // after IAC: all taken out, and the data around them arrives.
  WriteAll(peer_.fd, "a" + Bytes({IAC, SB, TERMINAL_TYPE, 1, IAC, IAC, IAC, SE}) + "b" +
                         Bytes({IAC, 0x05}) + "c" + Bytes({IAC, 0xF1, IAC, SE}) + "d");
  EXPECT_EQ(ReceiveAll(*line_, 4), "abcd");
  Send(*line_, "still here");
  EXPECT_EQ(ReceiveBytes(peer_.fd, 10), "still here");
}

// The option table of RFC 1143 for BINARY, each cell: what we perform (DO and
// DONT from the peer) and what the peer performs (WILL and WONT).
TEST(TelnetCodec, OptionStateTable) {
  enum class Start { No, AskedByUs, Agreed };
  struct Cell {
    Start start;
    int command;
    std::string reply;
    bool enabledAfter;
  };
  const Cell ourSide[] = {
      {Start::No, DO, Bytes({IAC, WILL, BINARY}), true},
      {Start::No, DONT, "", false},
      {Start::AskedByUs, DO, "", true},
      {Start::AskedByUs, DONT, "", false},
      {Start::Agreed, DO, "", true},
      {Start::Agreed, DONT, Bytes({IAC, WONT, BINARY}), false},
  };
  const Cell peerSide[] = {
      {Start::No, WILL, Bytes({IAC, DO, BINARY}), true},
      {Start::No, WONT, "", false},
      {Start::AskedByUs, WILL, "", true},
      {Start::AskedByUs, WONT, "", false},
      {Start::Agreed, WILL, "", true},
      {Start::Agreed, WONT, Bytes({IAC, DONT, BINARY}), false},
  };
  const auto run = [](const Cell& cell, bool ours) {
    SCOPED_TRACE(testing::Message() << (ours ? "us " : "peer ") << static_cast<int>(cell.start) << " cmd "
                                    << cell.command);
    TelnetCodec codec;
    if (cell.start != Start::No) (void)codec.Start();
    if (cell.start == Start::Agreed) {
      for (int b : {IAC, ours ? DO : WILL, BINARY}) (void)codec.Feed(static_cast<std::uint8_t>(b));
    }
    (void)codec.TakeReplies();
    for (int b : {IAC, cell.command, BINARY}) EXPECT_FALSE(codec.Feed(static_cast<std::uint8_t>(b)));
    const std::vector<std::uint8_t> replies = codec.TakeReplies();
    EXPECT_EQ(std::string(replies.begin(), replies.end()), cell.reply);
    EXPECT_EQ(ours ? codec.binaryOut() : codec.binaryIn(), cell.enabledAfter);
  };
  for (const Cell& cell : ourSide) run(cell, true);
  for (const Cell& cell : peerSide) run(cell, false);
}

TEST(TelnetCodec, UnsupportedOptionsAreRefusedEveryTimeAndNeverEnabled) {
  TelnetCodec codec;
  for (int round = 0; round < 2; ++round) {
    for (int b : {IAC, DO, ECHO, IAC, WILL, ECHO, IAC, DONT, ECHO, IAC, WONT, ECHO}) {
      (void)codec.Feed(static_cast<std::uint8_t>(b));
    }
    const std::vector<std::uint8_t> replies = codec.TakeReplies();
    EXPECT_EQ(std::string(replies.begin(), replies.end()), Bytes({IAC, WONT, ECHO, IAC, DONT, ECHO}));
  }
}

}  // namespace
