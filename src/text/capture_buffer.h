// text/capture_buffer.h: the capture storage and its capture file, read by
// the status screen and the BUFF command.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/app.h"
#include "core/file_record.h"

namespace text {

struct CaptureBuffer : core::App::Extension {
  std::span<std::uint8_t> storage;  // taken once at start-up
  std::uint16_t count = 0;
  std::uint16_t size = 0;
  bool captureOn = false;
  bool fileOpen = false;
  bool append = false;
  bool senderHeld = false;           // the stop character went out for a slow write
  std::uint8_t indicatorChar = ':';  // shown after each captured LF: "*" when room runs short
  files::FileRecord file;
  std::array<std::uint8_t, 512> fileBuffer{};
};

inline CaptureBuffer& Capture(core::App& app) { return app.Get<CaptureBuffer>(); }

}  // namespace text
