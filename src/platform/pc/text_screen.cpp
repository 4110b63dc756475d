#include "platform/pc/text_screen.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace platform::pc {
namespace {

constexpr std::uint8_t kBell = 0x07;
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kBlank = ' ';

// A window as the BIOS takes it, cut to the screen; empty when upside down.
struct Box {
  unsigned top, left, bottom, right;
  [[nodiscard]] bool empty() const { return top > bottom || left > right; }
  [[nodiscard]] unsigned height() const { return bottom - top + 1; }
};

Box Clip(Window w) {
  return {w.top, w.left, std::min<unsigned>(w.bottom, kScreenRows - 1), std::min<unsigned>(w.right, kScreenColumns - 1)};
}

}  // namespace

TextScreen::TextScreen(std::span<std::uint8_t> memory) : memory_(memory) {
  assert(memory_.size() >= kVideoMemoryAddress + kScreenBytes);
  Clear();
}

std::uint8_t* TextScreen::Cell(unsigned row, unsigned column) {
  return memory_.data() + kVideoMemoryAddress + (row * kScreenColumns + column) * 2;
}

const std::uint8_t* TextScreen::Cell(unsigned row, unsigned column) const {
  return memory_.data() + kVideoMemoryAddress + (row * kScreenColumns + column) * 2;
}

void TextScreen::Clear() {
  ScrollUp(0, kNormalAttribute, Window{});
  SetCursor(0, {0, 0});
}

TextScreen::Image TextScreen::Save() const {
  Image image{};
  std::copy_n(memory_.begin() + kVideoMemoryAddress, kScreenBytes, image.cells.begin());
  image.cursor = {memory_[kCursorRowAddress], memory_[kCursorColumnAddress]};
  return image;
}

void TextScreen::Restore(const Image& image) {
  std::copy(image.cells.begin(), image.cells.end(), memory_.begin() + kVideoMemoryAddress);
  SetCursor(0, image.cursor);
}

void TextScreen::SetCursor(std::uint8_t page, CursorPosition position) {
  if (page != 0) return;
  memory_[kCursorColumnAddress] = position.column;
  memory_[kCursorRowAddress] = position.row;
}

CursorPosition TextScreen::ReadCursor(std::uint8_t page) {
  if (page != 0) return {};
  return {memory_[kCursorRowAddress], memory_[kCursorColumnAddress]};
}

CursorPosition TextScreen::cursor() const {
  return {static_cast<std::uint8_t>(std::min<unsigned>(memory_[kCursorRowAddress], kScreenRows - 1)),
          static_cast<std::uint8_t>(std::min<unsigned>(memory_[kCursorColumnAddress], kScreenColumns - 1))};
}

void TextScreen::ScrollUp(std::uint8_t lines, std::uint8_t attribute, Window window) {
  const Box box = Clip(window);
  if (box.empty()) return;
  const unsigned moved = (lines == 0 || lines >= box.height()) ? 0 : box.height() - lines;
  const std::size_t width = (box.right - box.left + 1) * 2;
  for (unsigned i = 0; i < moved; ++i) std::memmove(Cell(box.top + i, box.left), Cell(box.top + i + lines, box.left), width);
  for (unsigned row = box.top + moved; row <= box.bottom; ++row) {
    for (unsigned column = box.left; column <= box.right; ++column) {
      Cell(row, column)[0] = kBlank;
      Cell(row, column)[1] = attribute;
    }
  }
}

void TextScreen::ScrollDown(std::uint8_t lines, std::uint8_t attribute, Window window) {
  const Box box = Clip(window);
  if (box.empty()) return;
  const unsigned moved = (lines == 0 || lines >= box.height()) ? 0 : box.height() - lines;
  const std::size_t width = (box.right - box.left + 1) * 2;
  for (unsigned i = 0; i < moved; ++i) {
    std::memmove(Cell(box.bottom - i, box.left), Cell(box.bottom - i - lines, box.left), width);
  }
  for (unsigned row = box.top; row + moved <= box.bottom; ++row) {
    for (unsigned column = box.left; column <= box.right; ++column) {
      Cell(row, column)[0] = kBlank;
      Cell(row, column)[1] = attribute;
    }
  }
}

void TextScreen::WriteCharAttribute(std::uint8_t c, std::uint8_t attribute, std::uint16_t count) {
  const CursorPosition at = cursor();
  std::size_t cell = at.row * kScreenColumns + at.column;
  // The run goes on across lines, to the end of the screen at most.
  for (std::uint16_t i = 0; i < count && cell < kScreenRows * kScreenColumns; ++i, ++cell) {
    memory_[kVideoMemoryAddress + cell * 2] = c;
    memory_[kVideoMemoryAddress + cell * 2 + 1] = attribute;
  }
}

void TextScreen::WriteChar(std::uint8_t c, std::uint16_t count) {
  const CursorPosition at = cursor();
  std::size_t cell = at.row * kScreenColumns + at.column;
  for (std::uint16_t i = 0; i < count && cell < kScreenRows * kScreenColumns; ++i, ++cell) {
    memory_[kVideoMemoryAddress + cell * 2] = c;
  }
}

std::uint16_t TextScreen::ReadCharAttribute() const {
  const CursorPosition at = cursor();
  const std::uint8_t* cell = Cell(at.row, at.column);
  return static_cast<std::uint16_t>(cell[1] << 8 | cell[0]);
}

void TextScreen::LineFeed() {
  CursorPosition at = cursor();
  if (at.row + 1U < kScreenRows) {
    ++at.row;
    SetCursor(0, at);
    return;
  }
  // The BIOS fills the new line with the attribute under the cursor.
  ScrollUp(1, Cell(at.row, at.column)[1], Window{});
}

void TextScreen::Teletype(std::uint8_t c) {
  CursorPosition at = cursor();
  switch (c) {
    case kBell:
      ++bells_;
      return;
    case kBackspace:
      if (at.column > 0) --at.column;
      SetCursor(0, at);
      return;
    case kLineFeed:
      LineFeed();
      return;
    case kCarriageReturn:
      at.column = 0;
      SetCursor(0, at);
      return;
    default:
      Cell(at.row, at.column)[0] = c;
      if (at.column + 1U < kScreenColumns) {
        ++at.column;
        SetCursor(0, at);
        return;
      }
      at.column = 0;
      SetCursor(0, at);
      LineFeed();
  }
}

std::span<const std::uint8_t, kScreenBytes> TextScreen::cells() const {
  return std::span<const std::uint8_t, kScreenBytes>(memory_.data() + kVideoMemoryAddress, kScreenBytes);
}

std::uint8_t TextScreen::Character(unsigned row, unsigned column) const { return Cell(row, column)[0]; }

std::uint8_t TextScreen::Attribute(unsigned row, unsigned column) const { return Cell(row, column)[1]; }

std::string TextScreen::RowText(unsigned row) const {
  std::string text;
  for (unsigned column = 0; column < kScreenColumns; ++column) text.push_back(static_cast<char>(Character(row, column)));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

unsigned TextScreen::TakeBells() { return std::exchange(bells_, 0); }

}  // namespace platform::pc
