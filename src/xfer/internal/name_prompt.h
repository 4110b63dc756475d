// xfer/internal/name_prompt.h: asks for the transfer's file name when none
// was given.
#pragma once

#include "core/app.h"

namespace xfer::internal {

// True when the transfer name line holds a name (given, or typed now).
[[nodiscard]] bool AskTransferName(core::App& app);

}  // namespace xfer::internal
