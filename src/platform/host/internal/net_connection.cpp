#include "platform/host/internal/net_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::host::internal {

// A name lookup in the background (getaddrinfo_a). A request that cannot be
// cancelled must outlive its owner until the resolver lets go of it.
struct NetConnection::Lookup {
  std::string host;
  std::string port;
  addrinfo hints{};
  gaicb request{};
  gaicb* list[1] = {&request};
};

namespace {

// Lookups given up while the resolver still works on them.
std::vector<std::unique_ptr<void, void (*)(void*)>>& AbandonedLookups() {
  static std::vector<std::unique_ptr<void, void (*)(void*)>> list;
  return list;
}

}  // namespace

std::optional<HostPort> ParseHostPort(std::string_view text, std::string_view defaultPort) {
  HostPort result;
  std::string_view rest;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    result.host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    if (!rest.empty()) rest.remove_prefix(1);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      result.host = text;
    } else {
      result.host = text.substr(0, colon);
      rest = text.substr(colon + 1);
      if (rest.empty()) return std::nullopt;
    }
  }
  result.port = rest.empty() ? std::string(defaultPort) : std::string(rest);
  if (result.host.empty() || result.port.empty()) return std::nullopt;
  for (const char c : result.port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (result.port.size() > 5 || std::stoul(result.port) == 0 || std::stoul(result.port) > 65535) return std::nullopt;
  return result;
}

NetConnection::NetConnection() = default;

NetConnection::~NetConnection() { Close(); }

void NetConnection::Close() {
  if (lookup_) {
    if (gai_cancel(&lookup_->request) == EAI_NOTCANCELED) {
      // Still in the resolver's hands: keep it alive until it is done.
      Lookup* lookup = lookup_.release();
      AbandonedLookups().emplace_back(lookup, [](void* p) {
        auto* l = static_cast<Lookup*>(p);
        if (l->request.ar_result != nullptr) freeaddrinfo(l->request.ar_result);
        delete l;
      });
    } else {
      if (lookup_->request.ar_result != nullptr) freeaddrinfo(lookup_->request.ar_result);
      lookup_.reset();
    }
  }
  if (addresses_ != nullptr) freeaddrinfo(addresses_);
  addresses_ = nullptr;
  nextAddress_ = nullptr;
  socket_.Reset();
  output_.Release();
  raw_.clear();
  raw_.shrink_to_fit();
  rawPos_ = 0;
  finding_ = false;
  heldOutput_.clear();
  heldOutput_.shrink_to_fit();
  status_ = Status::Closed;
}

void NetConnection::SetTerminal(const TelnetTerminal& terminal) {
  if (terminal == terminal_) return;
  terminal_ = terminal;
  if (!connected() || protocol_ != Protocol::Telnet) return;
  telnet_.SetTerminal(terminal_);
  const std::vector<std::uint8_t> replies = telnet_.TakeReplies();
  if (!replies.empty()) output_.Append(replies);
}

void NetConnection::Fail(Failure failure) {
  Close();
  failure_ = failure;
}

void NetConnection::Connect(const HostPort& where, Protocol protocol) {
  Close();
  // Sweep lookups given up earlier that the resolver has finished with.
  auto& abandoned = AbandonedLookups();
  std::erase_if(abandoned, [](const auto& p) {
    return gai_error(&static_cast<Lookup*>(p.get())->request) != EAI_INPROGRESS;
  });

  protocol_ = protocol;
  telnet_ = TelnetCodec(TelnetRole::Client, terminal_);
  failure_ = Failure::None;
  anyRefused_ = false;
  status_ = Status::Connecting;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  if (getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &addresses_) == 0) {
    nextAddress_ = addresses_;
    TryNextAddress();
    return;
  }
  addresses_ = nullptr;
  lookup_ = std::make_unique<Lookup>();
  lookup_->host = where.host;
  lookup_->port = where.port;
  lookup_->hints.ai_family = AF_UNSPEC;
  lookup_->hints.ai_socktype = SOCK_STREAM;
  lookup_->hints.ai_flags = AI_NUMERICSERV;
  lookup_->request.ar_name = lookup_->host.c_str();
  lookup_->request.ar_service = lookup_->port.c_str();
  lookup_->request.ar_request = &lookup_->hints;
  if (getaddrinfo_a(GAI_NOWAIT, lookup_->list, 1, nullptr) != 0) {
    lookup_.reset();
    Fail(Failure::Unreachable);
  }
}

void NetConnection::TryNextAddress() {
  while (nextAddress_ != nullptr) {
    const addrinfo* a = nextAddress_;
    nextAddress_ = nextAddress_->ai_next;
    UniqueFd s(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.valid()) continue;
    const int r = ::connect(s.get(), a->ai_addr, a->ai_addrlen);
    if (r == 0 || errno == EINPROGRESS) {
      socket_ = std::move(s);
      if (r == 0) Established();
      return;
    }
    if (errno == ECONNREFUSED) anyRefused_ = true;
  }
  Fail(anyRefused_ ? Failure::Refused : Failure::Unreachable);
}

void NetConnection::Established() {
  freeaddrinfo(addresses_);
  addresses_ = nullptr;
  nextAddress_ = nullptr;
  status_ = Status::Connected;
  const int on = 1;
  ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (protocol_ == Protocol::Telnet) {
    const std::vector<std::uint8_t> start = telnet_.Start();
    output_.Append(start);
    Flush();
  }
}

void NetConnection::Adopt(UniqueFd socket, Protocol protocol) {
  Close();
  protocol_ = protocol;
  telnet_ = TelnetCodec(TelnetRole::Server, terminal_);
  failure_ = Failure::None;
  socket_ = std::move(socket);
  SetNonBlocking(socket_.get());
  Established();
}

void NetConnection::AdoptFindingProtocol(UniqueFd socket, std::chrono::milliseconds window) {
  Adopt(std::move(socket), Protocol::Telnet);
  if (!connected()) return;
  finding_ = true;
  findUntil_ = Clock::now() + window;
}

void NetConnection::ProtocolFound(Protocol protocol) {
  finding_ = false;
  protocol_ = protocol;
  if (protocol == Protocol::Telnet) {
    encoded_.clear();
    telnet_.Encode(heldOutput_, encoded_);
    output_.Append(encoded_);
  } else {
    output_.Append(heldOutput_);
  }
  heldOutput_.clear();
  heldOutput_.shrink_to_fit();
  Flush();
}

void NetConnection::Progress() {
  if (finding_ && Clock::now() >= findUntil_) {
    // A reply already waiting in the socket still counts: the deadline is
    // only looked at when the owner's tick comes round.
    std::uint8_t first = 0;
    const ssize_t n = ::recv(socket_.get(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
    ProtocolFound(n == 1 && first == kIac ? Protocol::Telnet : Protocol::Raw);
  }
  if (status_ != Status::Connecting) return;
  if (lookup_) {
    const int state = gai_error(&lookup_->request);
    if (state == EAI_INPROGRESS) return;
    addrinfo* result = lookup_->request.ar_result;
    lookup_.reset();
    if (state != 0 || result == nullptr) {
      if (result != nullptr) freeaddrinfo(result);
      Fail(Failure::Unreachable);
      return;
    }
    addresses_ = result;
    nextAddress_ = addresses_;
    TryNextAddress();
    return;
  }
  if (!socket_.valid()) return;
  const short events = PollNow(socket_.get(), POLLOUT);
  if (events == 0) return;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) {
    Established();
    return;
  }
  if (error == ECONNREFUSED) anyRefused_ = true;
  socket_.Reset();
  TryNextAddress();
}

std::size_t NetConnection::Read(std::span<std::uint8_t> out) {
  if (status_ != Status::Connected) return 0;
  std::size_t produced = 0;
  std::size_t taken = 0;  // from the socket in this call
  bool answered = false;
  const auto takeAnswers = [&] {
    if (protocol_ != Protocol::Telnet || telnet_.PendingReplies() == 0) return;
    output_.Append(telnet_.TakeReplies());
    answered = true;
  };
  while (produced < out.size()) {
    if (finding_ && rawPos_ < raw_.size()) ProtocolFound(raw_[rawPos_] == kIac ? Protocol::Telnet : Protocol::Raw);
    if (rawPos_ < raw_.size()) {
      if (protocol_ == Protocol::Raw) {
        // What came with the first byte of a raw caller.
        const std::size_t n = std::min(out.size() - produced, raw_.size() - rawPos_);
        std::copy_n(raw_.begin() + static_cast<std::ptrdiff_t>(rawPos_), n, out.begin() + static_cast<std::ptrdiff_t>(produced));
        rawPos_ += n;
        produced += n;
        continue;
      }
      while (rawPos_ < raw_.size() && produced < out.size()) {
        if (const auto data = telnet_.Feed(raw_[rawPos_++])) out[produced++] = *data;
      }
      continue;
    }
    // Answers join the output as they are made, so that they never pile up
    // in the codec. A peer that does not take them is not read either, and
    // one that sends only commands gets a bounded share of each call.
    takeAnswers();
    if (readHeld() || taken >= kMaxReadPerCall) break;
    std::uint8_t* into = out.data() + produced;
    std::size_t room = std::min(out.size() - produced, kMaxReadPerCall - taken);
    if (protocol_ == Protocol::Telnet) {
      raw_.resize(room);
      rawPos_ = 0;
      into = raw_.data();
    }
    const ssize_t n = ::recv(socket_.get(), into, room, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      raw_.clear();
      rawPos_ = 0;
      break;
    }
    if (n <= 0) {
      Fail(Failure::PeerClosed);
      return produced;
    }
    taken += static_cast<std::size_t>(n);
    if (protocol_ == Protocol::Telnet) {
      raw_.resize(static_cast<std::size_t>(n));
    } else {
      produced += static_cast<std::size_t>(n);
    }
  }
  takeAnswers();
  if (answered) Flush();
  if (taken >= kMaxReadPerCall && produced == 0) pausedUntil_ = Clock::now() + kCommandFloodPause;
  return produced;
}

void NetConnection::Write(std::span<const std::uint8_t> data) {
  if (status_ != Status::Connected) return;  // a line without a call drops what is sent
  if (finding_) {
    heldOutput_.insert(heldOutput_.end(), data.begin(), data.end());
    return;
  }
  if (protocol_ == Protocol::Raw) {
    output_.Append(data);
    return;
  }
  encoded_.clear();
  telnet_.Encode(data, encoded_);
  output_.Append(encoded_);
}

void NetConnection::SendBreak() {
  constexpr std::uint8_t kBreak = 0xF3;
  if (status_ != Status::Connected || protocol_ != Protocol::Telnet || finding_) return;
  output_.Append(kIac);
  output_.Append(kBreak);
}

void NetConnection::Flush() {
  if (status_ != Status::Connected) return;
  if (output_.WriteTo(socket_.get(), true) == OutputQueue::Outcome::Failed) Fail(Failure::PeerClosed);
}

}  // namespace platform::host::internal
