// tests/platform/host_test_util.h: small helpers for the host backend tests:
// pumping a line for a while, a local listening socket, a scratch directory.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/io/line.h"

namespace host_test {

using namespace std::chrono_literals;

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

inline std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string AllByteValues() {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  return all;
}

inline void Send(platform::io::Line& line, std::string_view text) {
  line.Write(AsBytes(text));
  line.Flush();
}

// Pumps the line as the virtual PC would (Tick, Read, Flush), waiting on its
// descriptor in between, until `done` says so or the time is up.
inline std::string PumpUntil(platform::io::Line& line, const std::function<bool(const std::string&)>& done,
                             std::chrono::milliseconds limit = 5000ms) {
  std::string received;
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  std::uint8_t buffer[4096];
  while (!done(received) && std::chrono::steady_clock::now() < giveUp) {
    line.Tick();
    const std::size_t n = line.Read(buffer);
    received.append(reinterpret_cast<const char*>(buffer), n);
    line.Flush();
    if (n == 0) {
      // Blocks as the host clock does: on the descriptor, until the next timer.
      const int timer = line.MillisUntilTick();
      const int timeout = timer < 0 ? 2 : std::min(std::max(timer, 1), 2);
      pollfd p{line.WaitDescriptor(), POLLIN, 0};
      if (p.fd >= 0) {
        ::poll(&p, 1, timeout);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
      }
    }
  }
  return received;
}

inline std::string PumpUntilContains(platform::io::Line& line, std::string_view text,
                                     std::chrono::milliseconds limit = 5000ms) {
  return PumpUntil(line, [&](const std::string& r) { return r.find(text) != std::string::npos; }, limit);
}

inline std::string PumpFor(platform::io::Line& line, std::chrono::milliseconds time) {
  return PumpUntil(line, [](const std::string&) { return false; }, time);
}

inline bool PumpUntilTrue(platform::io::Line& line, const std::function<bool()>& condition,
                          std::chrono::milliseconds limit = 5000ms) {
  std::string ignored;
  PumpUntil(line, [&](const std::string& r) {
    ignored = r;
    return condition();
  }, limit);
  return condition();
}

// Reads from a descriptor until `size` bytes have come or the time is up.
inline std::string ReceiveBytes(int fd, std::size_t size, std::chrono::milliseconds limit = 5000ms) {
  std::string received;
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (received.size() < size && std::chrono::steady_clock::now() < giveUp) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, size - received.size()));
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

// Everything that arrives on a descriptor within `time`.
inline std::string ReceiveFor(int fd, std::chrono::milliseconds time) {
  std::string received;
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

// True once the peer has closed the connection (read gives end of file).
inline bool SeesEndOfFile(int fd, std::chrono::milliseconds limit = 5000ms) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < giveUp) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return true;
  }
  return false;
}

inline void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A listening TCP socket on 127.0.0.1 and a free port number.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string where() const { return "127.0.0.1:" + std::to_string(port_); }
  // The next caller's socket, or -1 when none came in time.
  int Accept(std::chrono::milliseconds limit = 5000ms) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port where nobody listens (taken and given back at once).
inline int ClosedPort() {
  const Listener listener;
  return listener.port();
}

// Connects to 127.0.0.1:port; -1 on failure.
inline int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A directory of its own for one test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-host-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace host_test
