// platform/host/internal/fd_lines.h: the line backends on a local descriptor:
// a serial device (or any tty), a pty for another program, a program on a
// pty, and the loopback.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/internal/fd.h"
#include "platform/host/internal/sometimes.h"
#include "platform/host/internal/uucp_lock.h"
#include "platform/host/line.h"

namespace platform::host::internal {

// Result of a non-blocking read: it stops at the first short read, so more
// may be waiting when count is short of the buffer.
struct ReadResult {
  std::size_t count = 0;
  bool hungUp = false;  // end of file, EIO or another failure: the far end is gone
};
[[nodiscard]] ReadResult ReadAvailable(int fd, std::span<std::uint8_t> out);

// `tty:PATH`: a serial device, or any terminal device such as a pty's slave.
// DTR is left as the program set it when the line closes (HUPCL off), so a
// call can outlast the run.
class TtyLine final : public io::Line {
 public:
  explicit TtyLine(std::string path);  // throws LineError

  std::size_t Read(std::span<std::uint8_t> out) override;
  void Write(std::span<const std::uint8_t> bytes) override { output_.Append(bytes); }
  void Flush() override;
  std::size_t PendingOutput() const override { return output_.size(); }
  bool Carrier() override;
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  void SetBreak(bool on) override;
  bool Configure(const io::LineSettings& settings) override;
  int WaitDescriptor() const override { return hungUp_ ? -1 : fd_.get(); }
  int OutputDescriptor() const override { return WaitDescriptor(); }
  std::string Describe() const override { return "tty:" + path_; }
  // A device with modem lines is a real serial port, where noise happens.
  bool Reliable() const override { return !modemLines_; }

  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  void NoteHangUp();

  std::string path_;
  std::unique_ptr<UucpLock> lock_;
  UniqueFd fd_;
  OutputQueue output_;
  bool modemLines_ = true;  // false for devices without them (ptys)
  bool hungUp_ = false;
  bool carrier_ = true;
  Sometimes carrierLook_;
};

// `pty`: a new pty whose other end another program opens; the carrier is on
// while a program has that end open.
class PtyLine final : public io::Line {
 public:
  PtyLine();  // prints the path of the other end on stderr; throws LineError

  std::size_t Read(std::span<std::uint8_t> out) override;
  void Write(std::span<const std::uint8_t> bytes) override { output_.Append(bytes); }
  void Flush() override;
  std::size_t PendingOutput() const override { return output_.size(); }
  bool Carrier() override;
  void SetDtr(bool) override {}
  void SetBreak(bool) override {}
  bool Configure(const io::LineSettings& settings) override { return settings.baud <= io::kFastestPcSpeed; }
  void DescribeTerminal(const io::TerminalDescription& terminal) override;  // the pty's window size
  int WaitDescriptor() const override;
  int OutputDescriptor() const override { return master_.get(); }
  void Tick() override;
  int MillisUntilTick() const override;
  std::string Describe() const override { return "pty:" + peerPath_; }

  [[nodiscard]] const std::string& peerPath() const { return peerPath_; }

 private:
  [[nodiscard]] bool PeerPresent() const;

  UniqueFd master_;
  std::string peerPath_;
  // Readable when a program opens the other end: a wait with no peer yet
  // wakes at once, rather than at the next look.
  UniqueFd opened_;
  OutputQueue output_;
  bool carrier_ = false;
  Sometimes carrierLook_;
};

// `exec:COMMAND`: COMMAND run by /bin/sh -c in a session of its own on a new
// pty (its controlling terminal, in the kernel's default cooked mode, as a
// login on a serial line would be). The carrier is on while it runs. DTR
// dropped hangs up (SIGHUP to its process group); DTR raised again after the
// program has ended starts it once more.
class ExecLine final : public io::Line {
 public:
  explicit ExecLine(std::string command);  // throws LineError
  ~ExecLine() override;

  std::size_t Read(std::span<std::uint8_t> out) override;
  void Write(std::span<const std::uint8_t> bytes) override;
  void Flush() override;
  std::size_t PendingOutput() const override { return output_.size(); }
  bool Carrier() override;
  void SetDtr(bool on) override;
  void SetBreak(bool) override {}  // a pty carries no break
  bool Configure(const io::LineSettings& settings) override { return settings.baud <= io::kFastestPcSpeed; }
  void DescribeTerminal(const io::TerminalDescription& terminal) override;  // the pty's window size
  int WaitDescriptor() const override;
  int OutputDescriptor() const override { return master_.get(); }
  void Tick() override;
  std::string Describe() const override { return "exec:" + command_; }

  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  void Start();
  void HangUp();
  void Reap();

  std::string command_;
  UniqueFd master_;
  pid_t pid_ = -1;       // the program, -1 once reaped
  bool hungUp_ = false;  // DTR has dropped since it started
  bool dtr_ = true;
  std::uint16_t rows_ = 25;  // the pty's window: the PC screen until told otherwise
  std::uint16_t columns_ = 80;
  Sometimes tickReap_;
  Sometimes carrierReap_;
  std::vector<std::uint8_t> lastOutput_;  // what it wrote before it ended, not yet read
  std::size_t lastOutputPos_ = 0;
  OutputQueue output_;
};

// `loopback`: what is sent comes back, through a pipe, so that waits wake for
// it as for any line. The carrier is always on.
class LoopbackLine final : public io::Line {
 public:
  LoopbackLine();

  std::size_t Read(std::span<std::uint8_t> out) override;
  void Write(std::span<const std::uint8_t> bytes) override { output_.Append(bytes); }
  void Flush() override;
  std::size_t PendingOutput() const override { return output_.size(); }
  bool Carrier() override { return true; }
  void SetDtr(bool) override {}
  void SetBreak(bool) override {}
  bool Configure(const io::LineSettings& settings) override { return settings.baud <= io::kFastestPcSpeed; }
  int WaitDescriptor() const override { return readEnd_.get(); }
  int OutputDescriptor() const override { return writeEnd_.get(); }
  std::string Describe() const override { return "loopback"; }

 private:
  UniqueFd readEnd_;
  UniqueFd writeEnd_;
  OutputQueue output_;
};

}  // namespace platform::host::internal
