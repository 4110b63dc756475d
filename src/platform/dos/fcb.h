// platform/dos/fcb.h: the DOS File Control Block and its extended header,
// byte for byte, and the 32-byte directory entry a search returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace platform::dos {

// Little-endian numbers made of bytes, so records have no padding.
struct LeU16 {
  std::array<std::uint8_t, 2> b;
  [[nodiscard]] constexpr std::uint16_t Get() const { return static_cast<std::uint16_t>(b[0] | b[1] << 8); }
  constexpr void Set(std::uint16_t v) {
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
  }
};
struct LeU32 {
  std::array<std::uint8_t, 4> b;
  [[nodiscard]] constexpr std::uint32_t Get() const {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
  constexpr void Set(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};
static_assert(sizeof(LeU16) == 2 && sizeof(LeU32) == 4);

// The 37-byte FCB, from the drive byte on.
struct Fcb {
  std::uint8_t drive;                    // 0 = current, 1 = A:, ...
  std::array<char, 8> name;              // upper case, blank-filled
  std::array<char, 3> extension;
  LeU16 currentBlock;
  LeU16 recordSize;
  LeU32 fileSize;
  LeU16 date;
  LeU16 time;
  std::array<std::uint8_t, 8> reserved;  // the stand-in keeps its open-file handle here
  std::uint8_t currentRecord;
  LeU32 randomRecord;
};
static_assert(sizeof(Fcb) == 37);
static_assert(offsetof(Fcb, name) == 1);
static_assert(offsetof(Fcb, extension) == 9);
static_assert(offsetof(Fcb, currentBlock) == 12);
static_assert(offsetof(Fcb, recordSize) == 14);
static_assert(offsetof(Fcb, fileSize) == 16);
static_assert(offsetof(Fcb, date) == 20);
static_assert(offsetof(Fcb, reserved) == 24);
static_assert(offsetof(Fcb, currentRecord) == 32);
static_assert(offsetof(Fcb, randomRecord) == 33);

inline constexpr std::uint8_t kExtendedFcbFlag = 0xFF;

struct ExtendedFcb {
  std::uint8_t flag;  // FFh
  std::array<std::uint8_t, 5> reserved;
  std::uint8_t attribute;
  Fcb fcb;
};
static_assert(sizeof(ExtendedFcb) == 44);
static_assert(offsetof(ExtendedFcb, fcb) == 7);
static_assert(std::is_trivially_copyable_v<ExtendedFcb>);

// File attributes.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrVolume = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

// The directory entry that FCB search (11h/12h) leaves in the transfer area.
struct DirectoryEntry {
  std::array<char, 8> name;
  std::array<char, 3> extension;
  std::uint8_t attribute;
  std::array<std::uint8_t, 10> reserved;
  LeU16 time;  // DOS packed: hours 5 bits, minutes 6, seconds/2 5
  LeU16 date;  // DOS packed: year-1980 7 bits, month 4, day 5
  LeU16 firstCluster;
  LeU32 size;
};
static_assert(sizeof(DirectoryEntry) == 32);
static_assert(offsetof(DirectoryEntry, time) == 22);
static_assert(offsetof(DirectoryEntry, size) == 28);

// The rename FCB (17h) holds the new name at offset 11h from the drive byte,
// over the block, size and date fields.
inline constexpr std::size_t kRenameNewNameOffset = 0x11;

// What handle search (4Eh/4Fh) leaves in the transfer area.
struct FindData {
  std::array<std::uint8_t, 21> reserved;  // the stand-in's search state
  std::uint8_t attribute;
  LeU16 time;
  LeU16 date;
  LeU32 size;
  std::array<char, 13> name;  // "NAME.EXT", NUL-terminated
};
static_assert(sizeof(FindData) == 43);
static_assert(offsetof(FindData, attribute) == 21);
static_assert(offsetof(FindData, size) == 26);
static_assert(offsetof(FindData, name) == 30);

}  // namespace platform::dos
