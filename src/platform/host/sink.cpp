// OpenSink: where the printer's bytes go on the host.
#include "platform/host/sink.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host/internal/fd.h"

namespace platform::host {
namespace {

using internal::ErrnoText;
using internal::UniqueFd;

constexpr std::size_t kSinkBuffer = 4096;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kFormFeed = 0x0C;

// Writes everything, waiting as long as it takes; false when the reader is gone.
bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Gathers bytes and writes them a line (or a page, or a buffer) at a time,
// so that what was printed is there to see without one write per byte.
class DescriptorSink : public io::Sink {
 public:
  void Put(std::uint8_t byte) override {
    buffer_.push_back(static_cast<char>(byte));
    if (byte == kLineFeed || byte == kFormFeed || buffer_.size() >= kSinkBuffer) Flush();
  }
  void Flush() override {
    if (!broken_ && !buffer_.empty()) broken_ = !Ready() || !WriteAll(fd_.get(), buffer_);
    buffer_.clear();
  }

 protected:
  // The descriptor is there to write to (a sink may open it late).
  virtual bool Ready() { return fd_.valid(); }

  UniqueFd fd_;
  std::string buffer_;
  bool broken_ = false;  // a command that stopped reading: the rest is dropped
};

// The file is created when something is first printed, so a run that prints
// nothing leaves none behind; whether it could be is known at the start.
class FileSink final : public DescriptorSink {
 public:
  explicit FileSink(std::string path) : path_(std::move(path)) {
    fd_.Reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd_.valid() || errno != ENOENT) {
      if (!fd_.valid()) throw SinkError{ErrnoText("cannot open printer file " + path_, errno)};
      return;
    }
    const std::size_t slash = path_.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    if (::access(directory.c_str(), W_OK) != 0) {
      throw SinkError{ErrnoText("cannot create printer file " + path_, errno)};
    }
  }
  ~FileSink() override { Flush(); }

 private:
  bool Ready() override {
    if (!fd_.valid()) fd_.Reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    return fd_.valid();
  }

  std::string path_;
};

// The command's output would land on the program's screen; it goes nowhere.
class PipeSink final : public DescriptorSink {
 public:
  explicit PipeSink(const std::string& command) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw SinkError{ErrnoText("cannot start \"" + command + "\"", errno)};
    UniqueFd readEnd(ends[0]);
    fd_.Reset(ends[1]);
    pid_ = ::fork();
    if (pid_ < 0) throw SinkError{ErrnoText("cannot start \"" + command + "\"", errno)};
    if (pid_ == 0) {
      const int devNull = ::open("/dev/null", O_WRONLY);
      ::dup2(readEnd.get(), 0);
      if (devNull >= 0) {
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
      }
      ::signal(SIGPIPE, SIG_DFL);
      ::signal(SIGXFSZ, SIG_DFL);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~PipeSink() override {
    Flush();
    fd_.Reset();  // end of input: the command finishes its job and ends
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace

std::unique_ptr<io::Sink> OpenSink(std::string_view form) {
  // A command that has gone away must be an error return, not the end.
  ::signal(SIGPIPE, SIG_IGN);
  if (form == "null") return std::make_unique<io::DiscardSink>();
  if (form.starts_with("pipe:")) {
    if (form.size() == 5) throw SinkError{"no command after pipe:"};
    return std::make_unique<PipeSink>(std::string(form.substr(5)));
  }
  if (form.starts_with("file:")) {
    if (form.size() == 5) throw SinkError{"no file name after file:"};
    return std::make_unique<FileSink>(std::string(form.substr(5)));
  }
  if (form.empty()) throw SinkError{"no printer named"};
  return std::make_unique<FileSink>(std::string(form));
}

}  // namespace platform::host
