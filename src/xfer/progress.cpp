#include "xfer/progress.h"

#include <algorithm>
#include <cstdio>

#include "core/console.h"
#include "serial/serial.h"

namespace xfer {
namespace {

constexpr std::size_t kLineWidth = 79;
constexpr std::size_t kNameWidth = 12;
constexpr std::uint64_t kUpdateEveryMs = 250;

}  // namespace

std::string FormatProgress(std::string_view name, const ProgressFigures& f) {
  char text[160];
  const std::string shown(name.substr(0, kNameWidth));
  int n = 0;
  if (f.total) {
    const std::uint64_t total = *f.total;
    const std::uint64_t percent = total == 0 ? 100 : std::min<std::uint64_t>(f.done * 100 / total, 100);
    n = std::snprintf(text, sizeof text, "%-12s %10llu of %10llu bytes %3llu%%", shown.c_str(),
                      static_cast<unsigned long long>(f.done), static_cast<unsigned long long>(total),
                      static_cast<unsigned long long>(percent));
  } else {
    n = std::snprintf(text, sizeof text, "%-12s %10llu bytes", shown.c_str(), static_cast<unsigned long long>(f.done));
  }
  std::string line(text, static_cast<std::size_t>(std::max(n, 0)));
  if (f.bytesPerSecond > 0) {
    n = std::snprintf(text, sizeof text, " %9llu bytes/s", static_cast<unsigned long long>(f.bytesPerSecond));
    line.append(text, static_cast<std::size_t>(std::max(n, 0)));
    if (f.total && *f.total > f.done) {
      const std::uint64_t left = (*f.total - f.done + f.bytesPerSecond - 1) / f.bytesPerSecond;
      n = std::snprintf(text, sizeof text, " %4llu:%02llu left", static_cast<unsigned long long>(left / 60),
                        static_cast<unsigned long long>(left % 60));
      line.append(text, static_cast<std::size_t>(std::max(n, 0)));
    }
  }
  line.resize(kLineWidth, ' ');
  line.push_back('\r');
  return line;
}

ProgressLine::ProgressLine(core::App& app, std::string_view name, std::optional<std::uint64_t> total,
                           std::uint64_t startAt)
    : app_(app), name_(name), total_(total), startAt_(startAt), started_(app.clock().Now()) {}

void ProgressLine::Update(std::uint64_t done) {
  const std::uint64_t now = app_.clock().Now();
  if (shownOnce_ && now - lastShown_ < kUpdateEveryMs * serial::LoopsPerMs(app_)) return;
  Show(done, now);
}

void ProgressLine::Finish(std::uint64_t done) {
  Show(done, app_.clock().Now());
  core::NewLine(app_);
}

void ProgressLine::Show(std::uint64_t done, std::uint64_t now) {
  lastShown_ = now;
  shownOnce_ = true;
  const std::uint64_t elapsedMs = (now - started_) / serial::LoopsPerMs(app_);
  ProgressFigures figures{done, total_, 0};
  if (elapsedMs > 0 && done > startAt_) figures.bytesPerSecond = (done - startAt_) * 1000 / elapsedMs;
  // Byte by byte: a name may hold the braces PrintText takes as highlighting.
  for (const char c : FormatProgress(name_, figures)) core::PutChar(app_, static_cast<std::uint8_t>(c));
}

}  // namespace xfer
