// The virtual Hayes modem: command mode and its result codes, dialling local
// listeners over telnet and raw TCP, the escape sequence with its guard time,
// callers ringing in, DTR, and the phone book.
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/host/internal/modem.h"
#include "platform/host/line.h"
#include "tests/platform/host_test_util.h"

namespace {

using namespace std::chrono_literals;
using host_test::Bytes;
using host_test::PumpFor;
using host_test::PumpUntil;
using host_test::PumpUntilContains;
using host_test::ReceiveBytes;
using host_test::ReceiveFor;
using host_test::Send;
using host_test::WriteAll;
using platform::host::LineError;
using platform::host::internal::HostPort;
using platform::host::internal::ModemLine;
using platform::host::internal::ModemOptions;
using platform::host::internal::ParseHostPort;
using platform::host::internal::ParseModemOptions;
using platform::host::internal::Protocol;
using testing::HasSubstr;
using testing::Not;

// Result codes in their verbose form, framed by CR LF on both sides. After ATV0 the modem answers
// with a digit and one CR instead, so the tests in that mode spell the digit out: 0 for OK, 3 for
// NO CARRIER, 4 for ERROR, 7 for BUSY.
constexpr std::string_view kOk = "\r\nOK\r\n";
constexpr std::string_view kConnect = "\r\nCONNECT\r\n";
constexpr std::string_view kRing = "\r\nRING\r\n";
constexpr std::string_view kNoCarrier = "\r\nNO CARRIER\r\n";
constexpr std::string_view kBusy = "\r\nBUSY\r\n";

// Sends a command and returns what the modem answers until `until` appears
// (then a little longer, so that anything extra shows).
std::string Command(ModemLine& modem, std::string_view text, std::string_view until = kOk) {
  Send(modem, text);
  std::string answer = PumpUntilContains(modem, until, 3000ms);
  return answer + PumpFor(modem, 20ms);
}

// Waits for a bare CR LF because the outcome may be CONNECT or BUSY. The echoed command ends in CR
// alone, so the first CR LF is the start of the result code, and whatever is left of that code is
// collected in Command's last 20 ms. This works only while the modem gives verbose codes; after
// ATV0, call Command directly.
std::string Dial(ModemLine& modem, const std::string& target) {
  return Command(modem, "ATDT" + target + "\r", "\r\n");
}

// The expected text begins with the echo of what was typed, followed by the result code. A
// register query adds a line of its own in between: S0 set to 2 reads back as 002, then OK
// follows.
TEST(Modem, AnswersCommandsWithHayesResultCodes) {
  const struct {
    std::string_view typed;
    std::string_view answer;
  } cases[] = {
      {"AT\r", "AT\r\r\nOK\r\n"},
      {"at\r", "at\r\r\nOK\r\n"},
      {"noise before AT\r", "noise before AT\r\r\nOK\r\n"},
      {"ATZ\r", "ATZ\r\r\nOK\r\n"},
      {"AT&F&C1&D2 L0M0X4\r", "AT&F&C1&D2 L0M0X4\r\r\nOK\r\n"},
      {"ATJ\r", "ATJ\r\r\nERROR\r\n"},
      {"ATE2\r", "ATE2\r\r\nERROR\r\n"},
      {"ATV0\r", "ATV0\r0\r"},
      {"ATV0\rATJ\r", "ATV0\r0\rATJ\r4\r"},
      {"ATE0\r", "ATE0\r\r\nOK\r\n"},  // the command itself is still echoed
      {"ATE0\rAT\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
      {"ATQ1\rAT\r", "ATQ1\rAT\r"},
      {"ATQ1\rATQ0\r", "ATQ1\rATQ0\r\r\nOK\r\n"},
      {"ATS0=2S0?\r", "ATS0=2S0?\r\r\n002\r\n\r\nOK\r\n"},
      {"ATS12?\r", "ATS12?\r\r\n050\r\n\r\nOK\r\n"},
      {"ATS2=300\r", "ATS2=300\r\r\nERROR\r\n"},
      {"ATI\r", "ATI\r\r\nZARN virtual modem\r\n\r\nOK\r\n"},
      {"ATX\x08\r", "ATX\x08\r\r\nOK\r\n"},
      {"ATJ\x08\r", "ATJ\x08\r\r\nOK\r\n"},  // backspace takes the bad command back
      {"AT\rA/", "AT\r\r\nOK\r\nA/\r\nOK\r\n"},
      {"ATH\r", "ATH\r\r\nOK\r\n"},
      {"ATO\r", "ATO\r\r\nNO CARRIER\r\n"},
      {"ATA\r", "ATA\r\r\nNO CARRIER\r\n"},
      {"ATD\r", "ATD\r\r\nNO CARRIER\r\n"},
      {"ATDT5551234\r", "ATDT5551234\r\r\nNO CARRIER\r\n"},  // not in any phone book
      {"ATV0\rATDT5551234\r", "ATV0\r0\rATDT5551234\r3\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // A new modem for each case, so that ATV0, ATE0 or ATQ1 from one case cannot change the
    // answers of the next.
    ModemLine modem(ModemOptions{});
    Send(modem, c.typed);
    // Waits for a length and not for a text, because the answers have no common ending: with ATQ1
    // there is only the echo. The 20 ms afterwards let surplus output spoil the exact comparison.
    const std::string answer = PumpUntil(modem, [&](const std::string& r) { return r.size() >= c.answer.size(); }, 2000ms);
    EXPECT_EQ(answer + PumpFor(modem, 20ms), c.answer);
    EXPECT_FALSE(modem.Carrier());
  }
}

TEST(Modem, ReadsCommandsTypedOneCharacterAtATime) {
  ModemLine modem(ModemOptions{});
  std::string answer;
  // Each character arrives in a write of its own and the modem is pumped in between, so the
  // command has to be gathered over many reads. The echo comes back in pieces too, which is why
  // the answer is added up along the way.
  for (char c : std::string_view("ATE1V1\r")) {
    Send(modem, std::string(1, c));
    answer += PumpFor(modem, 2ms);
  }
  EXPECT_EQ(answer + PumpFor(modem, 20ms), "ATE1V1\r\r\nOK\r\n");
}

// The far end of a dialled call. The listening socket takes the connection before anyone accepts
// it, so a test can dial first and accept afterwards. The struct owns fd, with -1 for none; a test
// that closes fd itself must set it back to -1, or the destructor closes it a second time.
struct Peer {
  host_test::Listener listener;
  int fd = -1;
  ~Peer() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(Modem, DialsATelnetHostAndCarriesData) {
  Peer peer;
  ModemLine modem(ModemOptions{});
  EXPECT_EQ(Dial(modem, peer.listener.where()), "ATDT" + peer.listener.where() + "\r" + std::string(kConnect));
  EXPECT_TRUE(modem.Carrier());
  peer.fd = peer.listener.Accept();
  ASSERT_GE(peer.fd, 0);
  constexpr int IAC = 0xFF, WILL = 0xFB, DO = 0xFD;
  // Four offers of three bytes each: WILL and DO for option 0 (binary), then the same for option 3
  // (suppress go-ahead).
  EXPECT_EQ(ReceiveBytes(peer.fd, 12), Bytes({IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3}));
  // The peer agrees to binary both ways in the same write as its greeting. The six telnet bytes
  // must be taken out, so the host sees exactly the word and nothing before it.
  WriteAll(peer.fd, Bytes({IAC, DO, 0, IAC, WILL, 0}) + "welcome");
  EXPECT_EQ(PumpUntilContains(modem, "welcome"), "welcome");
  Send(modem, "AT is data now\r" + Bytes({0xFF}));
  // Online, a line starting with AT goes to the peer and is not run. The 15 characters keep their
  // single CR because binary was agreed, and the one FFh is doubled, which makes 17 bytes.
  EXPECT_EQ(ReceiveBytes(peer.fd, 17), "AT is data now\r" + Bytes({0xFF, 0xFF}));
}

// The far end of a modem call sees a PC terminal: ANSI, whatever the host
// terminal is, unless a module names itself; the window size is the host's.
TEST(Modem, TellsATelnetHostItsTerminalIsAnsiUnlessAModuleIsNamed) {
  Peer peer;
  ModemLine modem(ModemOptions{});
  ASSERT_THAT(Dial(modem, peer.listener.where()), HasSubstr(kConnect));
  peer.fd = peer.listener.Accept();
  ASSERT_GE(peer.fd, 0);
  constexpr int IAC = 0xFF, DO = 0xFD, WILL = 0xFB, SB = 0xFA, SE = 0xF0, TERMINAL_TYPE = 24, NAWS = 31;
  // Takes the opening offers off the socket, so that the next read starts with the answers to the
  // peer's own requests.
  ReceiveBytes(peer.fd, 12);
  modem.DescribeTerminal({"xterm-256color", 100, 30});
  WriteAll(peer.fd, Bytes({IAC, DO, TERMINAL_TYPE, IAC, DO, NAWS, IAC, SB, TERMINAL_TYPE, 1, IAC, SE}));
  PumpFor(modem, 100ms);
  // The 25 bytes are two WILL answers (6), the window size (9) and the terminal type (10). Width
  // and height are two bytes each, high byte first, so 100 by 30 goes out as 0 100 0 30. The name
  // given by the host, xterm-256color, does not appear.
  EXPECT_EQ(ReceiveBytes(peer.fd, 25), Bytes({IAC, WILL, TERMINAL_TYPE, IAC, WILL, NAWS, IAC, SB, NAWS, 0, 100, 0, 30,
                                              IAC, SE, IAC, SB, TERMINAL_TYPE, 0}) +
                                           "ANSI" + Bytes({IAC, SE}));
  // The fourth value marks the name as one a module chose, so VT52 is passed on as it is. The peer
  // asks only for the type this time; the size goes out ahead of it because it changed.
  modem.DescribeTerminal({"VT52", 80, 25, true});
  WriteAll(peer.fd, Bytes({IAC, SB, TERMINAL_TYPE, 1, IAC, SE}));
  PumpFor(modem, 100ms);
  EXPECT_EQ(ReceiveBytes(peer.fd, 19), Bytes({IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE, IAC, SB, TERMINAL_TYPE, 0}) + "VT52" +
                                           Bytes({IAC, SE}));
}

TEST(Modem, DialsRawTcpWhenTheNumberSaysSo) {
  for (const std::string prefix : {"tcp:", "TCP:"}) {
    SCOPED_TRACE(prefix);
    Peer peer;
    ModemLine modem(ModemOptions{});
    EXPECT_THAT(Dial(modem, prefix + peer.listener.where()), HasSubstr(kConnect));
    peer.fd = peer.listener.Accept();
    // FFh and CR are the two bytes telnet could alter, by doubling the one or padding the other,
    // so they show that a raw call leaves data alone.
    Send(modem, Bytes({0xFF, 0x0D}));
    EXPECT_EQ(ReceiveBytes(peer.fd, 2), Bytes({0xFF, 0x0D})) << "no telnet on a raw call";
    EXPECT_EQ(ReceiveFor(peer.fd, 30ms), "");
  }
}

TEST(Modem, RefusedCallIsBusyAndAnUnknownHostNoCarrier) {
  ModemLine modem(ModemOptions{});
  const std::string refused = "127.0.0.1:" + std::to_string(host_test::ClosedPort());
  EXPECT_EQ(Dial(modem, refused), "ATDT" + refused + "\r" + std::string(kBusy));
  // The echoed command already ends in "0\r", so the wait can be over before the result digit is
  // there; the digit is then picked up in Command's last 20 ms. The same holds for the bare CR
  // awaited in the next command.
  EXPECT_EQ(Command(modem, "ATV0\r", "0\r"), "ATV0\r0\r");
  EXPECT_EQ(Command(modem, "ATDT" + refused + "\r", "\r"), "ATDT" + refused + "\r7\r");
  // Returns to verbose codes and shortens the wait for a connection to 2 seconds, which keeps the
  // outcome of the next dial inside the 3000 ms that Command allows.
  EXPECT_EQ(Command(modem, "ATV1S7=2\r"), "ATV1S7=2\r" + std::string(kOk));
  // Nothing answers a name that does not exist: NO CARRIER, by the lookup or
  // by the S7 wait.
  EXPECT_THAT(Command(modem, "ATDTno-such-host.invalid\r", kNoCarrier), HasSubstr(kNoCarrier));
  EXPECT_FALSE(modem.Carrier());
}

TEST(Modem, AKeyAbandonsADialInProgress) {
  ModemLine modem(ModemOptions{});
  Send(modem, "ATDTno-such-host.invalid\r");
  // Sent without pumping in between, so the space follows directly on the dial command and is not
  // part of it.
  Send(modem, " ");
  EXPECT_THAT(PumpUntilContains(modem, kNoCarrier), HasSubstr(kNoCarrier));
}

// Starts each test online on a raw call, so bytes can be compared at the peer without any telnet
// around them. The guard time has to be set before dialling, because once connected an AT line is
// data.
class ModemCall : public testing::Test {
 protected:
  void SetUp() override {
    // S12 counts fiftieths of a second: 5 times 20 ms is 100 ms, where the default of 50 would
    // make every pause in these tests at least a full second.
    ASSERT_THAT(Command(modem_, "ATS12=5\r"), HasSubstr(kOk));  // a guard time of 100 ms
    ASSERT_THAT(Dial(modem_, "tcp:" + peer_.listener.where()), HasSubstr(kConnect));
    peer_.fd = peer_.listener.Accept();
    ASSERT_GE(peer_.fd, 0);
  }
  // Quiet for longer than the guard time.
  void Guard() { PumpFor(modem_, 200ms); }

  // Declared before the modem, so it is destroyed after it and the far end outlives the call.
  Peer peer_;
  ModemLine modem_{ModemOptions{}};
};

TEST_F(ModemCall, EscapeWithGuardTimesThenOnlineAgainThenHangUp) {
  Send(modem_, "data");
  Guard();
  Send(modem_, "+++");
  // The pause after the escape comes from this wait itself: nothing more is sent, and OK appears
  // once the guard time has run out.
  EXPECT_EQ(PumpUntilContains(modem_, kOk, 2000ms), kOk);
  EXPECT_EQ(ReceiveBytes(peer_.fd, 7), "data+++") << "the escape characters went out too";
  EXPECT_TRUE(modem_.Carrier()) << "still connected in command mode";
  EXPECT_EQ(Command(modem_, "AT\r"), "AT\r" + std::string(kOk));

  EXPECT_EQ(Command(modem_, "ATO\r", kConnect), "ATO\r" + std::string(kConnect));
  Send(modem_, "AT again");
  // The text begins with AT on purpose: it reaches the peer as data, which proves that ATO left
  // command mode.
  EXPECT_EQ(ReceiveBytes(peer_.fd, 8), "AT again");

  Guard();
  Send(modem_, "+++");
  EXPECT_EQ(PumpUntilContains(modem_, kOk, 2000ms), kOk);
  EXPECT_EQ(Command(modem_, "ATH\r"), "ATH\r" + std::string(kOk));
  EXPECT_FALSE(modem_.Carrier());
  EXPECT_TRUE(host_test::SeesEndOfFile(peer_.fd));
}

TEST_F(ModemCall, EscapeNeedsTheGuardTimeOnBothSides) {
  const struct {
    std::string_view name;
    std::string_view sent;
  } cases[] = {
      {"no pause before", "x+++"},
      {"something right after", "+++y"},
      {"a fourth escape character", "++++"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the previous case with silence and gives this one a valid pause in front. That way
    // "+++y" and "++++" fail only for what follows the third plus, and "x+++" only for what comes
    // before the first.
    Guard();
    Send(modem_, c.sent);
    // Four guard times, so an OK given by mistake would have shown by now.
    EXPECT_EQ(PumpFor(modem_, 400ms), "");
    EXPECT_EQ(ReceiveBytes(peer_.fd, c.sent.size()), c.sent);
  }
  Send(modem_, "AT\r");
  EXPECT_EQ(ReceiveBytes(peer_.fd, 3), "AT\r") << "still online";
}

TEST_F(ModemCall, RemoteHangUpGivesNoCarrier) {
  WriteAll(peer_.fd, "last");
  ::close(peer_.fd);
  peer_.fd = -1;
  // Data the peer sent before closing is delivered first, and only then the result code.
  EXPECT_EQ(PumpUntilContains(modem_, kNoCarrier), "last" + std::string(kNoCarrier));
  EXPECT_FALSE(modem_.Carrier());
  EXPECT_EQ(Command(modem_, "AT\r"), "AT\r" + std::string(kOk)) << "back in command mode";
}

// A host that echoes what it receives sends the modem's result codes back:
// they are neither echoed again nor taken for a command, so nothing goes
// back and forth; what the host types afterwards is read as ever.
TEST_F(ModemCall, ResultCodesEchoedBackByTheHostAreDropped) {
  ::close(peer_.fd);
  peer_.fd = -1;
  EXPECT_EQ(PumpUntilContains(modem_, kNoCarrier), kNoCarrier);
  Send(modem_, std::string(kNoCarrier) + "\n");  // the echo, with an LF after the CR
  EXPECT_EQ(PumpFor(modem_, 50ms), "");
  EXPECT_EQ(Command(modem_, "AT\r"), "AT\r" + std::string(kOk));
  // The same words as the dropped echo, now shown because the AT command in between ended the wait
  // for one. They contain no AT, so the CR brings no result code either.
  Send(modem_, "NO CARRIER\r");  // no longer an echo: just typed, so shown
  EXPECT_EQ(PumpFor(modem_, 50ms), "NO CARRIER\r");
}

TEST_F(ModemCall, DtrDropHangsUp) {
  modem_.SetDtr(false);
  // The carrier is gone as soon as DTR drops, before any pumping; the NO CARRIER text is read
  // afterwards.
  EXPECT_FALSE(modem_.Carrier());
  EXPECT_EQ(PumpUntilContains(modem_, kNoCarrier), kNoCarrier);
  EXPECT_TRUE(host_test::SeesEndOfFile(peer_.fd));
  modem_.SetDtr(true);
  EXPECT_EQ(Command(modem_, "AT\r"), "AT\r" + std::string(kOk));
}

// Builds the options for a modem that takes calls and keeps the caller's socket. The modem itself
// is made in each test, since the options differ.
class ModemListening : public testing::Test {
 protected:
  ModemOptions Listening(std::optional<Protocol> answer = Protocol::Raw) {
    ModemOptions options;
    // Port 0 lets the system choose a free port, so tests do not collide; listenPort() tells which
    // one it was.
    options.listen = HostPort{"127.0.0.1", "0"};
    options.answerProtocol = answer;
    return options;
  }
  // The fixture keeps ownership of the returned descriptor and closes it at the end. Before a
  // second call in the same test, close it and set caller_ to -1, or the first one is lost.
  int Call(const ModemLine& modem) {
    caller_ = host_test::ConnectTo(modem.listenPort());
    return caller_;
  }
  ~ModemListening() override {
    if (caller_ >= 0) ::close(caller_);
  }
  int caller_ = -1;
};

TEST_F(ModemListening, RingsAndAnswersWithAta) {
  ModemLine modem(Listening());
  ASSERT_GT(modem.listenPort(), 0);
  ASSERT_GE(Call(modem), 0);
  EXPECT_EQ(PumpUntilContains(modem, kRing), kRing);
  EXPECT_FALSE(modem.Carrier()) << "ringing is not a call yet";
  EXPECT_EQ(Command(modem, "ATA\r", kConnect), "ATA\r" + std::string(kConnect));
  EXPECT_TRUE(modem.Carrier());
  WriteAll(caller_, "hello modem");
  EXPECT_EQ(PumpUntilContains(modem, "hello modem"), "hello modem");
  Send(modem, "hello caller");
  EXPECT_EQ(ReceiveBytes(caller_, 12), "hello caller");
}

TEST_F(ModemListening, AutoAnswersAfterS0Rings) {
  ModemLine modem(Listening());
  EXPECT_EQ(Command(modem, "ATS0=1\r"), "ATS0=1\r" + std::string(kOk));
  ASSERT_GE(Call(modem), 0);
  // With S0 at 1 the first ring is enough: exactly one RING comes before CONNECT, and no ATA is
  // typed.
  EXPECT_EQ(PumpUntilContains(modem, kConnect), std::string(kRing) + std::string(kConnect));
  EXPECT_TRUE(modem.Carrier());
  // An echoing host's CONNECT does not reach the caller; its greeting does.
  Send(modem, std::string(kConnect) + "\nWelcome");
  EXPECT_EQ(ReceiveBytes(caller_, 7), "Welcome");
}

TEST_F(ModemListening, AutoAnswerOptionSurvivesAtz) {
  ModemOptions options = Listening();
  options.autoAnswerRings = 1;
  ModemLine modem(options);
  // The query stands behind the Z on the same line, so it reads S0 after the reset. The value is
  // 001 from the option and not 000.
  EXPECT_EQ(Command(modem, "ATZS0?\r"), "ATZS0?\r\r\n001\r\n" + std::string(kOk));
  ASSERT_GE(Call(modem), 0);
  EXPECT_THAT(PumpUntilContains(modem, kConnect), HasSubstr(kConnect));
}

TEST_F(ModemListening, AnswersInTelnetByDefault) {
  // Telnet is asked for outright here. With the protocol left empty, the caller's first bytes or
  // its silence would decide.
  ModemLine modem(Listening(Protocol::Telnet));
  ASSERT_GE(Call(modem), 0);
  ASSERT_THAT(PumpUntilContains(modem, kRing), HasSubstr(kRing));
  EXPECT_EQ(ReceiveFor(caller_, 30ms), "") << "nothing is sent before the answer";
  ASSERT_THAT(Command(modem, "ATA\r", kConnect), HasSubstr(kConnect));
  EXPECT_EQ(ReceiveBytes(caller_, 3), Bytes({0xFF, 0xFB, 0x00}));
}

// By default the answer offers telnet, and keeps it only for a caller that
// answers the offer: one that types first, or says nothing for a while, is a
// raw TCP caller, whose 0xFF bytes go through single both ways.
TEST_F(ModemListening, AnswersInTelnetOnlyACallerThatSpeaksIt) {
  const struct {
    std::string_view name;
    std::string callerFirst;  // empty: silent
    bool telnet;
  } cases[] = {
      {"telnet client", Bytes({0xFF, 0xFD, 0x00}), true},  // DO BINARY, to our WILL
      {"raw caller typing first", "hi" + Bytes({0xFF}) + "!", false},
      {"raw caller saying nothing", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModemLine modem(Listening(std::nullopt));
    ASSERT_GE(Call(modem), 0);
    ASSERT_THAT(PumpUntilContains(modem, kRing), HasSubstr(kRing));
    ASSERT_THAT(Command(modem, "ATA\r", kConnect), HasSubstr(kConnect));
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(ReceiveBytes(caller_, 3), Bytes({0xFF, 0xFB, 0x00})) << "telnet is offered";
    if (!c.callerFirst.empty()) WriteAll(caller_, c.callerFirst);
    // Sent while the protocol may still be open. The FFh shows how it was settled: doubled for a
    // telnet caller, single for a raw one.
    Send(modem, Bytes({0xFF}) + "end");  // a greeting written before the caller is known
    std::string got;
    // The check also reads the caller's socket, so both ends move on in one loop: got gathers what
    // the caller receives, while the return value is what the modem hands to the host. The telnet
    // offers are part of got, which is why only its ending is compared.
    std::string fromCaller = PumpUntil(modem, [&](const std::string&) {
      got += ReceiveFor(caller_, 1ms);
      return got.ends_with("end");
    });
    fromCaller += PumpFor(modem, 20ms);
    if (c.telnet) {
      EXPECT_THAT(got, testing::EndsWith(Bytes({0xFF, 0xFF}) + "end"));
      EXPECT_EQ(fromCaller, "") << "telnet commands are not data";
    } else {
      EXPECT_THAT(got, testing::EndsWith(Bytes({0xFF}) + "end"));
      // Needed besides the line above, because a doubled FFh followed by the same text would also
      // end in a single one.
      EXPECT_THAT(got, Not(testing::EndsWith(Bytes({0xFF, 0xFF}) + "end")));
      EXPECT_EQ(fromCaller, c.callerFirst);
    }
    if (c.callerFirst.empty()) {
      // A silent caller is taken for raw only when the answer window has passed, so the greeting
      // cannot have arrived sooner.
      EXPECT_GE(std::chrono::steady_clock::now() - answered, platform::host::internal::kTelnetAnswerWindow);
    } else {
      EXPECT_LT(std::chrono::steady_clock::now() - answered, 1000ms) << "the caller's first bytes decide at once";
    }
    ::close(caller_);
    // Keeps the fixture's destructor from closing a descriptor that is already closed.
    caller_ = -1;
  }
}

TEST_F(ModemListening, ASecondCallerIsCutOffWhileACallIsUp) {
  ModemLine modem(Listening());
  ASSERT_GE(Call(modem), 0);
  ASSERT_THAT(PumpUntilContains(modem, kRing), HasSubstr(kRing));
  ASSERT_THAT(Command(modem, "ATA\r", kConnect), HasSubstr(kConnect));
  // Held in a local variable, because caller_ still carries the first call. The connection itself
  // succeeds; the modem then closes it, which the second caller sees as end of file.
  const int second = host_test::ConnectTo(modem.listenPort());
  ASSERT_GE(second, 0);
  PumpFor(modem, 100ms);
  EXPECT_TRUE(host_test::SeesEndOfFile(second, 2000ms));
  ::close(second);
  EXPECT_TRUE(modem.Carrier());
}

TEST(ModemOptions, ParseTheTextAfterModem) {
  const ModemOptions plain = ParseModemOptions("listen=2323");
  ASSERT_TRUE(plain.listen);
  EXPECT_EQ(plain.listen->host, "127.0.0.1") << "loopback unless told otherwise";
  EXPECT_EQ(plain.listen->port, "2323");
  const ModemOptions any = ParseModemOptions("listen=0.0.0.0:2323,phonebook=/tmp/book,autoanswer=2,answer=raw");
  EXPECT_EQ(any.listen->host, "0.0.0.0");
  EXPECT_EQ(any.phoneBookPath, "/tmp/book");
  EXPECT_EQ(any.autoAnswerRings, 2U);
  EXPECT_EQ(any.answerProtocol, Protocol::Raw);
  EXPECT_EQ(ParseModemOptions("answer=telnet").answerProtocol, Protocol::Telnet);
  EXPECT_EQ(ParseModemOptions("answer=auto").answerProtocol, std::nullopt) << "found out from the caller";
  EXPECT_EQ(plain.answerProtocol, std::nullopt) << "the default";
  // Each of these must be rejected: empty values, a port that is no number or is above 65535, an
  // empty host, an unknown protocol and an unknown key.
  for (const std::string_view bad : {"listen=", "listen=abc", "listen=:23", "phonebook=", "autoanswer=x",
                                     "answer=ssh", "speed=9600", "listen=70000"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseModemOptions(bad), LineError);
  }
}

TEST(ModemOptions, ListeningOnAPortInUseIsALineError) {
  const host_test::Listener taken;
  ModemOptions options;
  options.listen = HostPort{"127.0.0.1", std::to_string(taken.port())};
  try {
    // The port is claimed in the constructor, so the failure shows here and not at the first call.
    ModemLine modem(options);
    ADD_FAILURE() << "listened twice";
  } catch (const LineError& e) {
    EXPECT_THAT(e.message, HasSubstr("cannot listen on 127.0.0.1:" + std::to_string(taken.port())));
  }
}

TEST(HostPort, ParsesHostAndPort) {
  const struct {
    std::string_view text;
    std::optional<std::pair<std::string, std::string>> parsed;
  } cases[] = {
      {"bbs.example.com", std::pair{"bbs.example.com", "23"}},
      {"bbs.example.com:2323", std::pair{"bbs.example.com", "2323"}},
      {"127.0.0.1:65535", std::pair{"127.0.0.1", "65535"}},
      {"[::1]:99", std::pair{"::1", "99"}},
      {"[::1]", std::pair{"::1", "23"}},
      {"host:", std::nullopt},
      {":23", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:2x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The second argument is the port used when the text names none. Valid ports run from 1 to
    // 65535, so 0 and 65536 are both refused. Brackets keep the colons of an IPv6 address apart
    // from the one before the port, and are not part of the host.
    const auto parsed = ParseHostPort(c.text, "23");
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->host, c.parsed->first);
      EXPECT_EQ(parsed->port, c.parsed->second);
    }
  }
}

class PhoneBookFile : public testing::Test {
 protected:
  // The path is the same each time, so a second call replaces the first book. The stream is a
  // temporary and is closed at the end of its statement, so the file is complete before its path
  // is returned.
  std::string Write(std::string_view text) {
    const std::string path = (dir_.path() / "phonebook").string();
    std::ofstream(path) << text;
    return path;
  }
  host_test::ScratchDir dir_;
};

TEST_F(PhoneBookFile, DialledDigitsReachTheirHosts) {
  Peer telnetPeer;
  Peer rawPeer;
  // Covers what a book may contain: a comment, an empty line, and blanks around both parts.
  // Punctuation in a number does not count, so 555-1234 is found by dialling 555 1234, and (556)
  // 77 by 55677.
  const std::string book = Write("# the two test boards\n\n555-1234 = " + telnetPeer.listener.where() +
                                 "\n  (556) 77 = tcp:" + rawPeer.listener.where() + "  \n");
  ModemOptions options;
  options.phoneBookPath = book;
  ModemLine modem(options);
  EXPECT_THAT(Command(modem, "ATDT 555 1234\r", kConnect), HasSubstr(kConnect));
  telnetPeer.fd = telnetPeer.listener.Accept();
  EXPECT_EQ(ReceiveBytes(telnetPeer.fd, 1), Bytes({0xFF})) << "telnet by default";
  // Dropping DTR ends the first call and raising it makes the modem usable again; the pumping then
  // clears the NO CARRIER before the next dial.
  modem.SetDtr(false);
  modem.SetDtr(true);
  PumpFor(modem, 20ms);
  EXPECT_THAT(Command(modem, "ATDP55677\r", kConnect), HasSubstr(kConnect));
  rawPeer.fd = rawPeer.listener.Accept();
  Send(modem, "raw");
  EXPECT_EQ(ReceiveBytes(rawPeer.fd, 3), "raw");
}

TEST_F(PhoneBookFile, ComesFromTheEnvironmentWhenNotNamed) {
  Peer peer;
  ::setenv("ZARN_PHONEBOOK", Write("42 = tcp:" + peer.listener.where() + "\n").c_str(), 1);
  // The variable is removed straight after this, so the modem must have taken its value during
  // construction.
  ModemLine modem(ModemOptions{});
  ::unsetenv("ZARN_PHONEBOOK");
  EXPECT_THAT(Command(modem, "ATDT42\r", kConnect), HasSubstr(kConnect));
}

TEST_F(PhoneBookFile, BadLinesAreNamed) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"555 = localhost:23\n555\n", "line 2"},
      {"abc = localhost:23\n", "line 1: the number must be digits"},
      {"# ok\n555 = \n", "line 2: expected host:port"},
      {"555 = host:notaport\n", "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ModemOptions options;
    options.phoneBookPath = Write(c.text);
    try {
      ModemLine modem(options);
      ADD_FAILURE() << "accepted";
    } catch (const LineError& e) {
      EXPECT_THAT(e.message, HasSubstr(c.message));
      EXPECT_THAT(e.message, HasSubstr(options.phoneBookPath));
    }
  }
  ModemOptions missing;
  missing.phoneBookPath = (dir_.path() / "none").string();
  // A book that was named but does not exist is an error, not an empty book.
  EXPECT_THROW(ModemLine{missing}, LineError);
}

}  // namespace
