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

// The sender's name kept whole, as a host name, made safe: the last path
// part only (after '/', '\' or ':'); control bytes dropped; invalid UTF-8,
// wildcards and double quotes made '_'; leading dots and blanks, trailing
// dots and blanks gone; at most 255 bytes (the extension kept, the cut on a
// character's boundary). nullopt for a name that is empty then, or a
// device's name with or without an extension ("CON.txt").
[[nodiscard]] std::optional<std::string> CleanLongReceivedName(std::string_view peerName);

// NameReceivedFile for a sender that gives whole names (ZMODEM, YMODEM
// batch, Kermit): a name that is no 8.3 name names the file by the cleaned
// host name (the 8.3 cleaning when that leaves nothing), its FCB by the 8.3
// name that reaches it now, so the conflict rule sees the file of that name
// in any case. An 8.3 name is named as NameReceivedFile names it.
[[nodiscard]] bool NameReceivedFile(core::App& app, std::string_view peerName, files::FileRecord& record);

// The sender's modification time (seconds since 1970) for the received file
// being written, given to it when it closes. A time DOS cannot hold, or one
// more than a day past today (the day covers any time zone), is ignored.
void StampReceivedFile(core::App& app, files::FileRecord& record, std::optional<std::uint32_t> modified);

// The record's name as the screen shows it: its long name when it has one,
// else "NAME.EXT", blanks dropped.
[[nodiscard]] std::string PlainFileName(const files::FileRecord& record);
// The name a sender offers for the record's file: the host name behind
// its 8.3 name ("Read Me first.txt"), or "NAME.EXT" for an 8.3 file.
[[nodiscard]] std::string SentFileName(core::App& app, const files::FileRecord& record);

}  // namespace xfer
