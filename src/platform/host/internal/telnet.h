// platform/host/internal/telnet.h: the telnet protocol (RFC 854) as far as an
// 8-bit line needs it: BINARY (RFC 856) both ways and SUPPRESS-GO-AHEAD
// (RFC 858) are negotiated, every other option is refused, and the option
// state follows RFC 1143 so that no negotiation loops.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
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
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;

class TelnetCodec {
 public:
  // What we ask for when the connection opens (either side of the call).
  [[nodiscard]] std::vector<std::uint8_t> Start();

  // One byte from the network. Returns it when it is data; commands and
  // negotiation are taken here, and the answers they need are queued for
  // TakeReplies().
  std::optional<std::uint8_t> Feed(std::uint8_t byte);
  [[nodiscard]] std::vector<std::uint8_t> TakeReplies();

  // Data for the network: IAC doubled always; a CR followed by NUL while
  // our side is not in binary mode, as the NVT rules want.
  void Encode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) const;

  // Binary mode in each direction, once both sides have agreed.
  [[nodiscard]] bool binaryOut() const { return us_[kOptionBinary] == Side::Yes; }
  [[nodiscard]] bool binaryIn() const { return him_[kOptionBinary] == Side::Yes; }

 private:
  enum class State : std::uint8_t { Data, Iac, Will, Wont, Do, Dont, Sub, SubIac };
  enum class Side : std::uint8_t { No, Yes, WantYes };

  void ReceiveWill(std::uint8_t option);
  void ReceiveWont(std::uint8_t option);
  void ReceiveDo(std::uint8_t option);
  void ReceiveDont(std::uint8_t option);
  void Reply(std::uint8_t command, std::uint8_t option);
  static bool Supported(std::uint8_t option) {
    return option == kOptionBinary || option == kOptionSuppressGoAhead;
  }

  State state_ = State::Data;
  bool afterCr_ = false;  // the last data byte was CR: a NUL after it is padding
  std::size_t subLength_ = 0;
  std::array<Side, 256> us_{};   // options we perform
  std::array<Side, 256> him_{};  // options the peer performs
  std::vector<std::uint8_t> replies_;
};

}  // namespace platform::host::internal
