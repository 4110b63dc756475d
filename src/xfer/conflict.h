// xfer/conflict.h: what becomes of a received file whose name is already on
// the disk: replaced, the old one kept as NAME.BAK, asked about, or the new
// one thrown away (nameConflict 0 to 3).
#pragma once

#include <cstdint>
#include <span>

#include "core/app.h"
#include "files/file_record.h"

namespace xfer {

enum class NameConflict : std::uint8_t { Replace = 0, Backup = 1, Enquire = 2, Ignore = 3 };

// Creates the file named in `record` (or NUL: in its place, when the new
// file is to be thrown away) with the buffer and mode given.
void CreateWithConflictRule(core::App& app, files::FileRecord& record, std::span<std::uint8_t> buffer,
                            files::FileMode mode);

}  // namespace xfer
