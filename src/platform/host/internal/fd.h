// platform/host/internal/fd.h: an owned file descriptor and the few
// descriptor chores every backend shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform::host::internal {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  [[nodiscard]] int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// "what: strerror(errno)", for messages.
[[nodiscard]] std::string ErrnoText(std::string_view what, int error);

void SetNonBlocking(int fd);

// What poll() says about one descriptor right now (revents; 0 when quiet).
[[nodiscard]] short PollNow(int fd, short events);

// Bytes gathered for a descriptor and written out in large pieces.
class OutputQueue {
 public:
  void Append(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void Append(std::uint8_t byte) { bytes_.push_back(byte); }
  [[nodiscard]] std::size_t size() const { return bytes_.size() - sent_; }
  [[nodiscard]] bool empty() const { return size() == 0; }
  void Clear() {
    bytes_.clear();
    sent_ = 0;
  }
  // Clear, and give the memory back (a call has ended).
  void Release() {
    Clear();
    bytes_.shrink_to_fit();
  }

  enum class Outcome { Done, WouldBlock, Failed };
  // Writes as much as the descriptor takes without blocking (write(2), or
  // send(2) without SIGPIPE for sockets). Failed: the far end is gone; the
  // queue is then emptied, as a dead line takes bytes and drops them.
  [[nodiscard]] Outcome WriteTo(int fd, bool isSocket = false);

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t sent_ = 0;
};

}  // namespace platform::host::internal
