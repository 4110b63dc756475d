// xfer/progress.h: the one-line progress display of the streaming protocols:
// the file's name, bytes done of the length, the share done, the rate and
// the time left, rewritten in place (it ends in CR) a few times a second.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"

namespace xfer {

// The figures of one line; the caller measures them.
struct ProgressFigures {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;  // the length, when the peer said it
  std::uint64_t bytesPerSecond = 0;    // 0: not known yet
};

// The line as shown: at most 79 characters and a CR, blank-padded so that
// it covers a longer line before it.
[[nodiscard]] std::string FormatProgress(std::string_view name, const ProgressFigures& figures);

class ProgressLine {
 public:
  // `name` as it is to be shown (an 8.3 name fits); `startAt` is where a
  // resumed file begins, so the rate counts only what this run moved.
  ProgressLine(core::App& app, std::string_view name, std::optional<std::uint64_t> total,
               std::uint64_t startAt = 0);

  // Shows `done` when the last line is old enough (every 250 ms), so the
  // caller may call it after every block.
  void Update(std::uint64_t done);
  // Shows the last figures whatever the time, then a new line.
  void Finish(std::uint64_t done);

 private:
  void Show(std::uint64_t done, std::uint64_t nowMs);  // times on the link's clock (internal::NowMs)

  core::App& app_;
  std::string name_;
  std::optional<std::uint64_t> total_;
  std::uint64_t startAt_;
  std::uint64_t startedMs_;
  std::uint64_t lastShownMs_ = 0;
  bool shownOnce_ = false;
};

}  // namespace xfer
