// text/upload.h: sends a text file to the remote side as paced typed text
// (character delay, echo check, CR/LF handshake, turnaround character,
// garbage count, end-of-line delay), and the Text File Upload menu.
#pragma once

#include <cstdint>

#include "core/app.h"
#include "core/modes.h"

namespace text {

// A workFile drive byte of FFh: no name given yet, the upload asks for one.
inline constexpr std::uint8_t kNoFileName = 0xFF;

// Runs one upload of workFile. Answers the mode to go on in: Online once it
// has ended (completed, aborted, or its file was not there), UploadMenu when
// the user gave an empty name.
[[nodiscard]] core::Mode UploadTextFile(core::App& app);

[[nodiscard]] core::Mode UploadMenu(core::App& app);

}  // namespace text
