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

std::string_view After(std::string_view form, std::string_view prefix) { return form.substr(prefix.size()); }

[[noreturn]] void Malformed(std::string_view form, std::string_view why) {
  throw LineError{"bad line \"" + std::string(form) + "\": " + std::string(why)};
}

}  // namespace

LineKind CheckLineForm(std::string_view form) {
  using namespace internal;
  if (form == "loopback") return LineKind::Loopback;
  if (form == "pty") return LineKind::Pty;
  if (form == "modem") return LineKind::Modem;
  if (form.starts_with("modem:")) {
    try {
      (void)ParseModemOptions(After(form, "modem:"));
    } catch (const LineError& e) {
      Malformed(form, e.message);
    }
    return LineKind::Modem;
  }
  if (form.starts_with("exec:")) {
    if (After(form, "exec:").empty()) Malformed(form, "no command after exec:");
    return LineKind::Exec;
  }
  if (form.starts_with("tty:")) {
    if (After(form, "tty:").empty()) Malformed(form, "no device after tty:");
    return LineKind::Tty;
  }
  if (form.starts_with("/dev/")) return LineKind::Tty;
  if (form.starts_with("tcp:")) {
    if (!ParseHostPort(After(form, "tcp:"), "")) Malformed(form, "expected tcp:HOST:PORT");
    return LineKind::Tcp;
  }
  if (form.starts_with("telnet:")) {
    if (!ParseHostPort(After(form, "telnet:"), "23")) Malformed(form, "expected telnet:HOST[:PORT]");
    return LineKind::Telnet;
  }
  throw LineError{"unknown line \"" + std::string(form) + "\" (the forms are " + std::string(kForms) + ")"};
}

std::unique_ptr<io::Line> OpenLine(std::string_view form) {
  using namespace internal;
  if (form == "loopback") return std::make_unique<LoopbackLine>();
  if (form == "pty") return std::make_unique<PtyLine>();
  if (form == "modem") return std::make_unique<ModemLine>(ModemOptions{});
  if (form.starts_with("modem:")) {
    ModemOptions options;
    try {
      options = ParseModemOptions(After(form, "modem:"));
    } catch (const LineError& e) {
      Malformed(form, e.message);
    }
    return std::make_unique<ModemLine>(std::move(options));
  }
  if (form.starts_with("exec:")) {
    if (After(form, "exec:").empty()) Malformed(form, "no command after exec:");
    return std::make_unique<ExecLine>(std::string(After(form, "exec:")));
  }
  if (form.starts_with("tty:")) {
    if (After(form, "tty:").empty()) Malformed(form, "no device after tty:");
    return std::make_unique<TtyLine>(std::string(After(form, "tty:")));
  }
  if (form.starts_with("/dev/")) return std::make_unique<TtyLine>(std::string(form));
  if (form.starts_with("tcp:")) {
    const auto where = ParseHostPort(After(form, "tcp:"), "");
    if (!where) Malformed(form, "expected tcp:HOST:PORT");
    return std::make_unique<NetLine>(*where, Protocol::Raw);
  }
  if (form.starts_with("telnet:")) {
    const auto where = ParseHostPort(After(form, "telnet:"), "23");
    if (!where) Malformed(form, "expected telnet:HOST[:PORT]");
    return std::make_unique<NetLine>(*where, Protocol::Telnet);
  }
  throw LineError{"unknown line \"" + std::string(form) + "\" (the forms are " + std::string(kForms) + ")"};
}

}  // namespace platform::host
