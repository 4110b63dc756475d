// The `tcp:` and `telnet:` backends.
#include "platform/host/internal/net_line.h"

#include <poll.h>

#include <chrono>
#include <thread>

namespace platform::host::internal {
namespace {

constexpr auto kStartConnectWait = std::chrono::seconds(10);
constexpr int kConnectingPollMillis = 10;

}  // namespace

NetLine::NetLine(HostPort where, Protocol protocol) : where_(std::move(where)), protocol_(protocol) {
  // The start of the run may wait for the host: the program cannot begin
  // without its line, and a refusal is reported before the screen is taken.
  connection_.Connect(where_, protocol_);
  const auto giveUp = std::chrono::steady_clock::now() + kStartConnectWait;
  while (connection_.status() == NetConnection::Status::Connecting && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    connection_.Progress();
  }
  if (connection_.connected()) return;
  const std::string address = where_.host + ":" + where_.port;
  connection_.Close();
  switch (connection_.failure()) {
    case NetConnection::Failure::Refused: throw LineError{"connection to " + address + " refused"};
    case NetConnection::Failure::Unreachable: throw LineError{"cannot reach " + address};
    default: throw LineError{"no answer from " + address};
  }
}

void NetLine::SetDtr(bool on) {
  if (!on) {
    connection_.Close();
  } else if (connection_.status() == NetConnection::Status::Closed) {
    connection_.Connect(where_, protocol_);
  }
}

int NetLine::MillisUntilTick() const {
  // Held back, the socket is not waited on: look again soon whether the
  // peer has taken our output.
  if (connection_.status() == NetConnection::Status::Connecting || connection_.readHeld()) return kConnectingPollMillis;
  return -1;
}

std::string NetLine::Describe() const {
  return (protocol_ == Protocol::Telnet ? "telnet:" : "tcp:") + where_.host + ":" + where_.port;
}

}  // namespace platform::host::internal
