#include "platform/host/screen_renderer.h"

namespace platform::host {
namespace {

constexpr std::uint8_t kNormalAttribute = 0x07;
constexpr std::uint8_t kReverseAttribute = 0x70;
constexpr std::uint8_t kBlank = ' ';
constexpr std::string_view kResetAndClear = "\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view kResetAttributes = "\x1b[0m";
constexpr std::string_view kEraseToEndOfLine = "\x1b[K";
constexpr char kBell = '\a';
constexpr unsigned kLongestGap = 4;  // a cursor movement takes 6 bytes or more

// PC colour numbers (blue = 1, red = 4) in ANSI order (red = 1, blue = 4).
constexpr char kAnsiColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

}  // namespace

std::string ScreenRenderer::Sgr(std::uint8_t attribute) {
  const unsigned foreground = attribute & 0x07;
  const unsigned background = (attribute >> 4) & 0x07;
  std::string sgr = "\x1b[0";
  if (attribute & 0x08) sgr += ";1";
  if (attribute & 0x80) sgr += ";5";
  // Grey on black is the host's own default; black on grey is reverse video.
  if ((attribute & 0x77) == kNormalAttribute) {
  } else if ((attribute & 0x77) == kReverseAttribute) {
    sgr += ";7";
  } else {
    sgr += ";3";
    sgr += kAnsiColour[foreground];
    sgr += ";4";
    sgr += kAnsiColour[background];
  }
  sgr += 'm';
  return sgr;
}

void ScreenRenderer::Send() {
  if (pending_.empty()) return;
  terminal_.OutputRaw(pending_);
  pending_.clear();
}

void ScreenRenderer::MoveTo(unsigned row, unsigned column) {
  if (cursorKnown_ && cursorRow_ == row && cursorColumn_ == column) return;
  pending_ += "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(column + 1) + 'H';
  cursorKnown_ = true;
  cursorRow_ = row;
  cursorColumn_ = column;
}

void ScreenRenderer::Put(std::uint8_t c) {
  if (c < 0x20 || c == 0x7F) c = kBlank;
  if (c < 0x80) {
    pending_.push_back(static_cast<char>(c));
  } else {
    Send();
    terminal_.OutputGlyph(c);  // the terminal knows how the host shows the PC's glyphs
  }
  // After the last column the host cursor waits to wrap; say nothing of it.
  if (++cursorColumn_ >= io::kRenderedColumns) cursorKnown_ = false;
}

void ScreenRenderer::WriteGapOrMove(const io::ScreenImage& image, unsigned row, unsigned column) {
  // A few unchanged cells in the current attribute are cheaper to write
  // again than a cursor movement over them (between words, say).
  if (cursorKnown_ && cursorRow_ == row && cursorColumn_ < column && column - cursorColumn_ <= kLongestGap) {
    const std::size_t from = (row * io::kRenderedColumns + cursorColumn_) * 2;
    const std::size_t to = (row * io::kRenderedColumns + column) * 2;
    bool plain = true;
    for (std::size_t at = from; at < to; at += 2) plain = plain && image.cells[at + 1] == attribute_ && image.cells[at] < 0x80;
    if (plain) {
      for (std::size_t at = from; at < to; at += 2) Put(image.cells[at]);
      return;
    }
  }
  MoveTo(row, column);
}

void ScreenRenderer::EraseRestOfLine(unsigned row, unsigned column) {
  MoveTo(row, column);
  if (attribute_ != kNormalAttribute) {
    pending_ += kResetAttributes;
    attribute_ = kNormalAttribute;
  }
  pending_ += kEraseToEndOfLine;
  for (std::size_t at = (row * io::kRenderedColumns + column) * 2; at < (row + 1) * io::kRenderedColumns * 2; at += 2) {
    shown_[at] = kBlank;
    shown_[at + 1] = kNormalAttribute;
  }
}

void ScreenRenderer::Render(const io::ScreenImage& image) {
  if (!drawn_) {
    pending_ += kResetAndClear;
    for (std::size_t i = 0; i < shown_.size(); i += 2) {
      shown_[i] = kBlank;
      shown_[i + 1] = kNormalAttribute;
    }
    attribute_ = kNormalAttribute;
    cursorKnown_ = true;
    cursorRow_ = 0;
    cursorColumn_ = 0;
    drawn_ = true;
  }
  for (unsigned bell = 0; bell < image.bells; ++bell) pending_ += kBell;

  for (unsigned row = 0; row < io::kRenderedRows; ++row) {
    // From here to the end of the row the new frame is blank.
    unsigned blankFrom = io::kRenderedColumns;
    while (blankFrom > 0) {
      const std::size_t at = (row * io::kRenderedColumns + blankFrom - 1) * 2;
      if (image.cells[at] != kBlank || image.cells[at + 1] != kNormalAttribute) break;
      --blankFrom;
    }
    for (unsigned column = 0; column < io::kRenderedColumns; ++column) {
      const std::size_t at = (row * io::kRenderedColumns + column) * 2;
      const std::uint8_t c = image.cells[at];
      const std::uint8_t attribute = image.cells[at + 1];
      if (shown_[at] == c && shown_[at + 1] == attribute) continue;
      if (column >= blankFrom) {
        EraseRestOfLine(row, column);
        break;
      }
      WriteGapOrMove(image, row, column);
      if (attribute != attribute_) {
        pending_ += Sgr(attribute);
        attribute_ = attribute;
      }
      Put(c);
      shown_[at] = c;
      shown_[at + 1] = attribute;
    }
  }

  // Between frames the host has its default attributes, for whoever writes next.
  if (attribute_ != kNormalAttribute) {
    pending_ += kResetAttributes;
    attribute_ = kNormalAttribute;
  }
  MoveTo(image.cursorRow, image.cursorColumn);
  Send();
}

}  // namespace platform::host
