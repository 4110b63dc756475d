// platform/io/sink.h: where the printer (LST:) and the auxiliary device
// (PUN:/RDR:) bytes go on the host.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::io {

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

}  // namespace platform::io
