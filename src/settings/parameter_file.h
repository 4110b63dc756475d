// settings/parameter_file.h: whole configurations on disk. A parameter file
// is a 10-byte header (signature, version, password check value), the first
// 934 bytes of the ParameterBlock, and the 1Ah fill of a text-mode close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/app.h"
#include "settings/parameter_block.h"
#include "settings/parameter_file_digest.h"

namespace settings {

inline constexpr std::uint8_t kParameterFileSignature = 0x5A;
inline constexpr std::uint8_t kParameterFileVersion = 0x40;
inline constexpr std::size_t kParameterFileHeaderSize = 10;
// What a load reads; everything after it is ignored.
inline constexpr std::size_t kParameterFileReadSize = kParameterFileHeaderSize + kParameterFileBodySize;
static_assert(kParameterFileReadSize == 944);
// Where the macros sit in the body; in a protected file they are scrambled.
inline constexpr std::size_t kMacrosOffset = offsetof(ParameterBlock, macros);
inline constexpr std::size_t kMacrosSize = sizeof(ParameterBlock::macros);
static_assert(kMacrosOffset == 0x0D0 && kMacrosSize == 640);

// Main-menu key L: lists the parameter files, asks for a name and loads it.
// The main menu follows whatever the outcome.
void LoadParameterMenu(core::App& app);

// Judges the settings a file holds before they are put in force: false
// refuses the load (the judge shows its own message).
using LoadJudge = std::function<bool(const ParameterBlock& loaded)>;

// Loads the named file (type PAR when none is given). On any failure its
// message has been shown and the working record is unchanged.
[[nodiscard]] bool LoadParameterFile(core::App& app, std::string_view name, const LoadJudge& judge = {});
// Whether a load says that its file is not there: a file the user named is
// missing, the default one is optional.
enum class MissingFile : std::uint8_t { Report, Quiet };
// The start-up load: workFile already names the file.
[[nodiscard]] bool LoadParameterFileFromWorkFile(core::App& app, MissingFile missing = MissingFile::Report);

// Saves the working record. Without a name (main-menu key S) it asks for one.
void SaveParameterFile(core::App& app, std::optional<std::string_view> name);

// The password rule: up to eight characters upper-cased, NUL-padded.
[[nodiscard]] PasswordBytes FormPassword(std::string_view typed);
// Scrambles (and, applied again, restores) one macro byte of a protected file.
[[nodiscard]] std::uint8_t ScrambleMacroByte(std::uint8_t byte);

}  // namespace settings
