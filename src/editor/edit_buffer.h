// editor/edit_buffer.h: the editor's record buffer, one contiguous block of
// line records (length, line number low byte first, text) in ascending order
// of number, ended by an FFh marker where the next length byte would stand.
//
// The marker is found by position only (the records are walked by their
// lengths), so an FFh inside a line number or a text never ends the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace editor {

inline constexpr std::size_t kMaxEditBufferSize = 65520;
inline constexpr std::size_t kMaxLineLength = 150;
inline constexpr std::size_t kRecordOverhead = 3;  // length byte and line number
inline constexpr std::uint8_t kEndMarker = 0xFF;

struct EditLine {
  std::uint16_t number;
  std::span<const std::uint8_t> text;
};

class EditBuffer {
 public:
  // The storage holds the records and the end marker after them, so `size`
  // (the room for records) is one byte less than the storage.
  void Attach(std::span<std::uint8_t> storage);
  void Clear();

  [[nodiscard]] std::uint16_t size() const { return size_; }
  [[nodiscard]] std::uint16_t bytesFree() const { return bytesFree_; }
  [[nodiscard]] bool empty() const { return Used() == 0; }
  [[nodiscard]] std::size_t LineCount() const;

  // Walking the records: a position is the offset of a record's length byte.
  [[nodiscard]] static constexpr std::size_t First() { return 0; }
  [[nodiscard]] bool AtEnd(std::size_t at) const { return at >= Used(); }
  [[nodiscard]] EditLine Read(std::size_t at) const;
  [[nodiscard]] std::size_t Next(std::size_t at) const;

  // Deletes the line of that number; false if there is none.
  bool Delete(std::uint16_t number);
  // Deletes every line numbered first to last.
  void DeleteRange(std::uint16_t first, std::uint16_t last);
  // Stores a line whose number is not in the buffer, before the first higher
  // number. False (nothing stored) when it does not fit.
  [[nodiscard]] bool Insert(std::uint16_t number, std::string_view text);
  // Appends a line after the last one; its number must be above all others.
  [[nodiscard]] bool Append(std::uint16_t number, std::string_view text);
  // Numbers the lines first, first + step, ... in buffer order. Refused (and
  // nothing changed) when the numbers would pass 65535, which would put the
  // records out of order.
  [[nodiscard]] bool Renumber(std::uint16_t first, std::uint16_t step);

  // The invariants: lengths 1 to 150, numbers strictly ascending, the marker
  // right after the last record, bytesFree = size minus the records.
  [[nodiscard]] bool Valid() const;

 private:
  [[nodiscard]] std::size_t Used() const { return static_cast<std::size_t>(size_ - bytesFree_); }
  [[nodiscard]] std::size_t FindAtOrAbove(std::uint16_t number) const;
  [[nodiscard]] bool Fits(std::string_view text) const { return text.size() + kRecordOverhead <= bytesFree_; }
  void WriteRecord(std::size_t at, std::uint16_t number, std::string_view text);
  void Erase(std::size_t at);

  std::span<std::uint8_t> storage_;
  std::uint16_t size_ = 0;
  std::uint16_t bytesFree_ = 0;
};

}  // namespace editor
