#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/host/screen_renderer.h"
#include "platform/pc/machine.h"
#include "tests/fakes/fake_terminal.h"
#include "tests/fakes/scripted_line.h"
#include "tests/fakes/virtual_clock.h"

namespace {

using platform::pc::FarAddress;
using platform::pc::Machine;

struct Pc {
  Pc() : line(clock), display(terminal), machine(line, terminal, display, 0x3F8) {
    machine.AttachClock(clock);
    clock.AttachTarget(machine);
  }
  // The minimal set-up a driver does: OUT2 and IER bit 0, IRQ4 unmasked, the
  // handler in vector 0Ch.
  void Enable(std::function<void()> handler, Machine::BulkReceiver bulk = {}) {
    machine.WriteVector(0x30, machine.RegisterHandler(std::move(handler), std::move(bulk)));
    machine.PortOut(0x3FC, 0x0B);
    machine.PortOut(0x3F9, 0x01);
    machine.PortOut(0x21, machine.PortIn(0x21) & ~0x10);
  }
  fakes::VirtualClock clock;
  fakes::FakeTerminal terminal;
  fakes::ScriptedLine line;
  platform::host::ScreenRenderer display;
  Machine machine;
};

TEST(Uart, DivisorAndLineControlReachTheLine) {
  Pc pc;
  pc.machine.PortOut(0x3FB, 0x80);
  pc.machine.PortOut(0x3F8, 0x03);
  pc.machine.PortOut(0x3F9, 0x00);
  pc.machine.PortOut(0x3FB, 0x1F);  // 8 bits, 2 stop, even parity
  EXPECT_EQ(pc.machine.uart().divisor(), 3);
  EXPECT_EQ(pc.line.settings().baud, 38400U);
  EXPECT_EQ(pc.line.settings().dataBits, 8U);
  EXPECT_EQ(pc.line.settings().stopBits, 2U);
  EXPECT_EQ(pc.line.settings().parity, platform::io::Parity::Even);
  EXPECT_EQ(platform::pc::Uart::BaudForDivisor(385), 300U);
  EXPECT_EQ(platform::pc::Uart::BaudForDivisor(1563), 75U);
  EXPECT_EQ(pc.machine.PortIn(0x3F9) & 0x0F, 0) << "IER, not the divisor, once DLAB is off";
}

TEST(Uart, InterruptIsLevelTriggeredUntilTheReceiverBufferIsRead) {
  Pc pc;
  int calls = 0;
  bool read = false;
  pc.Enable([&] {
    ++calls;
    if (read) pc.machine.PortIn(0x3F8);
    pc.machine.PortOut(0x20, 0x20);
  });
  pc.line.Send("ab");
  pc.machine.Pump();
  EXPECT_EQ(calls, 1) << "a handler that leaves the byte is not called again at once";
  EXPECT_TRUE(pc.machine.uart().DataReady());
  pc.machine.Pump();
  EXPECT_EQ(calls, 2) << "still pending at the next pump";
  read = true;
  pc.machine.Pump();
  EXPECT_EQ(calls, 4) << "both bytes delivered once read";
  EXPECT_FALSE(pc.machine.uart().DataReady());
  EXPECT_EQ(pc.machine.endOfInterruptCount(), 4U);
}

TEST(Uart, MaskedOrDisabledInterruptsAreNotDelivered) {
  Pc pc;
  int calls = 0;
  pc.Enable([&] {
    ++calls;
    pc.machine.PortIn(0x3F8);
  });
  pc.machine.PortOut(0x21, pc.machine.PortIn(0x21) | 0x10);
  pc.line.Send("a");
  pc.machine.Pump();
  EXPECT_EQ(calls, 0);
  pc.machine.PortOut(0x21, pc.machine.PortIn(0x21) & ~0x10);
  EXPECT_EQ(calls, 1) << "unmasking delivers the pending byte";
  pc.machine.PortOut(0x3FC, 0x03);  // OUT2 off gates the line
  pc.line.Send("b");
  pc.machine.Pump();
  EXPECT_EQ(calls, 1);
}

TEST(Uart, ModemSignalsFollowTheLine) {
  Pc pc;
  pc.line.SetCarrier(false);
  EXPECT_EQ(pc.machine.PortIn(0x3FE) & 0x80, 0);
  pc.line.SetCarrier(true);
  EXPECT_EQ(pc.machine.PortIn(0x3FE) & 0x80, 0x80);
  pc.machine.PortOut(0x3FC, 0x01);
  pc.machine.PortOut(0x3FC, 0x00);
  EXPECT_THAT(pc.line.dtrChanges(), testing::ElementsAre(true, false));
  EXPECT_NE(pc.machine.PortIn(0x3FD) & 0x20, 0) << "transmitter ready";
}

TEST(VectorTable, HoldsFarPointersAsWords) {
  Pc pc;
  pc.machine.WriteVector(0x2C, FarAddress{0xBEEF, 0x1234});
  EXPECT_EQ(pc.machine.ReadVector(0x2C), (FarAddress{0xBEEF, 0x1234}));
  EXPECT_EQ(pc.machine.irqVectorSlot(), 0x30);
}

TEST(Transmit, BytesGoOutInOrderAtTheNextWait) {
  Pc pc;
  for (const char c : std::string_view("hello")) pc.machine.PortOut(0x3F8, static_cast<std::uint8_t>(c));
  EXPECT_EQ(pc.line.sent(), "");
  pc.clock.Delay({1});
  EXPECT_EQ(pc.line.sent(), "hello");
  EXPECT_EQ(pc.line.writeCalls(), 1U);
}

// A receive handler with a bulk receiver that takes at most `most` bytes a
// call, each recording what it got.
struct BulkHandler {
  explicit BulkHandler(Pc& pc, std::size_t most = SIZE_MAX) : most(most) {
    pc.Enable(
        [this, &pc] {
          perByte.push_back(static_cast<char>(pc.machine.PortIn(0x3F8)));
          pc.machine.PortOut(0x20, 0x20);
        },
        [this](std::span<const std::uint8_t> bytes) {
          offered.emplace_back(bytes.begin(), bytes.end());
          return std::min(bytes.size(), this->most);
        });
  }
  std::size_t most;
  std::string perByte;
  std::vector<std::string> offered;
};

TEST(BulkReceive, AWholeHostReadGoesToTheBulkReceiverAsThroughTheUart) {
  Pc pc;
  BulkHandler handler(pc);
  pc.line.Send("abcdef");
  pc.machine.Pump();
  EXPECT_THAT(handler.offered, testing::ElementsAre("abcdef"));
  EXPECT_EQ(handler.perByte, "");
  // As after six interrupts, each byte read and its interrupt ended.
  EXPECT_FALSE(pc.machine.uart().DataReady());
  EXPECT_EQ(pc.machine.endOfInterruptCount(), 6U);
  EXPECT_EQ(pc.machine.PortIn(0x3F8), 'f');
  EXPECT_EQ(pc.machine.PortIn(0x3FD) & 0x01, 0) << "no data ready in the LSR";
}

TEST(BulkReceive, WhatTheBulkReceiverLeavesGoesToTheHandlerThroughTheUart) {
  Pc pc;
  BulkHandler handler(pc, 2);
  pc.line.Send("abcdefg");
  pc.machine.Pump();
  EXPECT_THAT(handler.offered, testing::ElementsAre("abcdefg", "defg", "g"));
  EXPECT_EQ(handler.perByte, "cf");
  EXPECT_EQ(pc.machine.endOfInterruptCount(), 7U);

  // Taking none, with a handler that leaves the byte: it stays pending in
  // the UART, and the host line is not read further.
  pc.Enable([&] { pc.machine.PortOut(0x20, 0x20); }, [](std::span<const std::uint8_t>) { return std::size_t{0}; });
  pc.line.Send("hi");
  pc.machine.Pump();
  pc.line.Send("jk");
  pc.machine.Pump();
  EXPECT_TRUE(pc.machine.uart().DataReady());
  EXPECT_EQ(pc.machine.PortIn(0x3F8), 'h');
  EXPECT_EQ(pc.line.unreadBytes(), 2U);
}

// Where the receive interrupt would not reach the handler the bulk receiver
// goes with, no byte goes to it: what happens is what the UART does alone.
struct NoBulkCase {
  const char* name;
  std::function<void(Pc&)> change;
  bool handlerRuns;
};

TEST(BulkReceive, OnlyWhileTheInterruptWouldReachItsHandler) {
  const NoBulkCase cases[] = {
      {"IRQ 4 masked", [](Pc& pc) { pc.machine.PortOut(0x21, 0xFF); }, false},
      {"receive interrupt disabled", [](Pc& pc) { pc.machine.PortOut(0x3F9, 0x00); }, false},
      {"OUT2 off", [](Pc& pc) { pc.machine.PortOut(0x3FC, 0x03); }, false},
      // The handler's read would get the divisor latch and leave the byte.
      {"DLAB set", [](Pc& pc) { pc.machine.PortOut(0x3FB, 0x80); }, true},
      {"a foreign vector",
       [](Pc& pc) {
         pc.machine.WriteVector(0x30, FarAddress{0x1234, 0x5678});
       },
       false},
  };
  for (const NoBulkCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    BulkHandler handler(pc);
    c.change(pc);
    pc.line.Send("ab");
    pc.machine.Pump();
    EXPECT_THAT(handler.offered, testing::IsEmpty());
    EXPECT_EQ(!handler.perByte.empty(), c.handlerRuns);
    EXPECT_TRUE(pc.machine.uart().DataReady()) << "the first byte waits in the UART";
  }

  // Another handler in the vector, hooked in front: it gets every byte.
  Pc pc;
  BulkHandler handler(pc);
  std::string hooked;
  pc.machine.WriteVector(0x30, pc.machine.RegisterHandler([&] {
    hooked.push_back(static_cast<char>(pc.machine.PortIn(0x3F8)));
    pc.machine.PortOut(0x20, 0x20);
  }));
  pc.line.Send("abc");
  pc.machine.Pump();
  EXPECT_EQ(hooked, "abc");
  EXPECT_THAT(handler.offered, testing::IsEmpty());
}

}  // namespace
