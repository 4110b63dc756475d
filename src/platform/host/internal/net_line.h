// platform/host/internal/net_line.h: `tcp:HOST:PORT` and `telnet:HOST:PORT`,
// a direct connection. The carrier is the connection; DTR dropped closes it,
// and DTR raised again calls the host once more.
#pragma once

#include <string>

#include "platform/host/internal/net_connection.h"
#include "platform/host/line.h"

namespace platform::host::internal {

class NetLine final : public io::Line {
 public:
  // Connects, waiting a few seconds at most; throws LineError when the host
  // cannot be reached.
  NetLine(HostPort where, Protocol protocol);

  std::size_t Read(std::span<std::uint8_t> out) override { return connection_.Read(out); }
  void Write(std::span<const std::uint8_t> bytes) override { connection_.Write(bytes); }
  void Flush() override { connection_.Flush(); }
  std::size_t PendingOutput() const override { return connection_.PendingOutput(); }
  bool Carrier() override { return connection_.connected(); }
  void SetDtr(bool on) override;
  void SetBreak(bool on) override {
    if (on) connection_.SendBreak();
  }
  bool Configure(const io::LineSettings& settings) override { return settings.baud <= io::kFastestPcSpeed; }
  void DescribeTerminal(const io::TerminalDescription& terminal) override {
    connection_.SetTerminal({terminal.type, terminal.columns, terminal.rows});
  }
  int WaitDescriptor() const override { return connection_.readDescriptor(); }
  int OutputDescriptor() const override { return connection_.fd(); }
  void Tick() override { connection_.Progress(); }
  int MillisUntilTick() const override;
  std::string Describe() const override;

  [[nodiscard]] const NetConnection& connection() const { return connection_; }

 private:
  HostPort where_;
  Protocol protocol_;
  NetConnection connection_;
};

}  // namespace platform::host::internal
