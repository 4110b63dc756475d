// platform/pc/video.h: the video BIOS (INT 10h) services the program and its
// emulation modules use.
#pragma once

#include <cstdint>

#include "platform/io/terminal.h"

namespace platform::pc {

struct CursorPosition {
  std::uint8_t row = 0;
  std::uint8_t column = 0;
};

struct Window {
  std::uint8_t top = 0, left = 0, bottom = 24, right = 79;
};

class Video {
 public:
  virtual ~Video() = default;
  virtual void SetCursor(std::uint8_t page, CursorPosition position) = 0;          // 02h
  [[nodiscard]] virtual CursorPosition ReadCursor(std::uint8_t page) = 0;          // 03h
  // 06h/07h; lines 0 blanks the window.
  virtual void ScrollUp(std::uint8_t lines, std::uint8_t attribute, Window window) = 0;
  virtual void ScrollDown(std::uint8_t lines, std::uint8_t attribute, Window window) = 0;
  virtual void WriteCharAttribute(std::uint8_t c, std::uint8_t attribute, std::uint16_t count) = 0;  // 09h
  virtual void Teletype(std::uint8_t c) = 0;                                        // 0Eh
  // 05h: the display page shown (and written) from now on.
  virtual void SelectPage(std::uint8_t page) { (void)page; }
};

// The video BIOS while the program's console is a stream on the host terminal
// (the built-in console module): clearing and cursor moves become ANSI
// sequences, characters go out as they are. Page 0 is the host terminal's
// normal screen, with its scrollback; page 1 its alternate screen, which is
// left again at the end.
class StreamVideo final : public Video {
 public:
  explicit StreamVideo(io::Terminal& terminal) : terminal_(terminal) {}
  ~StreamVideo() override { SelectPage(0); }
  StreamVideo(const StreamVideo&) = delete;
  StreamVideo& operator=(const StreamVideo&) = delete;
  void SetCursor(std::uint8_t page, CursorPosition position) override;
  CursorPosition ReadCursor(std::uint8_t page) override;
  void ScrollUp(std::uint8_t lines, std::uint8_t attribute, Window window) override;
  void ScrollDown(std::uint8_t lines, std::uint8_t attribute, Window window) override;
  void WriteCharAttribute(std::uint8_t c, std::uint8_t attribute, std::uint16_t count) override;
  void Teletype(std::uint8_t c) override;
  void SelectPage(std::uint8_t page) override;

 private:
  io::Terminal& terminal_;
  CursorPosition cursor_{};
  std::uint8_t page_ = 0;
};

}  // namespace platform::pc
