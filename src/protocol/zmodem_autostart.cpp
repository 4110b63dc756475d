/*
 * Feeds each byte to the frame parser and turns a completed Rqinit header into Receive, a Rinit
 * into Send.
 */
#include "protocol/zmodem_autostart.h"

namespace zmodem {

AutoStart AutoStartDetector::FeedParser(std::uint8_t byte) {
  if (parser_.Feed(byte) != Parser::Event::Header) return AutoStart::None;
  if (parser_.header().type == Frame::Rqinit) return AutoStart::Receive;
  if (parser_.header().type == Frame::Rinit) return AutoStart::Send;
  return AutoStart::None;
}

}  // namespace zmodem
