// xfer/file_list.h: turns the name text of a send ("*.COM+*.EXE-OLD.EXE/T")
// into the list of files to send.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/app.h"
#include "core/file_record.h"

namespace xfer {

enum class ListOutcome : std::uint8_t {
  Built,          // the list and its count (which may be 0)
  FilenameError,  // a pattern too long, or one the parser refused
  TooManyFiles,   // more than the list or a search can hold; already reported
};

struct FileListResult {
  ListOutcome outcome;
  std::uint8_t count;
};

// Patterns joined by '+', taken out again by '-', double quotes around names
// holding '+' or '-', the drive of a pattern carried over to the ones after
// it, and a final /T to tick the files one by one. The text ends at NUL or
// CR. `list` holds at least 129 entries: the files, then the FFh end mark.
[[nodiscard]] FileListResult FileListBuild(core::App& app, std::string_view text,
                                           std::span<files::FileListEntry> list);

}  // namespace xfer
