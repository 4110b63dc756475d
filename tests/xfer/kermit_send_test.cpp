// A Kermit send to a receiver scripted packet by packet, through the public
// entry: the exchange in order, a NAKed packet sent again, the receiver's
// Error packet, a file that is not there.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/xfer/xfer_rig.h"
#include "xfer/kermit.h"
#include "xfer/kermit_packet.h"

namespace {

namespace k = xfer::kermit;
using testing::EndsWith;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using xfer_test::Pattern;
using xfer_test::XferRig;

// Plain settings for the answer to the Send-Init: short packets of up to 94,
// a 10 s time-out, no padding, CR, '#' for control characters, an 8th-bit
// prefix if the sender wants one (the rig's line has 7 data bits), type 1
// checks, and so no repeat counts, no attributes.
constexpr std::string_view kPlainAnswer = "~* @-#Y1";

// ACKs every packet the sender sends and keeps the file's name and decoded
// data; can NAK the first packet of one type, or answer one with an Error.
class ScriptedReceiver {
 public:
  explicit ScriptedReceiver(fakes::ScriptedLine& line) : line_(line) {
    line_.OnByte([this](std::uint8_t b) { Heard(b); });
  }
  std::string types;               // of every packet heard, repeats included
  std::vector<std::uint8_t> seqs;  // beside them
  std::string fileName;
  // The decoded data in the order of the packets' numbers, as a receiver
  // with a window puts it together (a file of fewer than 64 packets).
  [[nodiscard]] std::string Data() const {
    std::string data;
    for (const std::optional<std::string>& chunk : stored_) data += chunk.value_or("");
    return data;
  }
  std::optional<std::uint8_t> nakOnce;
  std::optional<std::uint8_t> dropAckOnce;  // of the Data packet numbered so
  std::string_view answer = kPlainAnswer;
  std::optional<std::uint8_t> errorOn;
  std::string errorText;

 private:
  void Out(std::uint8_t seq, std::uint8_t type, std::string_view text) {
    std::vector<std::uint8_t> framed;
    k::BuildPacket(framed, seq, type, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                   k::Framing{});
    line_.SendBytes(framed);
  }
  void Heard(std::uint8_t b) {
    if (reader_.Feed(b) != k::PacketReader::Event::Packet) return;
    const k::Packet& p = reader_.packet();
    types.push_back(static_cast<char>(p.type));
    seqs.push_back(p.seq);
    if (nakOnce == p.type) {
      nakOnce.reset();
      Out(p.seq, k::kNak, "");
      return;
    }
    if (errorOn == p.type) {
      Out(p.seq, k::kError, errorText);
      return;
    }
    switch (p.type) {
      case k::kSendInit: {
        const auto ours = std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
        decode_ = k::Negotiate(k::DecodeInit(ours), k::DecodeInit(p.data)).decode;
        Out(p.seq, k::kAck, answer);
        return;
      }
      case k::kFileHeader:
        fileName.assign(p.data.begin(), p.data.end());
        break;
      case k::kData: {
        // A repeat whose first copy came is answered, not stored again.
        if (!stored_[p.seq]) {
          std::vector<std::uint8_t> decoded;
          EXPECT_TRUE(k::DecodeData(p.data, decode_, decoded));
          stored_[p.seq].emplace(decoded.begin(), decoded.end());
        }
        if (dropAckOnce == p.seq) {
          dropAckOnce.reset();
          return;
        }
        break;
      }
      default:
        break;
    }
    Out(p.seq, k::kAck, "");
  }
  fakes::ScriptedLine& line_;
  k::PacketReader reader_;
  k::Prefixes decode_;
  std::array<std::optional<std::string>, k::kSequenceModulo> stored_;  // by packet number
};

// A file with every byte value in it, over several Data packets.
std::string Contents() { return Pattern(1000) + std::string("\x01\x0d\x7f\x80\xff#", 6); }

void SendOne(XferRig& x, std::string_view name) {
  x.Name(name);
  x.rig.Run([&] { xfer::KermitSend(x.app(), xfer::KermitMode::Image); });
}

TEST(KermitSend, SendsOneFileAsSendInitFileDataEndOfFileAndBreak) {
  XferRig x;
  x.rig.WriteFile("DATA.BIN", Contents());
  ScriptedReceiver peer(x.rig.peer());
  SendOne(x, "data.bin");
  EXPECT_THAT(peer.types, MatchesRegex("SFD+ZB"));
  for (std::size_t i = 0; i < peer.seqs.size(); ++i) EXPECT_EQ(peer.seqs[i], i) << "packet " << i;
  EXPECT_EQ(peer.fileName, "DATA.BIN");
  EXPECT_EQ(peer.Data(), Contents());
  EXPECT_THAT(x.screen(), HasSubstr("File Sent\r\n"));
  EXPECT_THAT(x.screen(), EndsWith("\aAll Files Sent\r\n"));
}

TEST(KermitSend, SendsANakedPacketAgainUnderItsNumber) {
  for (const std::uint8_t type : {k::kSendInit, k::kFileHeader, k::kData, k::kEndOfFile}) {
    SCOPED_TRACE(static_cast<char>(type));
    XferRig x;
    x.rig.WriteFile("DATA.BIN", Contents());
    ScriptedReceiver peer(x.rig.peer());
    peer.nakOnce = type;
    SendOne(x, "data.bin");
    const std::size_t at = peer.types.find(static_cast<char>(type));
    ASSERT_NE(at, std::string::npos);
    ASSERT_LT(at + 1, peer.types.size());
    EXPECT_EQ(peer.types[at + 1], static_cast<char>(type)) << peer.types;
    EXPECT_EQ(peer.seqs[at + 1], peer.seqs[at]);
    EXPECT_EQ(peer.Data(), Contents());
    EXPECT_THAT(x.screen(), EndsWith("\aAll Files Sent\r\n"));
  }
}

// With a window of 4 a lost answer or a NAK costs only the one packet: it
// goes again under its number while the rest of the window stands.
TEST(KermitSend, AWindowSendsAgainOnlyThePacketNotAnswered) {
  // The plain answer with CAPAS windows and WINDO 4.
  constexpr std::string_view kWindowAnswer = "~* @-#Y1 $$";
  struct Case {
    const char* name;
    bool nak;  // else the answer is lost
  } const cases[] = {{"a NAK", true}, {"a lost ACK", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XferRig x;
    x.rig.WriteFile("DATA.BIN", Contents());
    ScriptedReceiver peer(x.rig.peer());
    peer.answer = kWindowAnswer;
    constexpr std::uint8_t kSecondData = 3;  // S 0, F 1, D 2 and on
    if (c.nak) {
      peer.nakOnce = k::kData;
    } else {
      peer.dropAckOnce = kSecondData;
    }
    SendOne(x, "data.bin");
    const std::uint8_t again = c.nak ? kSecondData - 1 : kSecondData;
    std::array<int, k::kSequenceModulo> dataSends{};
    for (std::size_t i = 0; i < peer.types.size(); ++i) {
      if (peer.types[i] == k::kData) ++dataSends[peer.seqs[i]];
    }
    for (std::uint8_t seq = 2; seq < k::kSequenceModulo && dataSends[seq] > 0; ++seq) {
      EXPECT_EQ(dataSends[seq], seq == again ? 2 : 1) << "packet " << int{seq} << " of " << peer.types;
    }
    EXPECT_THAT(peer.types, MatchesRegex("SFD+ZB"));
    EXPECT_EQ(peer.Data(), Contents());
    EXPECT_THAT(x.screen(), EndsWith("\aAll Files Sent\r\n"));
  }
}

TEST(KermitSend, TheReceiversErrorPacketEndsTheSendWithItsMessage) {
  XferRig x;
  x.rig.WriteFile("DATA.BIN", Contents());
  ScriptedReceiver peer(x.rig.peer());
  peer.errorOn = k::kData;
  peer.errorText = "Disk full";
  SendOne(x, "data.bin");
  EXPECT_THAT(peer.types, MatchesRegex("SFD")) << "nothing more after the Error";
  EXPECT_THAT(x.screen(), HasSubstr("\r\nSend Aborted Remote error: Disk full\r\n"));
  EXPECT_THAT(x.screen(), Not(HasSubstr("File Sent")));
}

TEST(KermitSend, AMissingFileSendsNothing) {
  XferRig x;
  ScriptedReceiver peer(x.rig.peer());
  SendOne(x, "none.bin");
  EXPECT_THAT(x.screen(), HasSubstr("No Such File(s)\r\n"));
  EXPECT_THAT(x.screen(), Not(HasSubstr("All Files Sent")));
  EXPECT_EQ(peer.types, "");
  EXPECT_EQ(x.rig.peer().sent(), "");
}

}  // namespace
