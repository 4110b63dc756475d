#include "xfer/internal/zmodem_window.h"

#include <algorithm>

namespace xfer::internal {
namespace {

// On a line that can damage data, and after damage on any (the subpackets
// are smaller then), the window is this many subpackets: it bounds what one
// damaged subpacket makes us send again, and the sender's lead on a slow
// line.
constexpr std::size_t kDamagedWindowBlocks = 16;
// On a line that loses nothing, never less than this: the least of what
// the line's own buffers hold.
constexpr std::size_t kLeastWindowBytes = 64 * 1024;
// Where ZACKs come back this soon, the receiver drains the window faster
// than the scheduler wakes the sender: a window this long keeps it fed.
constexpr std::size_t kQuickWindowBytes = 256 * 1024;
constexpr std::uint64_t kQuickAckMs = 20;
// Until the path is measured the data streams, as far as the line takes it
// (its buffers then bound the lead), and never further than this.
constexpr std::size_t kMostWindowBytes = 4 * 1024 * 1024;
// What the path holds, times this: room for a round trip measured short
// and a rate that varies, so the window never sets the pace.
constexpr std::uint64_t kRoom = 2;
// A ZACK is asked for a quarter of the window at a time, and at least this
// often: the waits for the end of a file count on them coming more often
// than a few round trips on a slow line.
constexpr std::size_t kAskEveryMostBytes = 16 * 1024;
// The rate's span is never shorter: a round trip too short to measure (a
// pty) would make it a pair of ZACKs.
constexpr std::uint64_t kLeastRateSpanMs = 10;

}  // namespace

void ZmodemPath::HeardRoundTrip(std::uint64_t ms) { quickestMs_ = std::min(ms, quickestMs_.value_or(ms)); }

void ZmodemPath::HeardAck(std::uint32_t at, std::uint64_t nowMs) {
  if (!from_ || at < from_->at) {
    from_ = Ack{at, nowMs};
    return;
  }
  const std::uint64_t span = nowMs - from_->ms;
  if (span < std::max(quickestMs_.value_or(0), kLeastRateSpanMs)) return;
  const std::uint64_t rate = std::uint64_t{at - from_->at} * 1000 / span;
  const std::uint64_t fastest = bytesPerSecond_.value_or(0);
  bytesPerSecond_ = std::max(rate, fastest - fastest / 4);
  from_ = Ack{at, nowMs};
}

std::size_t ZmodemWindowBytes(const ZmodemWindowInputs& in) {
  std::size_t window = kDamagedWindowBlocks * in.blockSize;
  if (in.lossless && in.blockSize == kZmodemLargestBlock) {
    if (in.roundTripMs && in.bytesPerSecond) {
      const std::uint64_t path = kRoom * *in.bytesPerSecond * *in.roundTripMs / 1000;
      const std::size_t least = in.lastAckMs && *in.lastAckMs <= kQuickAckMs ? kQuickWindowBytes : kLeastWindowBytes;
      window = static_cast<std::size_t>(std::clamp<std::uint64_t>(path, least, kMostWindowBytes));
    } else {
      window = kMostWindowBytes;
    }
  }
  if (in.receiverBuffer != 0) window = std::min(window, in.receiverBuffer);
  return window;
}

std::size_t ZmodemAskEveryBlocks(std::size_t windowBytes, std::size_t blockSize) {
  const std::size_t bytes = std::min(windowBytes / 4, kAskEveryMostBytes);
  return std::max<std::size_t>(bytes / blockSize, 1);
}

}  // namespace xfer::internal
