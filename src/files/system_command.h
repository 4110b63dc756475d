// files/system_command.h: the DOS-like command line: change, make and remove
// directories, select a drive, list a directory long or wide, file sizes with
// their transfer times, free space, erase, rename, type or print a file, the
// date and time. Everything it names stays inside the drives of the DOS
// stand-in, so a remote caller may run it.
#pragma once

#include <string_view>

#include "core/app.h"

namespace files {

// Carries out one command line (the menus give at most 80 characters; a NUL
// or CR ends it). Results and errors are printed; nothing is returned.
void RunSystemCommand(core::App& app, std::string_view line);

}  // namespace files
