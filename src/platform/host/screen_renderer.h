// platform/host/screen_renderer.h: mirrors the PC's 80x25 text screen on the
// host terminal. Each frame sends only the cells that changed since the last
// one, with attributes as SGR colours, bold and reverse; the cursor is put
// where the PC's cursor is.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/io/screen_sink.h"
#include "platform/io/terminal.h"

namespace platform::host {

class ScreenRenderer final : public io::ScreenSink {
 public:
  explicit ScreenRenderer(io::Terminal& terminal) : terminal_(terminal) {}

  void Invalidate() override { drawn_ = false; }
  // Sends what differs from the last frame. Characters 80h-FFh go out as the
  // terminal shows the PC character set; control characters show as blanks.
  void Render(const io::ScreenImage& image) override;

  // The escape sequence that selects a PC attribute (always from SGR 0).
  [[nodiscard]] static std::string Sgr(std::uint8_t attribute);

 private:
  void MoveTo(unsigned row, unsigned column);
  void WriteGapOrMove(const io::ScreenImage& image, unsigned row, unsigned column);
  void EraseRestOfLine(unsigned row, unsigned column);
  void Put(std::uint8_t c);
  void Send();

  io::Terminal& terminal_;
  bool drawn_ = false;
  std::array<std::uint8_t, io::kRenderedBytes> shown_{};
  std::uint8_t attribute_ = 0x07;   // selected on the host now
  bool cursorKnown_ = false;        // where the host's cursor is, when known
  unsigned cursorRow_ = 0;
  unsigned cursorColumn_ = 0;
  std::string pending_;             // escape sequences and ASCII not yet sent
};

}  // namespace platform::host
