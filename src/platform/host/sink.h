// platform/host/sink.h: opens where the printer (LST:) and the auxiliary
// device (PUN:/RDR:) bytes go on the host.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/io/sink.h"

namespace platform::host {

// SINK is `file:PATH` (appended), `pipe:COMMAND` (fed to a command's standard
// input, e.g. `pipe:lp`; what the command prints is discarded, as it would
// land on the program's screen), `null`, or a bare path. Lines are written as
// they end. Throws SinkError.
struct SinkError {
  std::string message;
};
std::unique_ptr<io::Sink> OpenSink(std::string_view form);

}  // namespace platform::host
