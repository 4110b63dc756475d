#include "xfer/internal/link.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "tests/fakes/rig.h"

namespace {

using platform::Milliseconds;
using platform::Seconds;
using xfer::internal::LineEvent;
using xfer::internal::Link;
using xfer::internal::RoundTrip;

struct LinkRig {
  LinkRig() { rig.OpenPort(); }
  std::uint64_t Now() { return rig.clock().Now(); }
  fakes::Rig rig;
  Link link{rig.app()};
};

TEST(Link, WaitsItsMillisecondsOfWallTimeWhateverTheLoopConstant) {
  // The calibration only scales the timed receive's unit: a miscalibrated
  // loop must not stretch or shrink a protocol's time-out.
  for (const std::uint16_t loopConstant : {200, 400, 100, 7}) {
    SCOPED_TRACE(loopConstant);
    LinkRig r;
    r.rig.app().params.msLoopConstant.Set(loopConstant);
    const std::uint64_t start = r.Now();
    EXPECT_EQ(r.link.Receive(1000).event, LineEvent::Timeout);
    EXPECT_GE(r.Now() - start, Milliseconds(1000).iterations);
    EXPECT_LT(r.Now() - start, Milliseconds(1000).iterations + loopConstant);
    EXPECT_EQ(r.link.NowMs(), r.Now() / Milliseconds(1).iterations);
  }
}

TEST(Link, ReceivesAByteWhenItComesAndZeroMeansOnlyWhatIsHere) {
  LinkRig r;
  EXPECT_EQ(r.link.Receive(0).event, LineEvent::Timeout);
  EXPECT_EQ(r.Now(), 0U);
  r.rig.peer().Send("\xC5", Milliseconds(300));
  const xfer::internal::LineByte got = r.link.Receive(1000);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value, 0xC5) << "all 8 bits";
  EXPECT_EQ(r.Now(), Milliseconds(300).iterations);
}

TEST(Link, DrainsWhatTheRingHoldsInOrderWithoutWaiting) {
  LinkRig r;
  r.rig.peer().Send("ABCDEFGH");
  ASSERT_EQ(r.link.Receive(1000).value, 'A');  // the wait brings the rest into the ring
  const std::uint64_t start = r.Now();
  std::array<std::uint8_t, 4> small{};
  ASSERT_EQ(r.link.Drain(small), 4U);
  EXPECT_EQ(std::string(small.begin(), small.end()), "BCDE");
  std::array<std::uint8_t, 16> big{};
  ASSERT_EQ(r.link.Drain(big), 3U);
  EXPECT_EQ(std::string(big.begin(), big.begin() + 3), "FGH");
  EXPECT_EQ(r.link.Drain(big), 0U);
  EXPECT_EQ(r.Now(), start);
}

TEST(Link, EscapeEndsAWaitButNotATakeFromTheRing) {
  LinkRig r;
  r.rig.Keys("a\x1b");
  EXPECT_EQ(r.link.Receive(serial::kWaitForEver).event, LineEvent::Escape) << "the 'a' is dropped";

  r.rig.peer().Send("Z");
  ASSERT_TRUE(r.link.Receive(1000).ok());
  r.rig.peer().Send("Y");
  r.rig.clock().Delay(Milliseconds(1));
  r.rig.Keys("\x1b");
  const xfer::internal::LineByte streamed = r.link.Next(1000);
  EXPECT_TRUE(streamed.ok()) << "a byte in the ring is taken without a look at the keyboard";
  EXPECT_EQ(streamed.value, 'Y');
  EXPECT_EQ(r.link.Next(1000).event, LineEvent::Escape) << "seen once the ring is dry";

  r.rig.Keys("b");
  EXPECT_FALSE(r.link.EscapeTyped());
  r.rig.Keys("\x9b");  // bit 7 does not count
  EXPECT_TRUE(r.link.EscapeTyped());
}

// With a direct connection the carrier is taken as on, but a line whose
// own carrier was up and falls (a connection closed, a caller hung up) is
// lost all the same; one that never had a carrier (a cable without DCD) is
// not, and its waits run their length.
TEST(Link, ALostCarrierEndsAWaitAtOnceDirectOrNotUnlessTheLineNeverHadOne) {
  struct Case {
    std::string_view what;
    bool direct;
    bool carrierAtStart;
    LineEvent ends;
  };
  const Case cases[] = {
      {"dialled line", false, true, LineEvent::LineLost},
      {"direct line that closes", true, true, LineEvent::LineLost},
      {"direct cable without a carrier", true, false, LineEvent::Timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkRig r;
    r.rig.app().params.directConnect = c.direct ? 1 : 0;
    r.rig.peer().SetCarrier(c.carrierAtStart);
    EXPECT_EQ(r.link.LineLost(), !c.direct && !c.carrierAtStart);
    r.rig.clock().After(Seconds(5), [&] { r.rig.peer().SetCarrier(false); });
    EXPECT_EQ(r.link.Receive(10000).event, c.ends);
    EXPECT_LE(r.Now(), Seconds(c.ends == LineEvent::LineLost ? 6 : 11).iterations);
    EXPECT_EQ(r.link.LineLost(), c.ends == LineEvent::LineLost);
    // Every later wait ends at once.
    const std::uint64_t before = r.Now();
    if (c.ends == LineEvent::LineLost) {
      EXPECT_EQ(r.link.Receive(serial::kWaitForEver).event, LineEvent::LineLost);
      EXPECT_EQ(r.Now(), before);
    }
  }
}

TEST(RoundTrip, FollowsASlowAnswerAtOnceAndForgetsItAQuarterAtATime) {
  RoundTrip unheard;
  EXPECT_FALSE(unheard.known());
  unheard.Heard(0);
  EXPECT_TRUE(unheard.known()) << "a line too fast to measure is still measured";

  RoundTrip trip(400);
  EXPECT_EQ(trip.Ms(), 400U);
  trip.Heard(10);
  EXPECT_EQ(trip.Ms(), 300U);
  trip.Heard(1000);
  EXPECT_EQ(trip.Ms(), 1000U);
  EXPECT_EQ(trip.WaitMs(3, 100, 10000), 3020);
  EXPECT_EQ(trip.WaitMs(3, 100, 2000), 2000);
  EXPECT_EQ(RoundTrip(0).WaitMs(3, 100, 2000), 100);
}

}  // namespace
