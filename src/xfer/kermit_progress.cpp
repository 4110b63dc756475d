// The running display of a Kermit transfer: the progress line of the
// streaming protocols.
#include "xfer/internal/kermit_progress.h"

#include <optional>
#include <string>

#include "xfer/progress.h"

namespace xfer::internal {
namespace {

struct KermitProgressState : core::App::Extension {
  std::optional<ProgressLine> line;
  std::uint64_t done = 0;
};

}  // namespace

void KermitStartProgress(core::App& app, Direction, std::string_view name, std::uint64_t total) {
  KermitProgressState& p = app.Get<KermitProgressState>();
  p.done = 0;
  p.line.reset();
  p.line.emplace(app, name, total != 0 ? std::optional<std::uint64_t>(total) : std::nullopt);
}

void KermitShowProgress(core::App& app, std::uint64_t done) {
  KermitProgressState& p = app.Get<KermitProgressState>();
  p.done = done;
  if (p.line) p.line->Update(done);
}

void KermitEndProgress(core::App& app) {
  KermitProgressState& p = app.Get<KermitProgressState>();
  if (p.line) p.line->Finish(p.done);
  p.line.reset();
}

// Retries show in the abort text when they run out; the line itself stays
// a single line that rewrites itself.
void KermitShowRetry(core::App&, unsigned) {}

}  // namespace xfer::internal
