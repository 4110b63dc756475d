// editor/internal/session.h: the editor's state, shared by its start and end
// (editor.cpp) and its command loop (commands.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/file_record.h"
#include "editor/edit_buffer.h"

namespace editor::internal {

// Texts of both the start and end and the command loop.
inline constexpr std::string_view kOk = "Ok\r\n";
inline constexpr std::string_view kBytesAvailable = " bytes available\r\n";
inline constexpr std::string_view kEnterFilename = "Enter filename: ";
inline constexpr std::string_view kFilenameError = "Filename error\r\n";

inline constexpr std::size_t kFileRecordBuffer = 128;
inline constexpr std::size_t kWriteBuffer = 256;

// Kept for the whole run: the buffer and the file records with their buffers.
struct EditorState : core::App::Extension {
  EditBuffer buffer;
  files::FileRecord inputFile;
  files::FileRecord outputFile;
  files::FileRecord writeFile;
  std::array<std::uint8_t, kFileRecordBuffer> inputBuffer{};
  std::array<std::uint8_t, kFileRecordBuffer> outputBuffer{};
  std::array<std::uint8_t, kWriteBuffer> writeBuffer{};
};

// One editing run.
struct Session {
  bool autoMode = false;
  std::uint32_t autoNext = 0;  // wider than a line number, so passing 65535 shows
  std::uint16_t autoStep = 0;
  bool capsMode = false;
  std::uint8_t pageLength = 0;
};

enum class AfterCommand { Continue, Leave };

// The command loop; returns when END or QUIT has run.
void CommandLoop(core::App& app, EditorState& editor, Session& session);

// Both in editor.cpp: END writes the buffer and replaces the file; QUIT (and
// a start that cannot go on) leaves without writing.
void EndEdit(core::App& app, EditorState& editor);
void AbandonEdit(core::App& app, EditorState& editor);

// A name without wildcards and not blank: FCB calls with a '?' in the name
// act on every file that matches.
[[nodiscard]] bool NamesOneFile(const files::FileRecord& record);
// A name the editor may edit: one disk file.
[[nodiscard]] bool ParseEditableName(std::string_view text, files::FileRecord& record);

void PrintNumber5(core::App& app, std::uint16_t value);

// --- reading command lines; each reader moves `at` along the line ---
// A line number: digits (wrapping at 16 bits); a blank ends it and is left,
// "," or "-" ends it and is taken, as is the end of the line; "*" is 65535.
[[nodiscard]] std::optional<std::uint16_t> ReadNumber(std::string_view line, std::size_t& at);
struct Range {
  std::uint16_t first;
  std::uint16_t last;
};
[[nodiscard]] std::optional<Range> ReadRange(std::string_view line, std::size_t& at);
// The "/str/" filter: any character opens it and closes it again.
[[nodiscard]] std::optional<std::string> ReadSearchText(std::string_view line, std::size_t& at);

}  // namespace editor::internal
