// files/own_files.h: the files ZARN itself loads: its parameter files, the
// emulation modules, the help file and the installation record. A planted
// module or parameter file would run at the next start, so no transfer may
// create or replace one, and no caller may erase or rename one.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/app.h"
#include "core/file_record.h"

namespace files {

inline constexpr std::string_view kOwnParameterFile = "ZARN.PAR";
inline constexpr std::string_view kOwnHelpFile = "ZARN.HLP";
inline constexpr std::string_view kModuleExtension = "TIO";
inline constexpr std::string_view kProtectedFile = "{Protected File - skipped} ";

// A host file loaded under a name the user chose (the parameter file named
// at start, the installation record): it is protected wherever it lies.
void RememberOwnFile(core::App& app, const std::filesystem::path& hostPath);
// The same for the file a record names as the drive resolves it now.
void RememberOwnFile(core::App& app, const FileRecord& record);

// ZARN.PAR, ZARN.HLP and any *.TIO in any drive and directory, by the name
// given or by the host file it reaches (a symlink of another name), in
// either case; and the remembered files, by the host file.
[[nodiscard]] bool IsOwnFile(core::App& app, std::string_view dosPath);
[[nodiscard]] bool IsOwnFile(core::App& app, const FileRecord& record);

// "{Protected File - skipped} NAME" and a new line.
void SayProtected(core::App& app, std::string_view name);

// The record's name as a DOS path: "B:NAME.EXT", or "NAME.EXT" on the
// current drive; blanks dropped.
[[nodiscard]] std::string RecordPath(const FileRecord& record);

}  // namespace files
