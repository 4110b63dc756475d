// protocol/zmodem_autostart.h: what the online loop looks for to start a
// ZMODEM transfer by itself, among the bytes it shows: a sender's ZRQINIT
// (what sz sends first) or a receiver's ZRINIT (what rz sends first), as
// whole headers with a good check.
#pragma once

#include <cstdint>

#include "protocol/zmodem_frame.h"

namespace zmodem {

enum class AutoStart : std::uint8_t { None, Receive, Send };

class AutoStartDetector {
 public:
  // Inline: it runs for every byte received online, and a hunting parser
  // passes plain text over without a call.
  [[nodiscard]] AutoStart Feed(std::uint8_t byte) { return parser_.Passes(byte) ? AutoStart::None : FeedParser(byte); }
  // The bytes fed since a ZPAD may still be a start header.
  [[nodiscard]] bool MidHeader() const { return parser_.InFrame(); }

 private:
  AutoStart FeedParser(std::uint8_t byte);

  Parser parser_;
};

}  // namespace zmodem
