// platform/pc/text_screen.h: the PC's 80x25 colour text screen, where a loaded
// emulation module draws: a character and an attribute byte per cell in video
// memory at B800:0000, the cursor of page 0 in the BIOS data area at
// 0040:0050, and the video BIOS services on them.
//
// The screen lives in the memory of the PC that runs the module, so a module
// may also write video memory and the cursor bytes directly, as PC programs do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/pc/video.h"

namespace platform::pc {

inline constexpr unsigned kScreenRows = 25;
inline constexpr unsigned kScreenColumns = 80;
inline constexpr std::size_t kScreenBytes = kScreenRows * kScreenColumns * 2;
inline constexpr std::uint32_t kVideoMemoryAddress = 0xB8000;
inline constexpr std::uint32_t kCursorColumnAddress = 0x450;
inline constexpr std::uint32_t kCursorRowAddress = 0x451;
inline constexpr std::uint8_t kNormalAttribute = 0x07;

class TextScreen final : public Video {
 public:
  // memory: the PC's first megabyte, which holds video memory and the BIOS
  // data area.
  explicit TextScreen(std::span<std::uint8_t> memory);

  // Blanks with attribute 07h, cursor home (what setting the mode does).
  void Clear();

  // Video. Only page 0 exists; the cursor of another page is ignored.
  void SetCursor(std::uint8_t page, CursorPosition position) override;   // 02h
  CursorPosition ReadCursor(std::uint8_t page) override;                // 03h
  void ScrollUp(std::uint8_t lines, std::uint8_t attribute, Window window) override;    // 06h
  void ScrollDown(std::uint8_t lines, std::uint8_t attribute, Window window) override;  // 07h
  void WriteCharAttribute(std::uint8_t c, std::uint8_t attribute, std::uint16_t count) override;  // 09h
  void Teletype(std::uint8_t c) override;                               // 0Eh
  void WriteChar(std::uint8_t c, std::uint16_t count);                  // 0Ah: the attributes stay
  [[nodiscard]] std::uint16_t ReadCharAttribute() const;                // 08h: attribute high, character low

  // What the screen holds.
  [[nodiscard]] std::span<const std::uint8_t, kScreenBytes> cells() const;
  [[nodiscard]] std::uint8_t Character(unsigned row, unsigned column) const;
  [[nodiscard]] std::uint8_t Attribute(unsigned row, unsigned column) const;
  // A row's characters, trailing blanks removed.
  [[nodiscard]] std::string RowText(unsigned row) const;
  // The cursor, kept on the screen whatever the data area holds.
  [[nodiscard]] CursorPosition cursor() const;

  // The screen's cells and cursor, to be put back as they were.
  struct Image {
    std::array<std::uint8_t, kScreenBytes> cells;
    CursorPosition cursor;
  };
  [[nodiscard]] Image Save() const;
  void Restore(const Image& image);

  // Bells the teletype has sounded since the last call.
  [[nodiscard]] unsigned TakeBells();

 private:
  [[nodiscard]] std::uint8_t* Cell(unsigned row, unsigned column);
  [[nodiscard]] const std::uint8_t* Cell(unsigned row, unsigned column) const;
  void LineFeed();

  std::span<std::uint8_t> memory_;
  unsigned bells_ = 0;
};

}  // namespace platform::pc
