// The driver's handler takes a whole host read at once while the UART's
// vector leads to it; these runs check that it keeps every ring rule the
// byte-by-byte handler keeps, by running each one twice: once with the
// driver's own vector, once with a hook in the vector that chains to the
// driver's handler (as a resident program would), which gets every byte
// through the UART.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "tests/fakes/rig.h"

namespace {

using platform::Milliseconds;
using serial::SerialAvailable;
using serial::SerialGet;

enum class Vector { Own, Hooked };

// A rig with the port open, and with Vector::Hooked a hook in the vector.
class Port {
 public:
  explicit Port(Vector vector) {
    rig.OpenPort();
    if (vector == Vector::Hooked) {
      core::App& app = rig.app();
      const platform::pc::FarAddress hook = rig.machine().RegisterHandler([this, &app] {
        ++hookCalls;
        serial::ReceiveInterrupt(app);
      });
      rig.machine().WriteVector(app.install.irqVectorSlot, hook);
    }
  }
  // Waits without reading, long enough to count as a busy program.
  void LeaveTheRingAlone() {
    rig.clock().Delay(Milliseconds(1));
    rig.clock().Delay(serial::kBusyProgram);
  }
  // What has gone out on the line so far.
  std::string Sent() {
    rig.machine().FlushOutput();
    return rig.peer().sent();
  }
  // Everything someone reading the ports or the ring could tell.
  std::string State() {
    const serial::ReceiveRing& ring = rig.app().serial.ring;
    std::string s = "count " + std::to_string(ring.count) + ", sent '" + Sent() + "', UART ";
    platform::pc::Uart& uart = rig.uart();
    if (uart.DataReady()) {
      s += "holds a byte";
    } else {
      s += "read, last '" + std::string(1, static_cast<char>(uart.Read(0))) + "'";
    }
    s += ", ends of interrupt " + std::to_string(rig.machine().endOfInterruptCount());
    return s;
  }

  fakes::Rig rig;
  unsigned hookCalls = 0;
};

std::string Letters(std::size_t n, std::size_t from = 0) {
  std::string s;
  for (std::size_t i = from; i < from + n; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}

// One run: what it saw at each step, for both vectors to be compared, and
// checked against what the rules say.
struct Scenario {
  const char* name;
  std::function<std::vector<std::string>(Port&)> run;
  std::vector<std::string> expected;  // in the same form as the run's
};

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> kScenarios = {
      {"XOFF goes at exactly 960 held, not at 959",
       [](Port& p) {
         p.rig.peer().Send(Letters(959));
         p.LeaveTheRingAlone();
         std::vector<std::string> seen{p.State()};
         p.rig.peer().Send(Letters(1, 959));
         p.LeaveTheRingAlone();
         seen.push_back(p.State());
         return seen;
       },
       // One more interrupt than bytes: the 513th was held back once, until
       // the program counted as busy.
       {"count 959, sent '', UART read, last 'W', ends of interrupt 960",
        "count 960, sent '\x13', UART read, last 'X', ends of interrupt 961"}},
      {"XON goes once the ring drains below 64, not at 64",
       [](Port& p) {
         p.rig.peer().Send(Letters(1000));
         p.LeaveTheRingAlone();
         std::vector<std::string> seen{p.Sent()};
         while (p.rig.app().serial.ring.count > 64) (void)SerialGet(p.rig.app());
         seen.push_back(p.Sent());
         (void)SerialGet(p.rig.app());
         seen.push_back(p.Sent());
         return seen;
       },
       {"\x13", "\x13", "\x13\x11"}},
      {"a full ring leaves the rest in the UART and the host, and loses nothing",
       [](Port& p) {
         const std::string sent = Letters(10000);  // more than one host read
         p.rig.peer().Send(sent);
         p.LeaveTheRingAlone();
         std::vector<std::string> seen{p.State()};
         std::string got;
         while (got.size() < sent.size() && SerialAvailable(p.rig.app())) {
           got.push_back(static_cast<char>(SerialGet(p.rig.app())));
         }
         seen.push_back(got == sent ? "all in order" : "lost or reordered");
         seen.push_back(p.State());
         return seen;
       },
       {"count 1024, sent '\x13', UART holds a byte, ends of interrupt 1026", "all in order",
        // A program that reads on keeps the ring low: one XON, no more XOFF.
        "count 0, sent '\x13\x11', UART read, last '" + Letters(1, 9999) + "', ends of interrupt 10018"}},
      {"a reading program takes a burst with the ring at half at most, and no XOFF",
       [](Port& p) {
         core::App& app = p.rig.app();
         p.rig.peer().Send(Letters(5000), Milliseconds(5));
         std::string got;
         std::uint16_t most = 0;
         while (got.size() < 5000) {
           const serial::Received r = serial::ReceiveTimed(app, 1000);
           if (!r.ok) break;
           got.push_back(static_cast<char>(r.value));
           most = std::max(most, app.serial.ring.count);
         }
         return std::vector<std::string>{got == Letters(5000) ? "all in order" : "lost or reordered",
                                         "most held " + std::to_string(most), p.State()};
       },
       // Each look the program takes while a burst is held back is an
       // interrupt that leaves the byte in the UART.
       {"all in order", "most held 511",
        "count 0, sent '', UART read, last '" + Letters(1, 4999) + "', ends of interrupt 9628"}},
  };
  return kScenarios;
}

TEST(ReceiveInBulk, KeepsEveryRingRuleTheByteByByteHandlerKeeps) {
  for (const Scenario& scenario : Scenarios()) {
    SCOPED_TRACE(scenario.name);
    Port own(Vector::Own);
    Port hooked(Vector::Hooked);
    const std::vector<std::string> bulk = scenario.run(own);
    const std::vector<std::string> byByte = scenario.run(hooked);
    EXPECT_EQ(bulk, scenario.expected);
    EXPECT_EQ(bulk, byByte) << "the UART, the ring or the line differ from delivery byte by byte";
    EXPECT_GT(hooked.hookCalls, 0U);
  }
}

TEST(ReceiveInBulk, AHookInTheVectorGetsEveryByteThroughTheUart) {
  // The hook may look at every byte (a module watching for a sequence), so
  // none may bypass it.
  Port p(Vector::Hooked);
  p.rig.peer().Send(Letters(300));
  p.rig.clock().Delay(Milliseconds(1));
  EXPECT_EQ(p.hookCalls, 300U);
  EXPECT_EQ(p.rig.app().serial.ring.count, 300);
}

TEST(ReceiveInBulk, TheHookTakenOutLeavesTheDriversHandlerAlone) {
  Port p(Vector::Hooked);
  core::App& app = p.rig.app();
  p.rig.machine().WriteVector(app.install.irqVectorSlot, app.serial.handlerAddress);
  p.rig.peer().Send(Letters(300));
  p.rig.clock().Delay(Milliseconds(1));
  EXPECT_EQ(p.hookCalls, 0U);
  EXPECT_EQ(app.serial.ring.count, 300);
}

}  // namespace
