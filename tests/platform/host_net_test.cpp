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

std::string ReceiveAll(platform::io::Line& line, std::size_t size) {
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
  std::unique_ptr<platform::io::Line> line_;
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
  constexpr int LINEMODE = 34, STATUS = 5;
  ReceiveBytes(peer_.fd, 12);
  Negotiate(Bytes({IAC, DO, LINEMODE, IAC, WILL, STATUS, IAC, DO, 99}));
  EXPECT_EQ(ReceiveBytes(peer_.fd, 9), Bytes({IAC, WONT, LINEMODE, IAC, DONT, STATUS, IAC, WONT, 99}));
  // A subnegotiation we never agreed to, a command that is none, stray bytes
  // after IAC: all taken out, and the data around them arrives.
  WriteAll(peer_.fd, "a" + Bytes({IAC, SB, TERMINAL_TYPE, 1, IAC, IAC, IAC, SE}) + "b" +
                         Bytes({IAC, 0x05}) + "c" + Bytes({IAC, 0xF1, IAC, SE}) + "d");
  EXPECT_EQ(ReceiveAll(*line_, 4), "abcd");
  Send(*line_, "still here");
  EXPECT_EQ(ReceiveBytes(peer_.fd, 10), "still here");
}

// What a telnet server asks of its client: it echoes, and it wants the
// terminal's type and window size, again when the window changes.
TEST_F(TelnetCall, TellsTheServerItsTerminalAndLetsItEcho) {
  ReceiveBytes(peer_.fd, 12);
  line_->DescribeTerminal({"xterm-256color", 132, 255});
  Negotiate(Bytes({IAC, WILL, ECHO, IAC, DO, TERMINAL_TYPE, IAC, DO, NAWS}));
  // 255 rows: the FFh of the size is doubled as IAC IAC.
  EXPECT_EQ(ReceiveBytes(peer_.fd, 19), Bytes({IAC, DO, ECHO, IAC, WILL, TERMINAL_TYPE, IAC, WILL, NAWS, IAC, SB,
                                               NAWS, 0, 132, 0, 255, 255, IAC, SE}));
  EXPECT_TRUE(telnet().remoteEcho());
  Negotiate(Bytes({IAC, SB, TERMINAL_TYPE, 1, IAC, SE}));
  EXPECT_EQ(ReceiveBytes(peer_.fd, 20), Bytes({IAC, SB, TERMINAL_TYPE, 0}) + "xterm-256color" + Bytes({IAC, SE}));
  line_->DescribeTerminal({"ANSI", 80, 25});
  line_->Flush();
  EXPECT_EQ(ReceiveBytes(peer_.fd, 9), Bytes({IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE}));
  Negotiate(Bytes({IAC, SB, TERMINAL_TYPE, 1, IAC, SE}));
  EXPECT_EQ(ReceiveBytes(peer_.fd, 10), Bytes({IAC, SB, TERMINAL_TYPE, 0}) + "ANSI" + Bytes({IAC, SE}));
}

// A caller that floods us with requests and never reads: each request is
// answered once, answers to one option run out, and once output backs up
// the caller is no longer read, so nothing grows.
TEST_F(TelnetCall, AHostilePeerGetsBoundedAnswers) {
  ReceiveBytes(peer_.fd, 12);
  std::string flood;
  for (int i = 0; i < 2000; ++i) flood += Bytes({IAC, DO, 99, IAC, DO, BINARY, IAC, DONT, BINARY});
  WriteAll(peer_.fd, flood + "x");
  EXPECT_EQ(ReceiveAll(*line_, 1), "x");
  const std::string answers = ReceiveFor(peer_.fd, 100ms);
  EXPECT_EQ(answers.substr(0, 3), Bytes({IAC, WONT, 99}));
  EXPECT_EQ(answers.find(Bytes({IAC, WONT, 99}), 3), std::string::npos) << "DO 99 refused once";
  EXPECT_LE(answers.size(), 3 + 3 * TelnetCodec::kAnswersPerOption);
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

// A refusal is given once for each request the peer makes anew: asking again
// without having withdrawn gets no second answer.
TEST(TelnetCodec, UnsupportedOptionsAreRefusedOncePerRequestAndNeverEnabled) {
  constexpr int OPTION = 99;
  TelnetCodec codec;
  const auto feed = [&](std::initializer_list<int> bytes) {
    for (int b : bytes) (void)codec.Feed(static_cast<std::uint8_t>(b));
    const std::vector<std::uint8_t> replies = codec.TakeReplies();
    return std::string(replies.begin(), replies.end());
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(feed({IAC, DO, OPTION, IAC, WILL, OPTION, IAC, DO, OPTION, IAC, WILL, OPTION}),
              Bytes({IAC, WONT, OPTION, IAC, DONT, OPTION}));
    EXPECT_EQ(feed({IAC, DONT, OPTION, IAC, WONT, OPTION}), "");
  }
  // The server side takes no echo from its caller and tells it no terminal.
  TelnetCodec server(platform::host::internal::TelnetRole::Server);
  for (int b : {IAC, WILL, ECHO, IAC, DO, NAWS}) (void)server.Feed(static_cast<std::uint8_t>(b));
  const std::vector<std::uint8_t> replies = server.TakeReplies();
  EXPECT_EQ(std::string(replies.begin(), replies.end()), Bytes({IAC, DONT, ECHO, IAC, WONT, NAWS}));
}

}  // namespace
