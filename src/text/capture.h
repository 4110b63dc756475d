// text/capture.h: the capture of received text into the capture buffer and
// from there, as it fills, to a disk file or a device (the sender held with
// the stop character only while a slow sink catches up), and the Text File
// Download menu.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/app.h"
#include "core/modes.h"
#include "text/capture_buffer.h"

namespace text {

inline constexpr std::string_view kTypeCrToContinue = "Type <CR> to continue";

namespace internal {
void CaptureShownChar(core::App& app, std::uint8_t c);
void CatchUpWithTheSender(core::App& app);
}  // namespace internal

// The per-character hook of everything the terminal shows: filter, printer
// echo, store, indicator; with a file open the held text is written every
// 2048 bytes, so the buffer never fills.
// Inline: with neither the printer nor the buffer to feed, there is nothing
// to call for each byte received.
inline void CaptureChar(core::App& app, std::uint8_t c) {
  if (app.params.printerEcho == 0 && !Capture(app).captureOn) return;
  internal::CaptureShownChar(app, c);
}
// The line has nothing more for now. A sender held for a slow write has
// stopped, and what it had in flight has been taken: the held text is
// written, and once the writes keep up the start character lets it go on.
inline void CaptureLineQuiet(core::App& app) {
  if (Capture(app).senderHeld) internal::CatchUpWithTheSender(app);
}
// Shows a received character and captures it.
void ShowAndCapture(core::App& app, std::uint8_t c);

enum class CaptureWrite : bool { Close, Append };
// Writes the held text to the capture file; Close then closes the file,
// Append leaves it open. Without a capture file it says so and changes nothing.
void WriteCaptureBuffer(core::App& app, CaptureWrite how);

// The program is ending without the exit dialogue (a signal): the held
// text is written and the capture file closed, as exit does, without a word.
void CloseCaptureAtEnd(core::App& app);

[[nodiscard]] core::Mode DownloadMenu(core::App& app);

}  // namespace text
