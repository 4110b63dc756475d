// xfer/internal/name_prompt.h: asks for the transfer's file name when none
// was given, and turns it into the list of files to send.
#pragma once

#include <cstddef>

#include "core/app.h"

namespace xfer::internal {

// True when the transfer name line holds a name (given, or typed now).
[[nodiscard]] bool AskTransferName(core::App& app);

// The files the transfer name line names, into the send list: how many, or
// 0 when there is nothing to send (why has been shown).
[[nodiscard]] std::size_t BuildSendList(core::App& app);

}  // namespace xfer::internal
