// editor/editor.h: the built-in line-numbered editor. The whole file lives in
// the edit buffer as numbered lines while it is edited; END writes it back
// under its own name and keeps the previous version as type BAK.
#pragma once

#include <string_view>

#include "core/app.h"

namespace editor {

// Builds the edit buffer on the memory start-up took into app.editStorage.
void AllocateEditBuffer(core::App& app);

// Edits the named file; an empty name (or one ending at a NUL at once) asks
// for it. Returns when the user ends the edit (END or QUIT) or when it cannot
// start.
void Edit(core::App& app, std::string_view fileName);

}  // namespace editor
