// text/capture.h: the capture of received text into the capture buffer and
// from there to a disk file or a device, with the flow-controlled flush that
// streams a long capture to the file, and the Text File Download menu.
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
}  // namespace internal

// The per-character hook of everything the terminal shows: filter, printer
// echo, store, indicator, and with flow control the flush every 2048 bytes.
// Inline: with neither the printer nor the buffer to feed, there is nothing
// to call for each byte received.
inline void CaptureChar(core::App& app, std::uint8_t c) {
  if (app.params.printerEcho == 0 && !Capture(app).captureOn) return;
  internal::CaptureShownChar(app, c);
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
