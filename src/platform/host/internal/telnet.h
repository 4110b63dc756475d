// platform/host/internal/telnet.h: the telnet protocol (RFC 854) as far as an
// 8-bit line and a terminal need it. BINARY (RFC 856) and SUPPRESS-GO-AHEAD
// (RFC 858) both ways; as the calling side also the server's ECHO (RFC 857),
// our TERMINAL-TYPE (RFC 1091) and our window size (NAWS, RFC 1073). Every
// other option is refused. The option state follows RFC 1143, so that no
// negotiation loops, and a peer that repeats itself is not answered again
// until something changed: what a hostile peer can make us send is bounded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::host::internal {

inline constexpr std::uint8_t kIac = 0xFF;
inline constexpr std::uint8_t kDont = 0xFE;
inline constexpr std::uint8_t kDo = 0xFD;
inline constexpr std::uint8_t kWont = 0xFC;
inline constexpr std::uint8_t kWill = 0xFB;
inline constexpr std::uint8_t kSb = 0xFA;
inline constexpr std::uint8_t kSe = 0xF0;
inline constexpr std::uint8_t kOptionBinary = 0;
inline constexpr std::uint8_t kOptionEcho = 1;
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;
inline constexpr std::uint8_t kOptionTerminalType = 24;
inline constexpr std::uint8_t kOptionWindowSize = 31;

// Which end of the call we are: the client called out (and has a terminal
// to describe), the server took a caller in.
enum class TelnetRole : std::uint8_t { Client, Server };

// What the client tells the server about its terminal.
struct TelnetTerminal {
  std::string type;            // TERMINAL-TYPE's answer; empty: "ANSI"
  std::uint16_t columns = 0;   // NAWS; 0 when not known
  std::uint16_t rows = 0;
  friend bool operator==(const TelnetTerminal&, const TelnetTerminal&) = default;
};

class TelnetCodec {
 public:
  explicit TelnetCodec(TelnetRole role = TelnetRole::Client, TelnetTerminal terminal = {});

  // What we ask for when the connection opens (either side of the call).
  [[nodiscard]] std::vector<std::uint8_t> Start();

  // One byte from the network. Returns it when it is data; commands and
  // negotiation are taken here, and the answers they need are queued for
  // TakeReplies().
  std::optional<std::uint8_t> Feed(std::uint8_t byte);
  [[nodiscard]] std::vector<std::uint8_t> TakeReplies();
  [[nodiscard]] std::size_t PendingReplies() const { return replies_.size(); }

  // The terminal has changed (another module, a resized window): a server
  // that asked for the window size is told the new one.
  void SetTerminal(const TelnetTerminal& terminal);

  // Data for the network: IAC doubled always; a CR followed by NUL while
  // our side is not in binary mode, as the NVT rules want.
  void Encode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) const;

  // Binary mode in each direction, once both sides have agreed.
  [[nodiscard]] bool binaryOut() const { return us_[kOptionBinary] == Side::Yes; }
  [[nodiscard]] bool binaryIn() const { return him_[kOptionBinary] == Side::Yes; }
  // The server echoes what we type.
  [[nodiscard]] bool remoteEcho() const { return him_[kOptionEcho] == Side::Yes; }
  [[nodiscard]] bool sendsWindowSize() const { return us_[kOptionWindowSize] == Side::Yes; }

  // Answers one option may cost in a call: an option that keeps being
  // switched on and off is left as it is after this many.
  static constexpr unsigned kAnswersPerOption = 16;
  // The longest subnegotiation we read; a longer one is malformed (and
  // ended by the length limit below).
  static constexpr std::size_t kSubnegotiationKept = 64;

 private:
  enum class State : std::uint8_t { Data, Iac, Will, Wont, Do, Dont, Sub, SubIac };
  enum class Side : std::uint8_t { No, Yes, WantYes };

  void ReceiveWill(std::uint8_t option);
  void ReceiveWont(std::uint8_t option);
  void ReceiveDo(std::uint8_t option);
  void ReceiveDont(std::uint8_t option);
  void Subnegotiation();
  // Queues IAC command option, unless the option has used up its answers.
  void Reply(std::uint8_t command, std::uint8_t option);
  [[nodiscard]] bool CanAnswer(std::uint8_t option) const { return answers_[option] < kAnswersPerOption; }
  void SendTerminalType();
  void SendWindowSize();
  void AppendEscaped(std::uint8_t byte);
  [[nodiscard]] bool WeSupport(std::uint8_t option) const;
  [[nodiscard]] bool HeSupports(std::uint8_t option) const;

  TelnetRole role_;
  TelnetTerminal terminal_;
  State state_ = State::Data;
  bool afterCr_ = false;  // the last data byte was CR: a NUL after it is padding
  std::size_t subLength_ = 0;
  std::vector<std::uint8_t> sub_;  // the first bytes of the subnegotiation being read
  std::array<Side, 256> us_{};   // options we perform
  std::array<Side, 256> him_{};  // options the peer performs
  // A refusal stands until the peer changes its mind: asking again gets no
  // second answer.
  std::array<bool, 256> refusedUs_{};
  std::array<bool, 256> refusedHim_{};
  std::array<std::uint8_t, 256> answers_{};
  std::vector<std::uint8_t> replies_;
};

}  // namespace platform::host::internal
