// platform/host/sink.h: where the printer (LST:) and the auxiliary device
// (PUN:/RDR:) bytes go on the host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Put(std::uint8_t byte) = 0;
  virtual void Flush() {}
};

class Source {
 public:
  virtual ~Source() = default;
  virtual std::optional<std::uint8_t> Get() = 0;  // nullopt: nothing (end)
};

class DiscardSink final : public Sink {
 public:
  void Put(std::uint8_t) override {}
};

class EmptySource final : public Source {
 public:
  std::optional<std::uint8_t> Get() override { return std::nullopt; }
};

// SINK is `file:PATH` (appended), `pipe:COMMAND` (fed to a command's standard
// input, e.g. `pipe:lp`; what the command prints is discarded, as it would
// land on the program's screen), `null`, or a bare path. Lines are written as
// they end. Throws SinkError.
struct SinkError {
  std::string message;
};
std::unique_ptr<Sink> OpenSink(std::string_view form);

}  // namespace platform::host
