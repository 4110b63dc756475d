// xfer/internal/kermit_progress.h: what a Kermit transfer shows while it runs.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/app.h"
#include "xfer/internal/ending.h"  // Direction

namespace xfer::internal {

// A file begins; `total` is its length when known (0: unknown).
void KermitStartProgress(core::App& app, Direction direction, std::string_view name, std::uint64_t total);
// `done` bytes of the file have been acknowledged (or, streaming, sent) or stored.
void KermitShowProgress(core::App& app, std::uint64_t done);
void KermitEndProgress(core::App& app);
// A packet goes again; `tries` failed before.
void KermitShowRetry(core::App& app, unsigned tries);

}  // namespace xfer::internal
