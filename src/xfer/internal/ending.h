// xfer/internal/ending.h: the one place where the engines show how a file
// and a run end, and their one way through a full disk: the file layer's
// failure comes back as Outcome::DiskFull.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/app.h"
#include "files/file_layer.h"
#include "xfer/outcome.h"

namespace xfer::internal {

enum class Direction : std::uint8_t { Sending, Receiving };

// "File Sent" or "File Received".
void ShowFileDone(core::App& app, Direction direction);
// "File Incomplete": a received file shorter than its sender said it is. It
// is kept, but never counts as received.
void ShowFileIncomplete(core::App& app);
// "All Files Sent" or "All Files Received".
void ShowRunDone(core::App& app, Direction direction);
// The reason a run ended early, on a line before the heading (nothing for
// ESC and a protocol error); a peer's cancel shows `cancelled`.
void ShowReason(core::App& app, Outcome outcome, std::string_view cancelled);
// The heading of a run that ended early; Kermit puts its reason after it.
void ShowAborted(core::App& app, Direction direction, std::string_view reason = {});

// A write or close of a received file: false when the disk is full or the
// drive refuses it (the file layer has closed the file with what fitted).
template <class Write>
[[nodiscard]] bool WriteOrDiskFull(Write&& write) {
  try {
    return std::forward<Write>(write)();
  } catch (const files::JobAborted&) {
    return false;
  }
}


}  // namespace xfer::internal
