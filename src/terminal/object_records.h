// terminal/object_records.h: the object records of an emulation module file
// (*.TIO), as the module loader reads them and tools/make-tio writes them:
// each record is a type byte, a 16-bit length (contents plus checksum), the
// contents and a checksum; the file ends with kModuleEnd.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tio {

inline constexpr std::uint8_t kTheadr = 0x80;
inline constexpr std::uint8_t kComent = 0x88;
inline constexpr std::uint8_t kModend = 0x8A;
inline constexpr std::uint8_t kTypdef = 0x8E;
inline constexpr std::uint8_t kPubdef = 0x90;
inline constexpr std::uint8_t kLnames = 0x96;
inline constexpr std::uint8_t kSegdef = 0x98;
inline constexpr std::uint8_t kFixupp = 0x9C;
inline constexpr std::uint8_t kLedata = 0xA0;
inline constexpr std::uint8_t kModuleEnd = 0x1A;

// LEDATA: segment index and data offset, then the bytes.
inline constexpr std::size_t kLedataHeaderSize = 3;
// The most data bytes one LEDATA record carries.
inline constexpr std::size_t kMaxLedataBytes = 250;
// FIXUPP: one entry per word to relocate.
inline constexpr std::size_t kFixupEntrySize = 4;

}  // namespace tio
