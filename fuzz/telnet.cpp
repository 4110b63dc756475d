// Fuzzes the telnet line's negotiation: TelnetCodec::Feed takes whatever the
// network sends, on either side of a call. For any input:
//  - Feed never fails, and queues at most one answer per command (a 3-byte
//    one, with our terminal type or window size after it at most), and never
//    more than a fixed amount in all, however long the input: a hostile peer
//    cannot make us flood the line;
//  - two of our codecs opening a call settle on binary mode both ways;
//  - data encoded by one comes out of the other unchanged (IAC, CR and NUL
//    included), in binary mode and in NVT mode, and is never taken for a
//    command.
// (Two codecs do not settle when a third party forges commands between them:
// a forged WONT then WILL makes each side acknowledge the other forever, as
// the RFC 1143 rules allow; only the peer itself speaks on a real line.)
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/host/internal/telnet.h"

namespace {

using platform::host::internal::TelnetCodec;
using platform::host::internal::TelnetRole;
using platform::host::internal::TelnetTerminal;

// The longest single answer: SB TERMINAL-TYPE IS with a type of 40 bytes
// that are all FFh, doubled.
constexpr std::size_t kLongestAnswer = 4 + 2 * 40 + 2;
constexpr std::size_t kAnswerBound = 256 * TelnetCodec::kAnswersPerOption * kLongestAnswer;
constexpr int kMaxRounds = 64;

// Feeds `bytes`, keeping the data that comes out.
std::vector<std::uint8_t> FeedAll(TelnetCodec& codec, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> data;
  for (const std::uint8_t b : bytes) {
    if (const auto out = codec.Feed(b)) data.push_back(*out);
  }
  return data;
}

// Gives `toB` to b, then passes answers back and forth until neither side
// has anything to say.
void Converse(TelnetCodec& a, TelnetCodec& b, std::vector<std::uint8_t> toB) {
  for (int round = 0; round < kMaxRounds; ++round) {
    FeedAll(b, toB);
    std::vector<std::uint8_t> toA = b.TakeReplies();
    FeedAll(a, toA);
    toB = a.TakeReplies();
    if (toA.empty() && toB.empty()) return;
  }
  __builtin_trap();  // the negotiation loops
}

void ExpectRoundTrip(TelnetCodec& from, TelnetCodec& to, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> wire;
  from.Encode(data, wire);
  if (FeedAll(to, wire) != std::vector<std::uint8_t>(data.begin(), data.end())) __builtin_trap();
  if (!to.TakeReplies().empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);

  // A bare codec of each role fed the input byte by byte; the client's
  // terminal changes half way.
  for (const TelnetRole role : {TelnetRole::Client, TelnetRole::Server}) {
    TelnetCodec codec(role, TelnetTerminal{std::string(40, '\xFF'), 255, 0xFFFF});
    static_cast<void>(codec.Start());
    std::size_t commands = 0;
    std::size_t replies = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
      static_cast<void>(codec.Feed(input[i]));
      if (input[i] == platform::host::internal::kIac) ++commands;
      if (i == input.size() / 2) {
        replies += codec.TakeReplies().size();
        codec.SetTerminal({"ANSI", 80, 25});
        commands += 1;  // the new window size
      }
    }
    replies += codec.TakeReplies().size();
    if (replies > commands * kLongestAnswer || replies > kAnswerBound + kLongestAnswer) __builtin_trap();
  }

  // A client and a server open a call.
  TelnetCodec a(TelnetRole::Client, TelnetTerminal{"xterm", 80, 24});
  TelnetCodec b(TelnetRole::Server);
  const std::vector<std::uint8_t> startA = a.Start();
  const std::vector<std::uint8_t> startB = b.Start();
  FeedAll(a, startB);
  Converse(a, b, startA);
  const bool agreed = a.binaryOut() && b.binaryIn();
  if (!agreed) __builtin_trap();  // both sides ask for binary mode and both accept it

  ExpectRoundTrip(a, b, input);

  // Two codecs that never negotiated: NVT mode, where CR goes out as CR NUL.
  TelnetCodec plainA;
  TelnetCodec plainB;
  ExpectRoundTrip(plainA, plainB, input);
  return 0;
}
