#include "platform/pc/video.h"

#include <string>

namespace platform::pc {

void StreamVideo::SetCursor(std::uint8_t, CursorPosition position) {
  cursor_ = position;
  terminal_.OutputRaw("\x1b[" + std::to_string(position.row + 1) + ";" + std::to_string(position.column + 1) + "H");
}

CursorPosition StreamVideo::ReadCursor(std::uint8_t) { return cursor_; }

void StreamVideo::ScrollUp(std::uint8_t lines, std::uint8_t, Window window) {
  const bool wholeScreen = window.top == 0 && window.left == 0 && window.bottom >= 24 && window.right >= 79;
  if (lines == 0 && wholeScreen) {
    terminal_.OutputRaw("\x1b[2J");
    return;
  }
  // A stream terminal scrolls by itself; partial windows are not ours to draw.
  for (std::uint8_t i = 0; i < lines; ++i) terminal_.OutputRaw("\n");
}

void StreamVideo::ScrollDown(std::uint8_t, std::uint8_t, Window) {}

void StreamVideo::WriteCharAttribute(std::uint8_t c, std::uint8_t, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) terminal_.Output(c);
}

void StreamVideo::Teletype(std::uint8_t c) { terminal_.Output(c); }

void StreamVideo::SelectPage(std::uint8_t page) {
  const std::uint8_t wanted = page == 0 ? 0 : 1;
  if (wanted == page_) return;
  page_ = wanted;
  terminal_.SelectScreen(wanted == 1 ? io::HostScreen::Alternate : io::HostScreen::Normal);
}

}  // namespace platform::pc
