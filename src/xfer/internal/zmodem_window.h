// xfer/internal/zmodem_window.h: how far the ZMODEM sender runs ahead of the
// receiver's ZACKs. The window is what the path holds, measured from the
// ZACKs: their quickest round trip times the rate they acknowledge data at,
// twice over for room, within a floor and a ceiling; a receiver that gave
// its buffer's size gets no more than that unacknowledged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace xfer::internal {

inline constexpr std::size_t kZmodemLargestBlock = 1024;

// What the ZACKs have shown of the path, kept from file to file.
class ZmodemPath {
 public:
  // An answer's round trip, from the ZFILE to its ZRPOS or from a ZCRCQ
  // with data to its ZACK. The quickest is kept: the others waited behind
  // data queued on the way, and the path's length is what it holds
  // without a queue.
  void HeardRoundTrip(std::uint64_t ms);
  // A ZACK for `at`: with an earlier one at least a round trip before it,
  // the bytes between them over the time between them is the rate the
  // receiver takes data at. So wide a span keeps ZACKs that come in a
  // bunch (a receiver that woke late) from seeming a fast line.
  void HeardAck(std::uint32_t at, std::uint64_t nowMs);
  // The sender went back (a ZRPOS) or began another file: the next ZACK
  // starts a new span.
  void WentBack() { from_.reset(); }

  [[nodiscard]] std::optional<std::uint64_t> RoundTripMs() const { return quickestMs_; }
  // The fastest of the recent rates (an older one counts for less each
  // time): a receiver that paused once does not shrink the window.
  [[nodiscard]] std::optional<std::uint64_t> BytesPerSecond() const { return bytesPerSecond_; }

 private:
  struct Ack {
    std::uint32_t at;
    std::uint64_t ms;
  };
  std::optional<std::uint64_t> quickestMs_;
  std::optional<std::uint64_t> bytesPerSecond_;
  std::optional<Ack> from_;
};

struct ZmodemWindowInputs {
  bool lossless = false;                        // the line loses nothing (Line::Reliable)
  std::size_t blockSize = kZmodemLargestBlock;  // the subpackets' size now
  std::size_t receiverBuffer = 0;               // from its ZRINIT; 0: it takes a stream
  std::optional<std::uint64_t> lastAckMs;       // the latest ZCRCQ's round trip
  std::optional<std::uint64_t> roundTripMs;     // ZmodemPath's
  std::optional<std::uint64_t> bytesPerSecond;  // ZmodemPath's
};

// The unacknowledged bytes allowed.
[[nodiscard]] std::size_t ZmodemWindowBytes(const ZmodemWindowInputs& in);
// How often a subpacket asks for a ZACK (ZCRCQ), in subpackets of
// `blockSize`, under a window of `windowBytes`.
[[nodiscard]] std::size_t ZmodemAskEveryBlocks(std::size_t windowBytes, std::size_t blockSize);

}  // namespace xfer::internal
