// platform/io/screen_sink.h: where the PC's 80x25 text screen is shown on the
// host. The module runner hands it frames; the host decides how to draw them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::io {

inline constexpr unsigned kRenderedRows = 25;
inline constexpr unsigned kRenderedColumns = 80;
inline constexpr std::size_t kRenderedBytes = kRenderedRows * kRenderedColumns * 2;

// One frame: a character and an attribute per cell, row by row.
struct ScreenImage {
  std::span<const std::uint8_t, kRenderedBytes> cells;
  std::uint8_t cursorRow = 0;
  std::uint8_t cursorColumn = 0;
  unsigned bells = 0;
};

class ScreenSink {
 public:
  virtual ~ScreenSink() = default;
  // The host screen holds something else now: the next frame draws it all.
  virtual void Invalidate() = 0;
  // Shows the frame.
  virtual void Render(const ScreenImage& image) = 0;
};

}  // namespace platform::io
