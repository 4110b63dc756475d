// ZMODEM sends that end cleanly: the batch's end against receivers that
// answer, go quiet, cancel or lose the line, and a receiver started online
// that gets nothing (no name, no match, or a caller in the answer role).
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serial/serial.h"
#include "tests/xfer/xfer_rig.h"
#include "tests/xfer/zmodem_peer.h"
#include "xfer/zmodem.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using xfer_test::Pattern;
using xfer_test::XferRig;
using xfer_test::ZmodemReceiverPeer;
using zmodem::Frame;
using zmodem::Header;

std::string Cans() { return std::string(8, '\x18') + std::string(8, '\b'); }

std::string HexBytes(const Header& h) {
  std::vector<std::uint8_t> out;
  zmodem::Encoder::HexHeader(h, out);
  return {out.begin(), out.end()};
}

std::string Zfin() { return HexBytes(Header{Frame::Fin, {}}); }
std::string Zrinit() { return HexBytes(Header::WithFlags(Frame::Rinit, zmodem::kCanFullDuplex | zmodem::kCanFcs32)); }

// How a receiver meets the sender's ZFIN.
enum class AtFin : std::uint8_t { Answers, Silent, LineLost, Cancels, LosesTheFirst, RepeatsZrinitFirst };

class EndingReceiver : public ZmodemReceiverPeer {
 public:
  EndingReceiver(fakes::ScriptedLine& line, AtFin atFin) : ZmodemReceiverPeer(line), atFin_(atFin) {}

 protected:
  void OnHeader(const Header& h) override {
    if (h.type != Frame::Fin) {
      ZmodemReceiverPeer::OnHeader(h);
      return;
    }
    ++finsSeen_;
    switch (atFin_) {
      case AtFin::Answers:
        ZmodemReceiverPeer::OnHeader(h);
        break;
      case AtFin::Silent:
        break;
      case AtFin::LineLost:
        line_.SetCarrier(false);
        break;
      case AtFin::Cancels:
        Raw(Cans());
        break;
      case AtFin::LosesTheFirst:
        // As rz does after its time-out: ZRINIT again, then the second
        // ZFIN gets its answer.
        if (finsSeen_ == 1) {
          line_.Send(Zrinit(), platform::Seconds(10));
        } else {
          ZmodemReceiverPeer::OnHeader(h);
        }
        break;
      case AtFin::RepeatsZrinitFirst:
        // The answer to a ZEOF that went twice crosses the ZFIN.
        Raw(Zrinit());
        ZmodemReceiverPeer::OnHeader(h);
        break;
    }
  }

 private:
  AtFin atFin_;
  int finsSeen_ = 0;
};

TEST(ZmodemSendEnd, OoGoesOnlyAfterTheReceiversZfinAndNothingGoesToAReceiverThatHasGone) {
  struct Case {
    std::string_view what;
    AtFin atFin;
    int zfins;      // how many ZFIN went
    bool oo;        // "OO" went after the last
  };
  const Case cases[] = {
      {"answers", AtFin::Answers, 1, true},
      {"silent", AtFin::Silent, 1, false},
      {"line lost", AtFin::LineLost, 1, false},
      {"cancels", AtFin::Cancels, 1, false},
      {"loses the first ZFIN", AtFin::LosesTheFirst, 2, true},
      {"a late ZRINIT crosses the ZFIN", AtFin::RepeatsZrinitFirst, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XferRig x;
    x.rig.WriteFile("ONE.BIN", Pattern(3000));
    EndingReceiver peer(x.rig.peer(), c.atFin);
    x.Name("one.bin");
    const std::uint64_t start = x.rig.clock().Now();
    ASSERT_FALSE(x.rig.Run([&] { xfer::ZmodemSend(x.app()); }));
    ASSERT_EQ(peer.files.size(), 1u);
    EXPECT_EQ(peer.files[0].data, Pattern(3000));
    EXPECT_EQ(peer.Count(Frame::Fin), c.zfins);
    EXPECT_THAT(peer.received, EndsWith(c.oo ? Zfin() + "OO" : Zfin()));
    EXPECT_LT(x.rig.clock().Now() - start, platform::Seconds(40).iterations);
  }
}

void ReceiverWaits(fakes::ScriptedLine& line) {
  // rz's first ZRINIT, and the ones it sends again while nobody answers.
  for (unsigned s = 0; s <= 20; s += 10) line.Send(Zrinit(), platform::Seconds(s));
}

// Answered while the receiver has asked three times.
void TypeLate(XferRig& x, std::string_view keys) {
  x.rig.clock().After(platform::Seconds(25), [&x, keys] { x.rig.Keys(keys); });
}

TEST(ZmodemAutoStart, AReceiverGivenNoFileIsCancelledOnceAndLeavesNothingOnTheLine) {
  struct Case {
    std::string_view what;
    std::string_view typed;
  };
  const Case cases[] = {{"no name", "\r"}, {"no match", "nosuch.zzz\r"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XferRig x;
    ZmodemReceiverPeer peer(x.rig.peer());
    ReceiverWaits(x.rig.peer());
    TypeLate(x, c.typed);
    ASSERT_FALSE(x.rig.Run([&] { xfer::RunZmodemAutoStart(x.app(), zmodem::AutoStart::Send); }));
    const std::string& screen = x.screen();
    EXPECT_THAT(screen, HasSubstr("Enter Filename:"));
    EXPECT_EQ(screen.find("Enter Filename:"), screen.rfind("Enter Filename:"));
    EXPECT_THAT(screen, HasSubstr("\r\nZMODEM nothing sent: the remote's receive is cancelled\r\n\aResuming Link\r\n"));
    EXPECT_THAT(peer.received, EndsWith(Cans()));
    EXPECT_EQ(peer.Count(Frame::Rqinit), 0);
    // The receiver's ZRINITs do not wait to be shown online.
    EXPECT_FALSE(serial::SerialPending(x.app()));
  }
}

TEST(ZmodemAutoStart, InTheAnswerRoleACallersReceiveIsRefusedOnTheLineWithoutAPrompt) {
  XferRig x;
  x.app().params.role = 1;  // answer
  ZmodemReceiverPeer peer(x.rig.peer());
  ReceiverWaits(x.rig.peer());
  x.rig.clock().After(platform::Seconds(25), [&x] { x.rig.Keys("local.txt\r"); });
  ASSERT_FALSE(x.rig.Run([&] { xfer::RunZmodemAutoStart(x.app(), zmodem::AutoStart::Send); }));
  EXPECT_THAT(x.screen(), Not(HasSubstr("Enter Filename")));
  EXPECT_THAT(x.screen(), HasSubstr("\r\nZMODEM receive refused: use SEND to download\r\n"));
  EXPECT_THAT(peer.received, HasSubstr(Cans() + "\r\nZMODEM receive refused: use SEND to download\r\n"));
  EXPECT_EQ(peer.Count(Frame::Rqinit), 0);
  EXPECT_EQ(peer.files.size(), 0u);
}

}  // namespace
