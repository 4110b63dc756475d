// platform/host/internal/net_connection.h: one TCP call, raw or telnet,
// made and carried without ever blocking: the name is looked up in the
// background, the connection is made non-blocking, and Progress() moves both
// on when the owner's Tick comes round.
#pragma once

#include <netdb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/host/internal/fd.h"
#include "platform/host/internal/telnet.h"

namespace platform::host::internal {

enum class Protocol : std::uint8_t { Raw, Telnet };

// HOST:PORT, [V6ADDRESS]:PORT, or HOST alone (then `defaultPort`).
struct HostPort {
  std::string host;
  std::string port;
};
[[nodiscard]] std::optional<HostPort> ParseHostPort(std::string_view text, std::string_view defaultPort);

class NetConnection {
 public:
  enum class Status : std::uint8_t { Closed, Connecting, Connected };
  // Why the last call failed to connect or ended.
  enum class Failure : std::uint8_t {
    None,
    Refused,       // nobody listens there: a busy number
    Unreachable,   // no such name, no route, no answer
    PeerClosed,    // the far end hung up
  };

  NetConnection();
  ~NetConnection();
  NetConnection(const NetConnection&) = delete;
  NetConnection& operator=(const NetConnection&) = delete;

  // Starts a call and returns at once.
  void Connect(const HostPort& where, Protocol protocol);
  // Takes a socket a listener has accepted: we are the telnet server then.
  void Adopt(UniqueFd socket, Protocol protocol);
  // Takes an accepted socket and offers telnet: a caller whose first bytes
  // are a telnet command speaks it; one that sends data first, or nothing
  // within `window`, is a raw TCP caller (nc, a script), whose 0xFF bytes
  // must not be doubled. What is written meanwhile waits for the answer.
  void AdoptFindingProtocol(UniqueFd socket, std::chrono::milliseconds window);
  // Still waiting to know whether the caller speaks telnet; the deadline.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> protocolDeadline() const {
    return finding_ ? std::optional(findUntil_) : std::nullopt;
  }
  // The terminal the calling side has (TERMINAL-TYPE, NAWS); kept across calls.
  void SetTerminal(const TelnetTerminal& terminal);
  // Moves a call in progress on (lookup finished, connection made or refused).
  void Progress();
  void Close();

  [[nodiscard]] Status status() const { return status_; }
  [[nodiscard]] bool connected() const { return status_ == Status::Connected; }
  [[nodiscard]] Failure failure() const { return failure_; }
  [[nodiscard]] int fd() const { return status_ == Status::Connected ? socket_.get() : -1; }
  // A descriptor to wait on for received bytes: none while reading is held
  // back because the peer does not take what we send.
  [[nodiscard]] int readDescriptor() const { return readHeld() ? -1 : fd(); }
  // Reading is held back while the peer has not taken what waits for it,
  // and for a moment after a read that brought nothing but commands.
  [[nodiscard]] bool readHeld() const {
    return connected() && (output_.size() >= kReadHoldBacklog ||
                           (pausedUntil_ != Clock::time_point{} && Clock::now() < pausedUntil_));
  }
  [[nodiscard]] const TelnetCodec* telnet() const { return protocol_ == Protocol::Telnet ? &telnet_ : nullptr; }

  // Data bytes (telnet commands taken out); notices the far end hanging up.
  std::size_t Read(std::span<std::uint8_t> out);
  void Write(std::span<const std::uint8_t> data);
  void Flush();
  [[nodiscard]] std::size_t PendingOutput() const { return output_.size() + heldOutput_.size(); }
  // A line break: telnet's BRK command; a raw connection has no way to send one.
  void SendBreak();

  // Output waiting for a peer beyond which it is no longer read: the
  // program's own data stops well below (the UART is busy from 64 KiB), so
  // only answers to a peer that does not read get this far.
  static constexpr std::size_t kReadHoldBacklog = 96 * 1024;
  // Bytes taken from the socket by one Read: a peer that sends nothing but
  // commands cannot keep us in it for ever.
  static constexpr std::size_t kMaxReadPerCall = 16 * 1024;
  // A peer that sends only commands is read in such pieces this often at
  // most, so that it cannot keep us busy.
  static constexpr std::chrono::milliseconds kCommandFloodPause{10};

 private:
  using Clock = std::chrono::steady_clock;
  struct Lookup;
  void TryNextAddress();
  void Established();
  void Fail(Failure failure);
  // The caller's protocol is known: what waited goes out in it.
  void ProtocolFound(Protocol protocol);

  Status status_ = Status::Closed;
  Failure failure_ = Failure::None;
  Protocol protocol_ = Protocol::Raw;
  std::unique_ptr<Lookup> lookup_;
  addrinfo* addresses_ = nullptr;
  addrinfo* nextAddress_ = nullptr;
  bool anyRefused_ = false;
  UniqueFd socket_;
  TelnetCodec telnet_;
  TelnetTerminal terminal_;
  std::vector<std::uint8_t> raw_;  // received, not yet through the telnet reader
  std::size_t rawPos_ = 0;
  Clock::time_point pausedUntil_{};
  OutputQueue output_;
  std::vector<std::uint8_t> encoded_;
  bool finding_ = false;  // telnet offered, no answer yet
  Clock::time_point findUntil_{};
  std::vector<std::uint8_t> heldOutput_;  // written while finding_, not yet encoded
};

}  // namespace platform::host::internal
