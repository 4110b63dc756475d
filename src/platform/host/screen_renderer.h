// platform/host/screen_renderer.h: mirrors the PC's 80x25 text screen on the
// host terminal. Each frame sends only the cells that changed since the last
// one, with attributes as SGR colours, bold and reverse; the cursor is put
// where the PC's cursor is.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/host/terminal.h"

namespace platform::host {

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

class ScreenRenderer {
 public:
  explicit ScreenRenderer(Terminal& terminal) : terminal_(terminal) {}

  // The host screen holds something else now: the next frame draws it all.
  void Invalidate() { drawn_ = false; }
  // Sends what differs from the last frame. Characters 80h-FFh go out as the
  // terminal shows the PC character set; control characters show as blanks.
  void Render(const ScreenImage& image);

  // The escape sequence that selects a PC attribute (always from SGR 0).
  [[nodiscard]] static std::string Sgr(std::uint8_t attribute);

 private:
  void MoveTo(unsigned row, unsigned column);
  void WriteGapOrMove(const ScreenImage& image, unsigned row, unsigned column);
  void EraseRestOfLine(unsigned row, unsigned column);
  void Put(std::uint8_t c);
  void Send();

  Terminal& terminal_;
  bool drawn_ = false;
  std::array<std::uint8_t, kRenderedBytes> shown_{};
  std::uint8_t attribute_ = 0x07;   // selected on the host now
  bool cursorKnown_ = false;        // where the host's cursor is, when known
  unsigned cursorRow_ = 0;
  unsigned cursorColumn_ = 0;
  std::string pending_;             // escape sequences and ASCII not yet sent
};

}  // namespace platform::host
