// xfer/received_name.h: the name a batch sender gives a file, made into an
// 8.3 name for the current drive. The peer's name is never trusted: its
// directories and drive go, and the file layer cleans what is left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/file_record.h"

namespace xfer {

// "NAME.EXT": the last path part (after '/', '\' or ':'), blanks, controls
// and wildcards made '!', the name cut at 8 characters and the extension
// (after the last dot) at 3. nullopt for an empty name or a device's.
[[nodiscard]] std::optional<std::string> CleanReceivedName(std::string_view peerName);

// The cleaned name parsed into `record` on the current drive; false (and
// nothing named) when the name is refused.
[[nodiscard]] bool NameReceivedFile(std::string_view peerName, files::FileRecord& record);

// The sender's modification time (seconds since 1970) for the received file
// being written, given to it when it closes. A time DOS cannot hold, or one
// more than a day past today (the day covers any time zone), is ignored.
void StampReceivedFile(core::App& app, files::FileRecord& record, std::optional<std::uint32_t> modified);

// The record's name as a sender offers it: "NAME.EXT", blanks dropped.
[[nodiscard]] std::string PlainFileName(const files::FileRecord& record);

}  // namespace xfer
