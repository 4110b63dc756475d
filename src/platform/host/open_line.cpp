// OpenLine: the LINE forms of the command line and the installation record.
#include <memory>
#include <string>

#include "platform/host/internal/fd_lines.h"
#include "platform/host/internal/modem.h"
#include "platform/host/internal/net_line.h"
#include "platform/host/line.h"

namespace platform::host {
namespace {

constexpr std::string_view kForms =
    "tty:PATH, /dev/..., pty, exec:COMMAND, loopback, tcp:HOST:PORT, telnet:HOST[:PORT], modem or modem:OPTIONS";

std::string_view After(std::string_view spec, std::string_view prefix) { return spec.substr(prefix.size()); }

[[noreturn]] void Malformed(std::string_view spec, std::string_view why) {
  throw LineError{"bad line \"" + std::string(spec) + "\": " + std::string(why)};
}

}  // namespace

std::unique_ptr<Line> OpenLine(std::string_view spec) {
  using namespace internal;
  if (spec == "loopback") return std::make_unique<LoopbackLine>();
  if (spec == "pty") return std::make_unique<PtyLine>();
  if (spec == "modem") return std::make_unique<ModemLine>(ModemOptions{});
  if (spec.starts_with("modem:")) {
    ModemOptions options;
    try {
      options = ParseModemOptions(After(spec, "modem:"));
    } catch (const LineError& e) {
      Malformed(spec, e.message);
    }
    return std::make_unique<ModemLine>(std::move(options));
  }
  if (spec.starts_with("exec:")) {
    if (After(spec, "exec:").empty()) Malformed(spec, "no command after exec:");
    return std::make_unique<ExecLine>(std::string(After(spec, "exec:")));
  }
  if (spec.starts_with("tty:")) {
    if (After(spec, "tty:").empty()) Malformed(spec, "no device after tty:");
    return std::make_unique<TtyLine>(std::string(After(spec, "tty:")));
  }
  if (spec.starts_with("/dev/")) return std::make_unique<TtyLine>(std::string(spec));
  if (spec.starts_with("tcp:")) {
    const auto where = ParseHostPort(After(spec, "tcp:"), "");
    if (!where) Malformed(spec, "expected tcp:HOST:PORT");
    return std::make_unique<NetLine>(*where, Protocol::Raw);
  }
  if (spec.starts_with("telnet:")) {
    const auto where = ParseHostPort(After(spec, "telnet:"), "23");
    if (!where) Malformed(spec, "expected telnet:HOST[:PORT]");
    return std::make_unique<NetLine>(*where, Protocol::Telnet);
  }
  throw LineError{"unknown line \"" + std::string(spec) + "\" (the forms are " + std::string(kForms) + ")"};
}

}  // namespace platform::host
