#include "editor/edit_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace editor {

void EditBuffer::Attach(std::span<std::uint8_t> storage) {
  storage_ = storage;
  size_ = storage.empty() ? 0 : static_cast<std::uint16_t>(std::min(storage.size() - 1, kMaxEditBufferSize));
  Clear();
}

void EditBuffer::Clear() {
  bytesFree_ = size_;
  if (!storage_.empty()) storage_[0] = kEndMarker;
}

std::size_t EditBuffer::LineCount() const {
  std::size_t count = 0;
  for (std::size_t at = First(); !AtEnd(at); at = Next(at)) ++count;
  return count;
}

EditLine EditBuffer::Read(std::size_t at) const {
  assert(!AtEnd(at));
  const std::uint8_t length = storage_[at];
  const auto number = static_cast<std::uint16_t>(storage_[at + 1] | storage_[at + 2] << 8);
  return {number, storage_.subspan(at + kRecordOverhead, length)};
}

std::size_t EditBuffer::Next(std::size_t at) const { return at + kRecordOverhead + storage_[at]; }

std::size_t EditBuffer::FindAtOrAbove(std::uint16_t number) const {
  std::size_t at = First();
  while (!AtEnd(at) && Read(at).number < number) at = Next(at);
  return at;
}

void EditBuffer::WriteRecord(std::size_t at, std::uint16_t number, std::string_view text) {
  assert(!text.empty() && text.size() <= kMaxLineLength);
  storage_[at] = static_cast<std::uint8_t>(text.size());
  storage_[at + 1] = static_cast<std::uint8_t>(number);
  storage_[at + 2] = static_cast<std::uint8_t>(number >> 8);
  std::memcpy(storage_.data() + at + kRecordOverhead, text.data(), text.size());
}

void EditBuffer::Erase(std::size_t at) {
  const std::size_t length = kRecordOverhead + storage_[at];
  // Everything after the record, up to and including the marker, moves down.
  std::memmove(storage_.data() + at, storage_.data() + at + length, Used() + 1 - (at + length));
  bytesFree_ = static_cast<std::uint16_t>(bytesFree_ + length);
}

bool EditBuffer::Delete(std::uint16_t number) {
  const std::size_t at = FindAtOrAbove(number);
  if (AtEnd(at) || Read(at).number != number) return false;
  Erase(at);
  return true;
}

void EditBuffer::DeleteRange(std::uint16_t first, std::uint16_t last) {
  std::size_t at = FindAtOrAbove(first);
  while (!AtEnd(at) && Read(at).number <= last) Erase(at);
}

bool EditBuffer::Insert(std::uint16_t number, std::string_view text) {
  if (!Fits(text)) return false;
  const std::size_t at = FindAtOrAbove(number);
  assert(AtEnd(at) || Read(at).number != number);
  const std::size_t length = kRecordOverhead + text.size();
  // The marker and every byte after the insertion point move up.
  std::memmove(storage_.data() + at + length, storage_.data() + at, Used() + 1 - at);
  WriteRecord(at, number, text);
  bytesFree_ = static_cast<std::uint16_t>(bytesFree_ - length);
  return true;
}

bool EditBuffer::Append(std::uint16_t number, std::string_view text) {
  if (!Fits(text)) return false;
  const std::size_t at = Used();
  WriteRecord(at, number, text);
  bytesFree_ = static_cast<std::uint16_t>(bytesFree_ - (kRecordOverhead + text.size()));
  storage_[Used()] = kEndMarker;
  return true;
}

bool EditBuffer::Renumber(std::uint16_t first, std::uint16_t step) {
  const std::size_t lines = LineCount();
  if (lines == 0) return true;
  if (first + static_cast<std::uint64_t>(step) * (lines - 1) > 0xFFFF) return false;
  std::uint32_t number = first;
  for (std::size_t at = First(); !AtEnd(at); at = Next(at)) {
    storage_[at + 1] = static_cast<std::uint8_t>(number);
    storage_[at + 2] = static_cast<std::uint8_t>(number >> 8);
    number += step;
  }
  return true;
}

bool EditBuffer::Valid() const {
  if (bytesFree_ > size_) return false;
  if (storage_.empty()) return size_ == 0;
  std::size_t at = First();
  std::int32_t previous = -1;
  while (at < Used()) {
    const std::uint8_t length = storage_[at];
    if (length == 0 || length > kMaxLineLength) return false;
    if (at + kRecordOverhead + length > Used()) return false;
    const EditLine line = Read(at);
    if (line.number <= previous) return false;
    previous = line.number;
    at = Next(at);
  }
  return at == Used() && storage_[at] == kEndMarker;
}

}  // namespace editor
