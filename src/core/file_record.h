// core/file_record.h: the file layer's view of one file in use: a DOS extended
// FCB followed by the layer's own buffer bookkeeping. It sits with the working
// storage, which holds the shared work file; the layer itself is files/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "platform/dos/fcb.h"

namespace files {

enum class FileMode : std::uint8_t { Text = 0, Binary = 1 };

// Drive bytes from 80h name a character device.
inline constexpr std::uint8_t kDeviceCon = 0x80;
inline constexpr std::uint8_t kDeviceRdr = 0x81;
inline constexpr std::uint8_t kDevicePun = 0x82;
inline constexpr std::uint8_t kDeviceLst = 0x83;
inline constexpr std::uint8_t kDeviceNul = 0x84;
[[nodiscard]] constexpr bool IsDevice(std::uint8_t drive) { return drive >= 0x80; }

inline constexpr std::size_t kRecordSize = 128;

// What a create does to a file already of that name: empties it at once,
// or leaves it as it is until the new one closes whole (the file layer's
// FileCloseAbandoned then drops the new one and keeps the old).
enum class Replacing : std::uint8_t { AtCreate, WhenWhole };

struct FileRecord {
  platform::dos::ExtendedFcb fcb{};
  std::span<std::uint8_t> buffer;  // the caller's; a multiple of 128 bytes
  std::uint8_t bufferRecords = 0;
  std::uint8_t endStatus = 0;      // 0, or the DOS result that ended the last fill
  std::size_t cursor = 0;          // index into buffer
  std::uint16_t count = 0;         // reading: bytes left; writing: bytes held
  FileMode mode = FileMode::Text;
  Replacing replacing = Replacing::AtCreate;  // asked for before the create; back to AtCreate at the close
  // The host name the file goes by when it is not (only) its 8.3 name: a
  // quoted or long name typed, a sender's name. Empty: the FCB's 8.3 name.
  std::string longName;

  [[nodiscard]] std::uint8_t& drive() { return fcb.fcb.drive; }
  [[nodiscard]] std::uint8_t drive() const { return fcb.fcb.drive; }
};

// One entry of a file list: the search record's drive byte and the 32-byte
// directory entry. A list ends with a drive byte FFh.
struct FileListEntry {
  std::uint8_t drive;
  platform::dos::DirectoryEntry entry;
};
static_assert(sizeof(FileListEntry) == 33);
inline constexpr std::uint8_t kListEnd = 0xFF;
inline constexpr std::size_t kListCapacity = 256;

// Names the record's file after a list entry: the entry is copied over the
// drive byte and the 32 bytes after it, as the layer's callers do.
inline void NameFromEntry(FileRecord& record, const FileListEntry& entry) {
  static_assert(sizeof(platform::dos::Fcb) >= sizeof(FileListEntry));
  std::memcpy(&record.fcb.fcb, &entry, sizeof entry);
  record.longName.clear();
}

}  // namespace files
