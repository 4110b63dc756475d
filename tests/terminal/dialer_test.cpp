#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/modes.h"
#include "serial/serial.h"
#include "terminal/dialer.h"
#include "tests/terminal/terminal_rig.h"

namespace {

using core::Mode;
using platform::Milliseconds;
using platform::Seconds;
using terminal_test::Ms;
using testing::HasSubstr;
using testing::Not;

struct Dialer : terminal_test::OpenRig {
  Dialer() {
    settings::SetTextField(app().params.dialPrefix, settings::kDialPrefixWidth, "ATDT");
    settings::SetTextField(app().params.phoneNumber, settings::kPhoneNumberWidth, "5551234");
    rig.peer().SetCarrier(false);
    rig.clock().SetIdleLimit(Seconds(100000));  // the waits end by themselves
  }
  // Answers where the dial sequence went: nullopt when it returned (carrier).
  std::optional<Mode> Dial() {
    std::optional<Mode> mode;
    try {
      rig.Run([&] { terminal::RunDialSequence(app()); });
    } catch (const core::SwitchMode& to) {
      mode = to.next;
    }
    return mode;
  }
  std::size_t Count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t at = rig.screen().find(text); at != std::string::npos; at = rig.screen().find(text, at + 1)) ++n;
    return n;
  }
};

TEST(RunDialSequence, ReturnsOnCarrierShowingWhatTheModemSays) {
  Dialer d;
  d.rig.peer().On("ATDT5551234\r").Reply("\r\nCONNECT 2400\r\n", Seconds(3)).RaiseCarrierAfter(Seconds(4));
  EXPECT_EQ(d.Dial(), std::nullopt);
  EXPECT_EQ(d.rig.screen(),
            "Now Dialing: 5551234\r\nAwaiting Carrier (ESC to abort)\r\n\r\nCONNECT 2400\r\n\aCarrier Detected\r\n");
  EXPECT_TRUE(d.rig.peer().dtr());
  EXPECT_EQ(d.Sent(), "ATDT5551234\r");
}

struct AttemptsCase {
  std::uint8_t redialCount;
  std::size_t attempts;
};

TEST(RunDialSequence, MakesRedialCountPlusOneAttemptsThenGoesToTheMainMenu) {
  for (const AttemptsCase c : {AttemptsCase{0, 1}, {2, 3}, {15, 16}}) {
    SCOPED_TRACE(int(c.redialCount));
    Dialer d;
    d.app().params.redialCount = c.redialCount;
    d.app().params.dialTimeoutSec = 45;
    EXPECT_EQ(d.Dial(), Mode::MainMenu);
    EXPECT_EQ(d.Count("Now Dialing: 5551234\r\n"), c.attempts);
    EXPECT_EQ(d.Count("No Carrier Detected\r\n"), c.attempts);
    EXPECT_FALSE(d.rig.peer().dtr());
    // Each attempt: 2 s before dialling, the dial itself, 45 s of waiting,
    // 2 s of message; 45 s between attempts.
    const std::uint64_t least = c.attempts * Ms(49000) + (c.attempts - 1) * Ms(45000);
    EXPECT_GE(d.rig.clock().Now(), least);
    EXPECT_LT(d.rig.clock().Now(), least + c.attempts * Ms(1000));
  }
}

TEST(RunDialSequence, ABlankNumberDialsNothingButStillAwaitsCarrier) {
  for (const std::string_view number : {"", "                    12345"}) {
    SCOPED_TRACE(number);
    Dialer d;
    d.app().params.phoneNumber = d.app().defaults.phoneNumber;  // thirty blanks
    number.copy(d.app().params.phoneNumber.data(), number.size());
    serial::SetDtr(d.app(), false);
    d.rig.clock().After(Seconds(5), [&] { d.rig.peer().SetCarrier(true); });
    EXPECT_EQ(d.Dial(), std::nullopt);
    EXPECT_THAT(d.rig.screen(), Not(HasSubstr("Now Dialing")));
    EXPECT_EQ(d.Sent(), "");
    EXPECT_TRUE(d.rig.peer().dtr());
    EXPECT_LT(d.rig.clock().Now(), Ms(5300));
  }
}

TEST(RunDialSequence, ACaretMInTheNumberSendsACrAndWaitsForQuietBeforeTheRest) {
  Dialer d;
  settings::SetTextField(d.app().params.phoneNumber, settings::kPhoneNumberWidth, "9^M555");
  std::uint64_t fiveAt = 0;
  d.rig.peer().On("ATDT9\r").Reply("OK\r\n", Milliseconds(10));
  d.rig.peer().On("5").Then([&] { fiveAt = d.rig.clock().Now(); });
  d.rig.clock().After(Seconds(10), [&] { d.rig.peer().SetCarrier(true); });
  d.Dial();
  EXPECT_EQ(d.Sent(), "ATDT9\r555\r");
  // The modem's "OK" is swallowed by the quiet wait, not shown.
  EXPECT_THAT(d.rig.screen(), Not(HasSubstr("OK")));
  EXPECT_GT(fiveAt, Ms(2010) + 500 * 80);
}

TEST(RunDialSequence, TheDefaultPrefixSendsTenBlanks) {
  Dialer d;
  d.app().params.dialPrefix = d.app().defaults.dialPrefix;
  d.rig.clock().After(Seconds(5), [&] { d.rig.peer().SetCarrier(true); });
  d.Dial();
  EXPECT_EQ(d.Sent(), "          5551234\r");
}

TEST(RunDialSequence, EscDuringTheWaitDropsDtrAtOnce) {
  Dialer d;
  d.rig.clock().After(Seconds(10), [&] { d.rig.Keys("x\x9b"); });  // ESC with bit 7 set counts too
  EXPECT_EQ(d.Dial(), Mode::MainMenu);
  EXPECT_FALSE(d.rig.peer().dtr());
  EXPECT_LT(d.rig.clock().Now(), Ms(10100));
  EXPECT_EQ(d.Count("Awaiting Carrier"), 1U);
}

TEST(RunDialSequence, ATimeOutOfZeroWaitsAboutOneHundredAndNineMinutes) {
  Dialer d;
  d.app().params.dialTimeoutSec = 0;
  d.rig.clock().After(Seconds(6500), [&] { d.rig.peer().SetCarrier(true); });
  EXPECT_EQ(d.Dial(), std::nullopt);
  EXPECT_THAT(d.rig.screen(), Not(HasSubstr("No Carrier")));
}

TEST(RunDialSequence, ATimeOutOfZeroPausesTwoHundredFiftySixSecondsBetweenAttempts) {
  Dialer d;
  d.app().params.dialTimeoutSec = 0;
  d.app().params.redialCount = 1;
  EXPECT_EQ(d.Dial(), Mode::MainMenu);
  // Two waits of 65,536 cycles of 100 ms, 2 s before each dial and 2 s after
  // each failure, 256 s between; and the dialling itself.
  const std::uint64_t expected = 2 * (Ms(6553600) + Ms(4000)) + Ms(256000);
  EXPECT_GE(d.rig.clock().Now(), expected);
  EXPECT_LT(d.rig.clock().Now(), expected + 2 * Ms(1000));
}

}  // namespace
