// xfer/conflict.h: what becomes of a received file whose name is already on
// the disk: replaced, the old one kept as NAME.BAK, asked about, or the new
// one thrown away (nameConflict 0 to 3). A protocol that can continue a file
// (ZMODEM) does so where the rule lets it: when the sender asks under
// REPLACE, or on R under ENQUIRE. The files ZARN loads are never received;
// a replacement takes the old file's place only once it is whole.
#pragma once

#include <cstdint>
#include <span>

#include "core/app.h"
#include "core/file_record.h"

namespace xfer {

enum class NameConflict : std::uint8_t { Replace = 0, Backup = 1, Enquire = 2, Ignore = 3 };
inline constexpr std::uint8_t kConflictOptions = 4;

// Whether the protocol can continue an existing file (ZMODEM can), and
// whether the sender asked for it (the rule then decides, see below).
enum class Resumable : std::uint8_t { No, Yes, Asked };
// What becomes of a file about to be received.
enum class ConflictOutcome : std::uint8_t { Create, Discard, Resume };

// The rule in force; a value past the table (a damaged parameter file)
// acts as IGNORE.
[[nodiscard]] NameConflict ConflictRule(const core::App& app);

// The user set the rule in this run (O in the transfer menu, CONF): from
// then on a receive the sender started (auto-start) follows it too, where
// otherwise it keeps both files. A caller's CONF does not count.
void NoteConflictRuleChosen(core::App& app);

// Decides for the file named in `record`, printing the warnings (and under
// BACKUP renaming the old file) but creating nothing. When the protocol can
// resume, ENQUIRE also takes R; a sender's request to resume is granted
// under REPLACE, while IGNORE keeps the file (Discard) and BACKUP takes the
// new one whole (Create).
[[nodiscard]] ConflictOutcome ApplyConflictRule(core::App& app, files::FileRecord& record, Resumable resumable);

// Creates the file named in `record` (or NUL: in its place, when the new
// file is to be thrown away) with the buffer and mode given; false when the
// drive refuses the name (nothing is created then).
[[nodiscard]] bool CreateWithConflictRule(core::App& app, files::FileRecord& record, std::span<std::uint8_t> buffer,
                            files::FileMode mode);

}  // namespace xfer
