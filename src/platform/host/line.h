// platform/host/line.h: opens the host's serial line backends by their
// LINE form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/io/line.h"

namespace platform::host {

// Thrown by OpenLine for a malformed LINE or a device that cannot be opened;
// the message names the problem.
struct LineError {
  std::string message;
};

// Opens one of the forms `tty:PATH` (or a path starting with /dev/), `pty`,
// `exec:COMMAND`, `loopback`, `tcp:HOST:PORT`, `telnet:HOST:PORT`, `modem`,
// `modem:OPTION,...` (listen=PORT, listen=ADDRESS:PORT, phonebook=FILE,
// autoanswer=RINGS, answer=auto|telnet|raw). Throws LineError.
std::unique_ptr<io::Line> OpenLine(std::string_view form);

enum class LineKind : std::uint8_t { Tty, Pty, Exec, Loopback, Tcp, Telnet, Modem };
// What a LINE form is, without opening anything. Throws LineError for a form
// OpenLine would refuse as malformed.
LineKind CheckLineForm(std::string_view form);

}  // namespace platform::host
