#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serial/serial.h"
#include "tests/fakes/rig.h"

namespace {

using platform::Milliseconds;
using platform::Seconds;
using serial::SerialAvailable;
using serial::SerialGet;

struct BaudCase {
  unsigned baud;
  bool ok;
  std::uint16_t divisor;
};
constexpr BaudCase kBaudCases[] = {
    {74, false, 0},   {75, true, 1563}, {110, true, 1051}, {150, true, 771}, {300, true, 385},
    {600, true, 192}, {1200, true, 96}, {2400, true, 48},  {4800, true, 24}, {9600, true, 12},
    {19200, true, 6}, {38400, true, 3}, {38401, false, 0}, {57600, true, 2}, {76800, false, 0},
    {115200, true, 1},
};

TEST(SetBaudRate, ProgramsTheDivisorLatchForEveryValidSpeed) {
  fakes::Rig rig;
  rig.OpenPort();
  for (const BaudCase& c : kBaudCases) {
    SCOPED_TRACE(c.baud);
    const std::uint16_t before = rig.uart().divisor();
    EXPECT_EQ(serial::SetBaudRate(rig.app(), c.baud), c.ok);
    EXPECT_EQ(rig.uart().divisor(), c.ok ? c.divisor : before);
    EXPECT_EQ(rig.uart().lcr() & 0x80, 0) << "DLAB left on";
  }
}

TEST(SetBaudRate, FastRatesUseRateModeAndASpeedTheLineRefusesChangesNothing) {
  fakes::Rig rig;
  rig.OpenPort();
  ASSERT_TRUE(serial::SetBaudRate(rig.app(), 19200));
  EXPECT_TRUE(serial::SetBaudRate(rig.app(), 921600));
  EXPECT_TRUE(rig.uart().rateMode());
  EXPECT_EQ(rig.uart().divisor(), 9216);
  EXPECT_EQ(rig.peer().settings().baud, 921600U);
  EXPECT_TRUE(serial::SetBaudRate(rig.app(), 9600)) << "back to the 8250's divisor";
  EXPECT_FALSE(rig.uart().rateMode());
  EXPECT_EQ(rig.peer().settings().baud, 9600U);
  EXPECT_FALSE(serial::SetBaudRate(rig.app(), 230401)) << "no standard rate";

  rig.peer().fastestSpeed = 115200;  // a device that stops there
  EXPECT_FALSE(serial::SetBaudRate(rig.app(), 460800));
  EXPECT_EQ(rig.peer().settings().baud, 9600U);
  EXPECT_EQ(rig.uart().divisor(), 12);
  EXPECT_FALSE(rig.uart().rateMode());
  EXPECT_EQ(rig.uart().lcr() & 0x80, 0) << "DLAB left on";
  EXPECT_TRUE(rig.peer().dtr()) << "DTR stays as it was";
}

TEST(SerialOpen, ProgramsThreeHundredBaudSevenEvenOneAndRaisesDtr) {
  fakes::Rig rig;
  rig.OpenPort();
  EXPECT_EQ(rig.uart().divisor(), 385);
  EXPECT_EQ(rig.uart().lcr(), 0x1A);  // 7 data bits, even parity, 1 stop bit
  EXPECT_EQ(rig.uart().mcr(), 0x0B);  // DTR, RTS, OUT2
  EXPECT_EQ(rig.uart().ier(), 0x01);
  EXPECT_EQ(rig.machine().picMask() & 0x18, 0);
  EXPECT_TRUE(rig.peer().dtr());
  EXPECT_EQ(rig.peer().settings().baud, 300U);
  EXPECT_EQ(rig.peer().settings().dataBits, 7U);
  EXPECT_EQ(rig.peer().settings().parity, platform::io::Parity::Even);
}

TEST(SerialOpen, TwiceThenCloseRestoresTheOriginalVector) {
  fakes::Rig rig;
  const std::uint16_t slot = rig.app().install.irqVectorSlot;
  const platform::pc::FarAddress original{0x1234, 0x5678};
  rig.machine().WriteVector(slot, original);
  rig.OpenPort();
  serial::SerialOpen(rig.app());
  EXPECT_NE(rig.machine().ReadVector(slot), original);
  serial::SerialClose(rig.app());
  EXPECT_EQ(rig.machine().ReadVector(slot), original);
  EXPECT_EQ(rig.uart().ier(), 0);
  EXPECT_EQ(rig.machine().picMask() & 0x18, 0x18);
  EXPECT_TRUE(rig.uart().dtr()) << "a call survives the program's end";
}

TEST(LineControl, EachSetterChangesOnlyItsOwnBits) {
  fakes::Rig rig;
  rig.OpenPort();
  core::App& app = rig.app();
  serial::SetDataBits(app, 1);
  EXPECT_EQ(rig.uart().lcr(), 0x1B);
  serial::SetParity(app, 0);
  EXPECT_EQ(rig.uart().lcr(), 0x13);
  serial::SetParity(app, 1);
  EXPECT_EQ(rig.uart().lcr(), 0x0B);
  serial::SetStopBits(app, 1);
  EXPECT_EQ(rig.uart().lcr(), 0x0F);
  serial::SetBreak(app, true);
  EXPECT_EQ(rig.uart().lcr(), 0x4F);
  serial::SetBreak(app, false);
  EXPECT_EQ(rig.uart().lcr(), 0x0F);
  EXPECT_THAT(rig.peer().breakChanges(), testing::ElementsAre(true, false));
  serial::SetDtr(app, false);
  EXPECT_EQ(rig.uart().mcr(), 0x0A);
  EXPECT_FALSE(rig.peer().dtr());
}

std::string Bytes(std::size_t n, char c = 'x') { return std::string(n, c); }

// Waits without reading, long enough to count as a busy program.
void LeaveTheRingAlone(fakes::Rig& rig) {
  rig.clock().Delay(Milliseconds(1));
  rig.clock().Delay(serial::kBusyProgram);
}

TEST(ReceiveRing, AReadingProgramTakesABurstWithoutXoff) {
  fakes::Rig rig;
  rig.OpenPort();
  core::App& app = rig.app();
  rig.peer().Send(Bytes(1029), Milliseconds(5));  // one 1K XMODEM block
  serial::SetReceiveTimeout(app, 1000);
  for (int i = 0; i < 1029; ++i) {
    ASSERT_TRUE(serial::ReceiveTimed(app, app.state.receiveTimeout).ok) << i;
    EXPECT_LE(app.serial.ring.count, serial::kBurstLimit);
  }
  rig.machine().FlushOutput();
  EXPECT_EQ(rig.peer().sent(), "");
}

TEST(ReceiveRing, SendsOneXoffAtNineHundredSixtyAndOneXonBelowSixtyFour) {
  fakes::Rig rig;
  rig.OpenPort();
  core::App& app = rig.app();
  rig.peer().Send(Bytes(1000));
  LeaveTheRingAlone(rig);
  EXPECT_EQ(app.serial.ring.count, 1000);
  rig.machine().FlushOutput();
  EXPECT_EQ(rig.peer().sent(), "\x13");
  while (app.serial.ring.count >= 64) (void)SerialGet(app);
  rig.machine().FlushOutput();
  EXPECT_EQ(rig.peer().sent(), "\x13\x11");
  while (SerialAvailable(app)) (void)SerialGet(app);
  rig.machine().FlushOutput();
  EXPECT_EQ(rig.peer().sent(), "\x13\x11");
}

TEST(ReceiveRing, AFullRingHoldsTheRestBackAndLosesNothing) {
  // Mended on purpose: the PC original emptied the ring at the 1,024th byte.
  fakes::Rig rig;
  rig.OpenPort();
  core::App& app = rig.app();
  std::string sent;
  for (int i = 0; i < 3000; ++i) sent.push_back(static_cast<char>('A' + i % 26));
  rig.peer().Send(sent);
  LeaveTheRingAlone(rig);
  EXPECT_EQ(app.serial.ring.count, serial::kRingSize);
  std::string got;
  while (got.size() < sent.size() && SerialAvailable(app)) got.push_back(static_cast<char>(SerialGet(app)));
  EXPECT_EQ(got, sent);
}

TEST(ReceiveTimed, TimesOutAfterTheQuietTime) {
  fakes::Rig rig;
  rig.OpenPort();
  serial::SetReceiveTimeout(rig.app(), 1000);
  const std::uint64_t start = rig.clock().Now();
  const serial::Received r = serial::ReceiveTimed(rig.app(), rig.app().state.receiveTimeout);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(rig.clock().Now() - start, Seconds(1).iterations);
}

TEST(ReceiveTimed, ReturnsAByteAsSoonAsItArrives) {
  fakes::Rig rig;
  rig.OpenPort();
  serial::SetReceiveTimeout(rig.app(), 1000);
  rig.peer().Send("\xC5", Milliseconds(300));
  const std::uint64_t start = rig.clock().Now();
  const serial::Received r = serial::ReceiveTimed(rig.app(), rig.app().state.receiveTimeout);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, 0xC5) << "all 8 bits";
  EXPECT_EQ(rig.clock().Now() - start, Milliseconds(300).iterations);
}

TEST(ReceiveTimed, EscapeAndCarrierLossEndTheWaitAtOnce) {
  fakes::Rig rig;
  rig.OpenPort();
  serial::SetReceiveTimeout(rig.app(), serial::kWaitForEver);
  rig.Keys("a\x1b");
  const serial::Received esc = serial::ReceiveTimed(rig.app(), rig.app().state.receiveTimeout);
  EXPECT_FALSE(esc.ok);
  EXPECT_EQ(esc.value, 0x1B);

  rig.clock().After(Seconds(5), [&] { rig.peer().SetCarrier(false); });
  const std::uint64_t start = rig.clock().Now();
  const serial::Received lost = serial::ReceiveTimed(rig.app(), rig.app().state.receiveTimeout);
  EXPECT_FALSE(lost.ok);
  EXPECT_EQ(lost.value, 0);
  EXPECT_LE(rig.clock().Now() - start, Seconds(6).iterations);
}

TEST(CarrierPresent, DirectConnectCountsAsCarrierAlways) {
  fakes::Rig rig;
  rig.OpenPort();
  rig.peer().SetCarrier(false);
  EXPECT_FALSE(serial::CarrierPresent(rig.app()));
  rig.app().params.directConnect = 1;
  EXPECT_TRUE(serial::CarrierPresent(rig.app()));
  EXPECT_FALSE(serial::SerialCarrier(rig.app()));
  serial::SetReceiveTimeout(rig.app(), 100);
  EXPECT_EQ(serial::ReceiveTimed(rig.app(), rig.app().state.receiveTimeout).value, 0);  // a time-out, not a carrier loss
}

TEST(ModemInitString, IsSentWithCaretsUnlessItStartsWithABlank) {
  fakes::Rig rig;
  settings::SetTextField(rig.app().defaults.modemInitString, settings::kModemInitWidth, "ATZ^M");
  rig.OpenPort();
  rig.machine().FlushOutput();
  EXPECT_EQ(rig.peer().sent(), "ATZ\r");

  fakes::Rig blank;
  blank.OpenPort();
  blank.machine().FlushOutput();
  EXPECT_EQ(blank.peer().sent(), "");
}

TEST(ModemSendString, SwallowsTheModemsAnswerAfterACarriageReturn) {
  fakes::Rig rig;
  rig.OpenPort();
  rig.peer().On("AT\r").Reply("AT\r\r\nOK\r\n", Milliseconds(20));
  serial::ModemSendString(rig.app(), "AT^M");
  EXPECT_FALSE(SerialAvailable(rig.app()));
}

TEST(ModemDial, SendsPrefixNumberAndCarriageReturn) {
  fakes::Rig rig;
  rig.OpenPort();
  settings::SetTextField(rig.app().params.dialPrefix, settings::kDialPrefixWidth, "ATDT");
  serial::ModemDial(rig.app(), "555^A1");
  rig.machine().FlushOutput();
  EXPECT_EQ(rig.peer().sent(), "ATDT555\x01" "1\r");
}

TEST(SendByte, GathersBytesIntoFewHostWrites) {
  fakes::Rig rig;
  rig.OpenPort();
  rig.machine().FlushOutput();
  const std::size_t before = rig.peer().writeCalls();
  for (int i = 0; i < 500; ++i) serial::SendByte(rig.app(), static_cast<std::uint8_t>(i));
  serial::Delay1ms(rig.app());
  EXPECT_EQ(rig.peer().sent().size(), 500U);
  EXPECT_EQ(rig.peer().writeCalls() - before, 1U);
}

}  // namespace
