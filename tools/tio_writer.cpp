#include "tools/tio_writer.h"

#include <algorithm>
#include <cstdio>

namespace tio {
namespace {

// A fixup entry: segment-relative 16-bit offset location (C4h with the high
// bits of the location offset), its low byte, then "frame given by the
// target, target segment 1". The loader uses only the second byte.
constexpr std::uint8_t kFixupLocationOffset16 = 0xC4;
constexpr std::uint8_t kFixupFrameByTargetSegment = 0x54;
constexpr std::uint8_t kFirstSegment = 1;
constexpr std::uint8_t kModendNotMain = 0x00;

std::uint16_t WordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::string Hex(std::size_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04zXh", value);
  return text;
}

}  // namespace

std::variant<ModuleImage, Error> FindFixups(std::span<const std::uint8_t> atZero, std::span<const std::uint8_t> moved,
                                            std::uint16_t distance) {
  if (atZero.size() != moved.size()) return Error{"the two assemblies differ in length"};
  if ((distance & 0xFF) == 0) return Error{"the origin distance needs a non-zero low byte"};
  if (atZero.size() > kModuleAreaSize) {
    return Error{"the module takes " + std::to_string(atZero.size()) + " bytes; the area holds " +
                 std::to_string(kModuleAreaSize)};
  }
  ModuleImage image;
  image.bytes.assign(atZero.begin(), atZero.end());
  // With a non-zero low byte in the distance, a relocated word always differs
  // in its first byte, so the first differing byte starts the word.
  for (std::size_t at = 0; at < atZero.size();) {
    if (atZero[at] == moved[at]) {
      ++at;
      continue;
    }
    if (at + 1 >= atZero.size() ||
        static_cast<std::uint16_t>(WordAt(moved, at) - WordAt(atZero, at)) != distance) {
      return Error{"the byte at " + Hex(at) + " moves with the origin but is not an address word"};
    }
    image.fixups.push_back(static_cast<std::uint16_t>(at));
    at += 2;
  }
  return image;
}

std::vector<std::uint8_t> Record(std::uint8_t type, std::span<const std::uint8_t> contents) {
  const std::size_t length = contents.size() + 1;
  std::vector<std::uint8_t> record;
  record.reserve(length + 3);
  record.push_back(type);
  record.push_back(static_cast<std::uint8_t>(length));
  record.push_back(static_cast<std::uint8_t>(length >> 8));
  record.insert(record.end(), contents.begin(), contents.end());
  std::uint8_t sum = 0;
  for (const std::uint8_t b : record) sum = static_cast<std::uint8_t>(sum + b);
  record.push_back(static_cast<std::uint8_t>(-sum));
  return record;
}

std::vector<std::uint8_t> WriteModule(std::string_view name, const ModuleImage& image) {
  std::vector<std::uint8_t> file;
  auto append = [&](const std::vector<std::uint8_t>& record) { file.insert(file.end(), record.begin(), record.end()); };

  std::vector<std::uint8_t> header;
  header.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(name.size(), 255)));
  header.insert(header.end(), name.begin(), name.begin() + header[0]);
  append(Record(kTheadr, header));

  auto fixup = image.fixups.begin();
  for (std::size_t start = 0; start < image.bytes.size();) {
    std::size_t end = std::min(start + kMaxLedataBytes, image.bytes.size());
    // A relocated word stays whole inside one record.
    if (std::binary_search(fixup, image.fixups.end(), static_cast<std::uint16_t>(end - 1))) end -= 1;

    std::vector<std::uint8_t> data = {kFirstSegment, static_cast<std::uint8_t>(start),
                                      static_cast<std::uint8_t>(start >> 8)};
    data.insert(data.end(), image.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                image.bytes.begin() + static_cast<std::ptrdiff_t>(end));
    append(Record(kLedata, data));

    std::vector<std::uint8_t> entries;
    for (; fixup != image.fixups.end() && *fixup < end; ++fixup) {
      const std::size_t within = *fixup - start;
      entries.push_back(static_cast<std::uint8_t>(kFixupLocationOffset16 | (within >> 8)));
      entries.push_back(static_cast<std::uint8_t>(within));
      entries.push_back(kFixupFrameByTargetSegment);
      entries.push_back(kFirstSegment);
    }
    if (!entries.empty()) append(Record(kFixupp, entries));
    start = end;
  }

  append(Record(kModend, std::span<const std::uint8_t>(&kModendNotMain, 1)));
  file.push_back(kModuleEnd);
  return file;
}

}  // namespace tio
