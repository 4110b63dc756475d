// The virtual modem: its options and phone book, the data path of a call,
// the escape sequence, and callers ringing in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/host/internal/modem.h"

namespace platform::host::internal {
namespace {

constexpr std::string_view kDefaultListenAddress = "127.0.0.1";
constexpr std::string_view kRawPrefix = "tcp:";
constexpr std::string_view kTelnetPrefix = "telnet:";
// A telephone rings every six seconds (two on, four off).
constexpr auto kRingInterval = std::chrono::seconds(6);
constexpr int kDialPollMillis = 10;
constexpr int kListenBacklog = 4;

constexpr unsigned kRingsToAnswer = 0;  // S0
constexpr unsigned kRingCount = 1;      // S1
constexpr unsigned kEscapeChar = 2;     // S2
constexpr unsigned kCarrierWait = 7;    // S7

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::optional<unsigned> ParseCount(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool ValidTarget(std::string_view target) {
  for (const std::string_view prefix : {kRawPrefix, kTelnetPrefix}) {
    if (target.starts_with(prefix)) target.remove_prefix(prefix.size());
  }
  return ParseHostPort(target, "23").has_value();
}

// Read through stdio: the C++ streams would set up their locale for the
// whole run, a few hundred KB of memory, for one small file.
struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::optional<std::string> ReadWholeFile(const std::string& path) {
  const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) text.append(chunk, n);
  if (std::ferror(file.get())) return std::nullopt;
  return text;
}

}  // namespace

ModemOptions ParseModemOptions(std::string_view text) {
  ModemOptions options;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view option = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : option.substr(equals + 1);
    const auto bad = [&] { return LineError{"bad modem option \"" + std::string(option) + "\""}; };
    if (name == "listen") {
      if (ParseCount(value)) {
        if (*ParseCount(value) > 65535) throw bad();
        options.listen = HostPort{std::string(kDefaultListenAddress), std::string(value)};
      } else {
        const std::size_t colon = value.rfind(':');
        if (colon == std::string_view::npos || !ParseCount(value.substr(colon + 1))) throw bad();
        std::string_view host = value.substr(0, colon);
        if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
        if (host.empty()) throw bad();
        options.listen = HostPort{std::string(host), std::string(value.substr(colon + 1))};
      }
    } else if (name == "phonebook" && !value.empty()) {
      options.phoneBookPath = value;
    } else if (name == "autoanswer" && ParseCount(value) && *ParseCount(value) <= 255) {
      options.autoAnswerRings = *ParseCount(value);
    } else if (name == "answer" && (value == "telnet" || value == "raw" || value == "auto")) {
      if (value != "auto") options.answerProtocol = value == "raw" ? Protocol::Raw : Protocol::Telnet;
    } else {
      throw bad();
    }
  }
  return options;
}

std::string DialledDigits(std::string_view number) {
  std::string digits;
  for (const char c : number) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

PhoneBook PhoneBook::Load(const std::string& path) {
  const std::optional<std::string> read = ReadWholeFile(path);
  if (!read) throw LineError{"cannot read phone book " + path};
  PhoneBook book;
  std::string_view rest = *read;
  for (unsigned lineNumber = 1; !rest.empty(); ++lineNumber) {
    const std::size_t end = rest.find('\n');
    const std::string_view text = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::string_view line = Trim(text);
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t equals = line.find('=');
    const auto bad = [&](std::string_view why) {
      return LineError{"phone book " + path + " line " + std::to_string(lineNumber) + ": " + std::string(why)};
    };
    if (equals == std::string_view::npos) throw bad("expected \"digits = host:port\"");
    const std::string_view number = Trim(line.substr(0, equals));
    const std::string_view target = Trim(line.substr(equals + 1));
    const std::string digits = DialledDigits(number);
    if (digits.empty() || number.find_first_not_of("0123456789-() ") != std::string_view::npos) {
      throw bad("the number must be digits");
    }
    if (!ValidTarget(target)) throw bad("expected host:port after \"=\"");
    book.entries_[digits] = std::string(target);
  }
  return book;
}

std::optional<std::string> PhoneBook::Find(std::string_view dialled) const {
  const auto found = entries_.find(DialledDigits(dialled));
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

ModemLine::ModemLine(ModemOptions options) : options_(std::move(options)) {
  Reset();
  std::string bookPath = options_.phoneBookPath;
  if (bookPath.empty()) {
    if (const char* fromEnvironment = std::getenv("ZARN_PHONEBOOK")) bookPath = fromEnvironment;
  }
  if (!bookPath.empty()) phoneBook_ = PhoneBook::Load(bookPath);

  if (!options_.listen) return;
  const HostPort& at = *options_.listen;
  const std::string where = at.host + ":" + at.port;
  sockaddr_storage address{};
  socklen_t length = 0;
  const auto port = static_cast<std::uint16_t>(std::stoul(at.port));
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&address); inet_pton(AF_INET, at.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
             inet_pton(AF_INET6, at.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    throw LineError{"cannot listen on " + where + ": not a numeric address"};
  }
  listener_.Reset(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int on = 1;
  if (!listener_.valid() || ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(listener_.get(), kListenBacklog) != 0) {
    throw LineError{ErrnoText("cannot listen on " + where, errno)};
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &boundLength);
  listenPort_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                 : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
}

std::size_t ModemLine::Read(std::span<std::uint8_t> out) {
  std::size_t n = 0;
  while (n < out.size() && !toDte_.empty()) {
    out[n++] = toDte_.front();
    toDte_.pop_front();
  }
  if (n < out.size() && mode_ == Mode::Online) {
    n += call_.Read(out.subspan(n));
    if (!call_.connected()) EndCall(true);  // the far end hung up
  }
  return n;
}

void ModemLine::Write(std::span<const std::uint8_t> bytes) {
  const Clock::time_point now = Clock::now();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    switch (mode_) {
      case Mode::Online:
        TakeOnlineByte(bytes[i], now);
        continue;
      case Mode::Command:
      case Mode::OnlineCommand:
        TakeCommandByte(bytes[i]);
        continue;
      case Mode::Dialing:
        // Any character from the terminal abandons a dial in progress.
        call_.Close();
        mode_ = Mode::Command;
        Result(ResultCode::NoCarrier);
        continue;
    }
  }
}

void ModemLine::TakeOnlineByte(std::uint8_t byte, Clock::time_point now) {
  if (reflecting_) {
    if (now < reflectUntil_ && Reflected(byte)) return;
    // Data of the call: the results before it are not coming back now.
    reflection_.clear();
    reflecting_ = false;
  }
  // The escape characters go out like any data: the modem cannot know
  // they are meant for it until the guard time after them has passed.
  const std::uint8_t escape = registers_[kEscapeChar];
  if (escape <= 127 && byte == escape) {
    if (escapeCount_ == 0 && now - lastOnlineByte_ >= GuardTime()) {
      escapeCount_ = 1;
    } else if (escapeCount_ > 0 && escapeCount_ < 3 && now - lastEscapeChar_ < GuardTime()) {
      ++escapeCount_;
    } else {
      escapeCount_ = 0;
    }
    lastEscapeChar_ = now;
  } else {
    escapeCount_ = 0;
  }
  lastOnlineByte_ = now;
  call_.Write(std::span<const std::uint8_t>(&byte, 1));
}

void ModemLine::EndCall(bool tellDte) {
  call_.Close();
  reflection_.clear();
  mode_ = Mode::Command;
  escapeCount_ = 0;
  // What the terminal sent in the call's last moments is no command.
  sawA_ = false;
  inLine_ = false;
  line_.clear();
  if (tellDte) Result(ResultCode::NoCarrier);
}

void ModemLine::SetDtr(bool on) {
  dtr_ = on;
  if (on) return;
  // DTR dropped hangs up (as &D2 does); a ringing call rings on.
  if (mode_ == Mode::Dialing || mode_ == Mode::Online || mode_ == Mode::OnlineCommand) EndCall(true);
}

void ModemLine::Tick() {
  // Tick comes with every pump: the sockets are looked at about once a
  // millisecond, and at once after a wait.
  if (tickWork_.Due()) DoTick(Clock::now());
}

void ModemLine::DoTick(Clock::time_point now) {
  switch (mode_) {
    case Mode::Dialing:
      call_.Progress();
      if (call_.connected()) {
        mode_ = Mode::Online;
        lastOnlineByte_ = now;
        escapeCount_ = 0;
        Result(ResultCode::Connect);
      } else if (call_.status() == NetConnection::Status::Closed) {
        mode_ = Mode::Command;
        Result(call_.failure() == NetConnection::Failure::Refused ? ResultCode::Busy : ResultCode::NoCarrier);
      } else if (now - dialStarted_ >= std::chrono::seconds(registers_[kCarrierWait])) {
        call_.Close();
        mode_ = Mode::Command;
        Result(ResultCode::NoCarrier);
      }
      break;
    case Mode::Online:
      call_.Progress();  // an answered caller that never spoke telnet is raw from now
      if (escapeCount_ == 3 && now - lastEscapeChar_ >= GuardTime()) {
        mode_ = Mode::OnlineCommand;
        escapeCount_ = 0;
        Result(ResultCode::Ok);
      }
      break;
    case Mode::Command:
    case Mode::OnlineCommand:
      break;
  }
  TakeCallers(now);
}

void ModemLine::TakeCallers(Clock::time_point now) {
  if (!listener_.valid()) return;
  if (!caller_.valid() || mode_ != Mode::Command) {
    for (;;) {
      UniqueFd caller(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!caller.valid()) break;
      // Busy (a call is up, or one is already ringing): the caller is cut off.
      if (mode_ != Mode::Command || caller_.valid()) continue;
      caller_ = std::move(caller);
      registers_[kRingCount] = 0;
      nextRing_ = now;
      break;
    }
  }
  if (caller_.valid() && mode_ == Mode::Command && now >= nextRing_) Ring(now);
}

void ModemLine::Ring(Clock::time_point now) {
  // A caller who has given up stops the ringing.
  char probe = 0;
  const ssize_t n = ::recv(caller_.get(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
    caller_.Reset();
    registers_[kRingCount] = 0;
    return;
  }
  Result(ResultCode::Ring);
  nextRing_ = now + kRingInterval;
  if (registers_[kRingCount] < 255) ++registers_[kRingCount];
  if (registers_[kRingsToAnswer] > 0 && registers_[kRingCount] >= registers_[kRingsToAnswer] && dtr_) Answer();
}

int ModemLine::WaitDescriptor() const {
  if (mode_ == Mode::Online) return call_.readDescriptor();
  if (mode_ == Mode::Command && !caller_.valid()) return listener_.get();
  return -1;
}

int ModemLine::MillisUntilTick() const {
  tickWork_.Force();
  const auto untilMillis = [](Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
  };
  switch (mode_) {
    case Mode::Dialing:
      return kDialPollMillis;
    case Mode::Online:
      if (escapeCount_ == 3) return untilMillis(lastEscapeChar_ + GuardTime());
      if (const auto deadline = call_.protocolDeadline()) return untilMillis(*deadline);
      if (call_.readHeld()) return kDialPollMillis;  // the socket is not waited on meanwhile
      return -1;
    case Mode::Command:
      if (caller_.valid()) return untilMillis(nextRing_);
      return -1;
    case Mode::OnlineCommand:
      return -1;
  }
  return -1;
}

}  // namespace platform::host::internal
