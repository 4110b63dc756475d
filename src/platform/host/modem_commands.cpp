// The virtual modem's command mode: reading AT command lines and carrying
// them out, with Hayes result codes.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/host/internal/modem.h"

namespace platform::host::internal {
namespace {

constexpr std::size_t kMaxCommandLine = 80;
constexpr std::size_t kMaxEchoBacklog = 4096;
constexpr std::size_t kMaxReflection = 64;  // result texts that may still come back
constexpr auto kReflectionWindow = std::chrono::seconds(2);
constexpr std::string_view kIdentification = "ZARN virtual modem";
constexpr std::string_view kDefaultTelnetPort = "23";
constexpr std::string_view kRawPrefix = "tcp:";
constexpr std::string_view kTelnetPrefix = "telnet:";

// S-registers a Hayes modem uses, with their power-on values.
constexpr unsigned kRingsToAnswer = 0;   // S0
constexpr unsigned kRingCount = 1;       // S1
constexpr unsigned kEscapeChar = 2;      // S2, '+' (above 127: no escape)
constexpr unsigned kCarriageReturn = 3;  // S3
constexpr unsigned kLineFeed = 4;        // S4
constexpr unsigned kBackspace = 5;       // S5
constexpr unsigned kCarrierWait = 7;     // S7, seconds a dial may take
constexpr unsigned kGuardTime = 12;      // S12, fiftieths of a second

constexpr std::string_view ResultText(ResultCode code) {
  switch (code) {
    case ResultCode::Ok: return "OK";
    case ResultCode::Connect: return "CONNECT";
    case ResultCode::Ring: return "RING";
    case ResultCode::NoCarrier: return "NO CARRIER";
    case ResultCode::Error: return "ERROR";
    case ResultCode::Busy: return "BUSY";
  }
  return "ERROR";
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Only what a telephone number is made of: it is looked up, never called
// as a host.
bool LooksLikeNumber(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789-()") == std::string_view::npos;
}

}  // namespace

void ModemLine::Reset() {
  registers_.fill(0);
  registers_[kRingsToAnswer] = static_cast<std::uint8_t>(options_.autoAnswerRings);
  registers_[kEscapeChar] = '+';
  registers_[kCarriageReturn] = '\r';
  registers_[kLineFeed] = '\n';
  registers_[kBackspace] = 0x08;
  registers_[6] = 2;
  registers_[kCarrierWait] = 50;
  registers_[8] = 2;
  registers_[9] = 6;
  registers_[10] = 14;
  registers_[11] = 95;
  registers_[kGuardTime] = 50;
  echo_ = true;
  verbose_ = true;
  quiet_ = false;
  selectedRegister_ = 0;
}

ModemLine::Clock::duration ModemLine::GuardTime() const {
  return std::chrono::milliseconds(registers_[kGuardTime] * 20);
}

void ModemLine::ToDte(std::string_view text) { toDte_.insert(toDte_.end(), text.begin(), text.end()); }

void ModemLine::LineEndToDte() {
  toDte_.push_back(registers_[kCarriageReturn]);
  toDte_.push_back(registers_[kLineFeed]);
}

void ModemLine::Result(ResultCode code) {
  if (quiet_) return;
  std::string text;
  if (verbose_) {
    LineEndToDte();
    text = ResultText(code);
    ToDte(text);
    LineEndToDte();
  } else {
    text.assign(1, static_cast<char>('0' + static_cast<int>(code)));
    toDte_.push_back(static_cast<std::uint8_t>(text[0]));
    toDte_.push_back(registers_[kCarriageReturn]);
  }
  reflection_ += text;
  reflecting_ = true;
  if (reflection_.size() > kMaxReflection) reflection_.erase(0, reflection_.size() - kMaxReflection);
}

bool ModemLine::Reflected(std::uint8_t byte) {
  // A terminal that echoes what it receives (a host in the answer role)
  // sends our result codes back: taken as typed, and echoed, they would go
  // back and forth for ever. While what comes back is our own last results,
  // line ends around them included, it is dropped; anything else ends that.
  if (!reflecting_ || (mode_ != Mode::Online && (inLine_ || sawA_))) return false;
  if (byte == registers_[kCarriageReturn] || byte == registers_[kLineFeed]) return true;
  if (!reflection_.empty() && static_cast<char>(byte) == reflection_.front()) {
    reflection_.erase(0, 1);
    return true;
  }
  reflection_.clear();
  reflecting_ = false;
  return false;
}

// Collects one command line, echoing as it goes as a real modem does.
// Whatever comes before "AT" is not a command and is only echoed.
void ModemLine::TakeCommandByte(std::uint8_t byte) {
  if (Reflected(byte)) return;
  // A terminal that never reads its echo does not make it pile up.
  if (echo_ && toDte_.size() < kMaxEchoBacklog) toDte_.push_back(byte);
  const char c = static_cast<char>(byte);
  if (!inLine_) {
    if (sawA_ && (c == 'T' || c == 't')) {
      sawA_ = false;
      inLine_ = true;
      line_.clear();
    } else if (sawA_ && c == '/') {
      sawA_ = false;
      Execute(lastLine_);  // A/ repeats the last command line
    } else {
      sawA_ = c == 'A' || c == 'a';
    }
    return;
  }
  if (byte == registers_[kCarriageReturn]) {
    inLine_ = false;
    lastLine_ = line_;
    Execute(line_);
    return;
  }
  if (byte == registers_[kBackspace]) {
    if (!line_.empty()) line_.pop_back();
    return;
  }
  if (byte < 0x20) return;
  if (line_.size() < kMaxCommandLine) line_.push_back(c);
}

void ModemLine::Execute(std::string_view line) {
  std::size_t i = 0;
  const auto number = [&](unsigned fallback) -> std::optional<unsigned> {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || !std::isdigit(static_cast<unsigned char>(line[i]))) return fallback;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(line.data() + i, line.data() + line.size(), value);
    if (error != std::errc()) return std::nullopt;
    i = static_cast<std::size_t>(end - line.data());
    return value;
  };
  const auto flag = [&](bool& target) {
    const auto value = number(0);
    if (!value || *value > 1) return false;
    target = *value == 1;
    return true;
  };

  while (i < line.size()) {
    const char command = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++])));
    switch (command) {
      case ' ':
        break;
      case 'A':
        Answer();
        return;  // the rest of the line is not read once the call is up
      case 'D':
        Dial(line.substr(i));
        return;
      case 'E':
        if (!flag(echo_)) return Result(ResultCode::Error);
        break;
      case 'V':
        if (!flag(verbose_)) return Result(ResultCode::Error);
        break;
      case 'Q':
        if (!flag(quiet_)) return Result(ResultCode::Error);
        break;
      case 'H': {
        const auto value = number(0);
        if (!value || *value > 1) return Result(ResultCode::Error);
        if (*value == 0 && mode_ == Mode::OnlineCommand) EndCall(false);
        break;
      }
      case 'O':
        (void)number(0);
        if (mode_ != Mode::OnlineCommand || !call_.connected()) {
          if (mode_ == Mode::OnlineCommand) EndCall(false);
          return Result(ResultCode::NoCarrier);
        }
        mode_ = Mode::Online;
        lastOnlineByte_ = Clock::now();
        escapeCount_ = 0;
        return Result(ResultCode::Connect);
      case 'Z':
        (void)number(0);
        if (mode_ == Mode::OnlineCommand) EndCall(false);
        Reset();
        break;
      case 'I': {
        (void)number(0);
        LineEndToDte();
        ToDte(kIdentification);
        LineEndToDte();
        break;
      }
      case 'B': case 'L': case 'M': case 'N': case 'W': case 'X': case 'Y':
        // Line modulation, speaker, progress reporting: nothing to do here.
        if (!number(0)) return Result(ResultCode::Error);
        break;
      case '&':
        // &C, &D, &F, &K, &W ... as init strings use them; &F resets.
        if (i >= line.size() || !std::isalpha(static_cast<unsigned char>(line[i]))) {
          return Result(ResultCode::Error);
        }
        if (std::toupper(static_cast<unsigned char>(line[i++])) == 'F') Reset();
        if (!number(0)) return Result(ResultCode::Error);
        break;
      case 'S': {
        const auto reg = number(0);
        if (!reg || *reg > 255) return Result(ResultCode::Error);
        selectedRegister_ = *reg;
        break;
      }
      case '=': {
        const auto value = number(0);
        if (!value || *value > 255) return Result(ResultCode::Error);
        registers_[selectedRegister_] = static_cast<std::uint8_t>(*value);
        break;
      }
      case '?': {
        char text[8];
        std::snprintf(text, sizeof text, "%03u", static_cast<unsigned>(registers_[selectedRegister_]));
        if (verbose_) LineEndToDte();
        ToDte(text);
        LineEndToDte();
        break;
      }
      default:
        return Result(ResultCode::Error);
    }
  }
  Result(ResultCode::Ok);
}

void ModemLine::Dial(std::string_view dialString) {
  std::string target;
  for (const char c : dialString) {
    if (c != ' ' && c != ';') target.push_back(c);
  }
  // T or P (tone, pulse) come first, as in ATDT; "ATDtcp:" names the protocol.
  const bool namesProtocol = StartsWithNoCase(target, kRawPrefix) || StartsWithNoCase(target, kTelnetPrefix);
  if (!namesProtocol && !target.empty() && std::strchr("TtPp", target[0]) != nullptr) target.erase(0, 1);
  if (mode_ == Mode::OnlineCommand) EndCall(false);
  caller_.Reset();  // going off hook to dial ends a ringing call

  if (LooksLikeNumber(target)) {
    const std::optional<std::string> entry = phoneBook_.Find(target);
    if (!entry) return Result(ResultCode::NoCarrier);
    target = *entry;
  }
  Protocol protocol = Protocol::Telnet;
  if (StartsWithNoCase(target, kRawPrefix)) {
    protocol = Protocol::Raw;
    target.erase(0, kRawPrefix.size());
  } else if (StartsWithNoCase(target, kTelnetPrefix)) {
    target.erase(0, kTelnetPrefix.size());
  }
  const std::optional<HostPort> where = ParseHostPort(target, kDefaultTelnetPort);
  if (!where) return Result(ResultCode::NoCarrier);
  call_.Connect(*where, protocol);
  mode_ = Mode::Dialing;
  dialStarted_ = Clock::now();
  DoTick(dialStarted_);  // a refused local call is known at once
}

void ModemLine::Answer() {
  if (!caller_.valid()) return Result(ResultCode::NoCarrier);
  if (options_.answerProtocol) {
    call_.Adopt(std::move(caller_), *options_.answerProtocol);
  } else {
    call_.AdoptFindingProtocol(std::move(caller_), kTelnetAnswerWindow);
  }
  registers_[kRingCount] = 0;
  mode_ = Mode::Online;
  lastOnlineByte_ = Clock::now();
  escapeCount_ = 0;
  reflection_.clear();  // what rang before is no longer coming back into the call
  Result(ResultCode::Connect);
  // An echoing host sends the CONNECT back at once: not for the caller.
  reflectUntil_ = lastOnlineByte_ + kReflectionWindow;
}

}  // namespace platform::host::internal
