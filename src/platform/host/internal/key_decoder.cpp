#include "platform/host/internal/key_decoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "platform/host/internal/cp437.h"

namespace platform::host::internal {
namespace {

constexpr std::uint8_t kEscape = 0x1B;
constexpr std::uint8_t kDelete = 0x7F;
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::size_t kMaxSequence = 48;  // xterm's device attributes fit
// Answers kept for the line; beyond this (nobody takes them) they are dropped.
constexpr std::size_t kMostAnswerBytes = 256;
constexpr std::uint8_t kBell = 0x07;
constexpr unsigned kMouseReportBytes = 3;
// Requests seen but not yet answered; a terminal answers each in turn.
constexpr unsigned kMostReportsExpected = 8;
constexpr unsigned kPasteBegin = 200;
constexpr unsigned kPasteEnd = 201;

// A parameter byte that marks a private sequence: what a terminal sends with
// it (device attributes, SGR mouse, extended position reports) is no key.
bool IsPrivateMarker(char c) { return c == '<' || c == '=' || c == '>' || c == '?'; }
// What follows ESC P in a DCS reply (DECRQSS, XTGETTCAP, DA3); Alt-Shift-P
// is ESC P and whatever key comes next, much later.
bool StartsDcsReply(std::uint8_t byte) { return (byte >= '0' && byte <= '9') || byte == '!' || byte == '>' || byte == '='; }

// PC scan codes of the keys a terminal reports by sequence.
enum class Key : std::uint8_t { Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete, ShiftTab };

struct Modifiers {
  bool shift = false;
  bool alt = false;
  bool control = false;
};

// xterm's modifier parameter: 1 + (shift 1, alt 2, control 4, meta 8).
Modifiers FromParameter(unsigned parameter) {
  if (parameter < 2) return {};
  const unsigned bits = parameter - 1;
  return {(bits & 1) != 0, (bits & 10) != 0, (bits & 4) != 0};
}

// F1-F10 in the four shift states, then F11 and F12, as the AT BIOS has them.
std::uint8_t FunctionKeyScanCode(unsigned number, Modifiers m) {
  if (number <= 10) {
    const std::uint8_t base = m.control ? 0x5E : m.alt ? 0x68 : m.shift ? 0x54 : 0x3B;
    return static_cast<std::uint8_t>(base + number - 1);
  }
  const std::uint8_t base = m.control ? 0x89 : m.alt ? 0x8B : m.shift ? 0x87 : 0x85;
  return static_cast<std::uint8_t>(base + number - 11);
}

std::uint8_t KeyScanCode(Key key, Modifiers m) {
  struct Codes {
    std::uint8_t plain, control, alt;
  };
  static constexpr std::array<Codes, 11> kCodes = {{
      {0x48, 0x8D, 0x98},  // Up
      {0x50, 0x91, 0xA0},  // Down
      {0x4B, 0x73, 0x9B},  // Left
      {0x4D, 0x74, 0x9D},  // Right
      {0x47, 0x77, 0x97},  // Home
      {0x4F, 0x75, 0x9F},  // End
      {0x49, 0x84, 0x99},  // PgUp
      {0x51, 0x76, 0xA1},  // PgDn
      {0x52, 0x92, 0xA2},  // Ins
      {0x53, 0x93, 0xA3},  // Del
      {0x0F, 0x0F, 0x0F},  // Shift-Tab
  }};
  const Codes& c = kCodes[static_cast<std::size_t>(key)];
  return m.control ? c.control : m.alt ? c.alt : c.plain;
}

// The Alt scan code of a letter or digit key, 0 when it has none.
std::uint8_t AltScanCode(std::uint8_t byte) {
  static constexpr std::string_view kTopRow = "qwertyuiop";     // 10h-19h
  static constexpr std::string_view kHomeRow = "asdfghjkl";     // 1Eh-26h
  static constexpr std::string_view kBottomRow = "zxcvbnm";     // 2Ch-32h
  static constexpr std::string_view kDigits = "1234567890-=";   // 78h-83h
  const char c = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
  if (auto i = kTopRow.find(c); i != std::string_view::npos) return static_cast<std::uint8_t>(0x10 + i);
  if (auto i = kHomeRow.find(c); i != std::string_view::npos) return static_cast<std::uint8_t>(0x1E + i);
  if (auto i = kBottomRow.find(c); i != std::string_view::npos) return static_cast<std::uint8_t>(0x2C + i);
  if (auto i = kDigits.find(c); i != std::string_view::npos) return static_cast<std::uint8_t>(0x78 + i);
  return 0;
}

std::vector<unsigned> Parameters(std::string_view text) {
  std::vector<unsigned> values;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(';', start);
    const std::string_view field = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    unsigned value = 0;
    std::from_chars(field.data(), field.data() + field.size(), value);
    values.push_back(value);
    if (end == std::string_view::npos) return values;
    start = end + 1;
  }
}

std::optional<std::uint8_t> TakeFront(std::deque<std::uint8_t>& queue) {
  if (queue.empty()) return std::nullopt;
  const std::uint8_t byte = queue.front();
  queue.pop_front();
  return byte;
}

}  // namespace

void KeyDecoder::Plain(std::uint8_t byte) {
  // Terminals send DEL for the Backspace key; the PC keyboard gives BS.
  keys_.Push(byte == kDelete ? kBackspace : byte);
}

void KeyDecoder::Extended(std::uint8_t scanCode) {
  keys_.Push(0x00);
  keys_.Push(scanCode);
}

void KeyDecoder::AltOrEscape(std::uint8_t byte) {
  // ESC and a key is how terminals send Alt with that key.
  if (const std::uint8_t scan = AltScanCode(byte); scan != 0) {
    Extended(scan);
    return;
  }
  Plain(kEscape);
  state_ = State::Ground;
  Feed(byte);
}

void KeyDecoder::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::Ground:
      if (byte == kEscape) {
        state_ = State::Escape;
        sequence_.clear();
      } else if (text_ == KeyboardText::Utf8 && byte >= 0xC2 && byte <= 0xEF) {
        state_ = State::Utf8;
        sequence_.assign(1, static_cast<char>(byte));
        utf8Left_ = byte >= 0xE0 ? 2 : 1;
      } else if (text_ == KeyboardText::Utf8 && byte >= 0x80) {
        // A stray continuation byte or a character beyond CP437's reach.
      } else if (text_ == KeyboardText::Latin1 && byte >= 0x80) {
        if (const auto pc = UnicodeToCp437(byte)) Plain(*pc);  // 80h-9Fh are controls there: none has a code
      } else if (text_ == KeyboardText::Latin1AsUtf8 && byte >= 0x80) {
        if (byte >= 0xA0) {  // 80h-9Fh are controls there, not text
          Plain(static_cast<std::uint8_t>(0xC0 | byte >> 6));
          Plain(static_cast<std::uint8_t>(0x80 | (byte & 0x3F)));
        }
      } else {
        Plain(byte);
      }
      return;

    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi;
        sequence_ = "[";
      } else if (byte == 'O') {
        state_ = State::Ss3;
        sequence_ = "O";
      } else if (byte == ']' || byte == '_' || byte == '^') {
        state_ = State::String;  // OSC, APC, PM
        sequence_.assign(1, static_cast<char>(byte));
      } else if (byte == 'P') {
        state_ = State::DcsOrAlt;
      } else if (byte == kEscape) {
        Plain(kEscape);  // the first was the ESC key; the second may start a sequence
      } else {
        state_ = State::Ground;
        AltOrEscape(byte);
      }
      return;

    case State::Csi:
      if (sequence_ == "[" && byte == '[') {
        state_ = State::LinuxFunction;
        return;
      }
      // rxvt ends a shifted key with '$'; in a report (DECRPM's "$ y") it
      // is an intermediate byte.
      if ((byte >= 0x40 && byte <= 0x7E) ||
          (byte == '$' && !IsReport() && sequence_.find(';') == std::string::npos)) {
        state_ = State::Ground;
        FinishCsi(byte);
      } else if (byte >= 0x20 && byte <= 0x3F) {
        // A long report (xterm's device attributes) is read to its end.
        if (sequence_.size() < kMaxSequence) {
          sequence_.push_back(static_cast<char>(byte));
        } else {
          overlong_ = true;
        }
      } else {
        Abandon();
        Feed(byte);
      }
      return;

    case State::LinuxFunction:
      state_ = State::Ground;
      if (byte >= 'A' && byte <= 'E') {
        Extended(FunctionKeyScanCode(byte - 'A' + 1, {}));
      } else {
        Feed(byte);
      }
      return;

    case State::Ss3:
      if (byte >= '0' && byte <= '9' && sequence_.size() < kMaxSequence) {
        sequence_.push_back(static_cast<char>(byte));
      } else if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::Ground;
        FinishSs3(byte);
      } else {
        Abandon();
        Feed(byte);
      }
      return;

    case State::Mouse:
      if (--mouseLeft_ == 0) state_ = State::Ground;
      return;

    case State::DcsOrAlt:
      if (StartsDcsReply(byte)) {
        state_ = State::String;
        sequence_ = "P";
        sequence_.push_back(static_cast<char>(byte));
        return;
      }
      state_ = State::Ground;
      AltOrEscape('P');
      Feed(byte);
      return;

    case State::String:
      if (byte == kBell) {
        state_ = State::Ground;
      } else if (byte == kEscape) {
        state_ = State::StringEscape;
      } else if (sequence_.size() == 1) {
        sequence_.push_back(static_cast<char>(byte));  // only that it has begun counts
      }
      return;

    case State::StringEscape:
      if (byte == '\\') {
        state_ = State::Ground;  // ST
        return;
      }
      // The string was cut short; this ESC begins something new.
      state_ = State::Escape;
      sequence_.clear();
      Feed(byte);
      return;

    case State::Utf8: {
      if ((byte & 0xC0) != 0x80) {
        state_ = State::Ground;
        Feed(byte);
        return;
      }
      sequence_.push_back(static_cast<char>(byte));
      if (--utf8Left_ > 0) return;
      state_ = State::Ground;
      const auto lead = static_cast<std::uint8_t>(sequence_[0]);
      char32_t c = 0;
      if (sequence_.size() == 2) {
        c = (lead & 0x1FU) << 6 | (static_cast<std::uint8_t>(sequence_[1]) & 0x3FU);
      } else {
        c = (lead & 0x0FU) << 12 | (static_cast<std::uint8_t>(sequence_[1]) & 0x3FU) << 6 |
            (static_cast<std::uint8_t>(sequence_[2]) & 0x3FU);
      }
      if (const auto pc = UnicodeToCp437(c)) Plain(*pc);
      return;
    }
  }
}

bool KeyDecoder::IsReport() const { return overlong_ || (sequence_.size() > 1 && IsPrivateMarker(sequence_[1])); }

bool KeyDecoder::NoteOutput(std::uint8_t byte) {
  if (byte == kEscape) {
    request_ = Request::Escape;
    return false;
  }
  switch (request_) {
    case Request::None:
      return false;
    case Request::Escape:
      request_ = byte == '[' ? Request::Csi : Request::None;
      return false;
    case Request::Csi:
      if (byte == '?') return false;  // ESC [ ? 6 n asks for the extended report
      if (byte == 'c') {
        request_ = Request::None;
        attributesExpected_ = std::min(attributesExpected_ + 1, kMostReportsExpected);
        return true;
      }
      request_ = byte == '6' ? Request::Six : byte == '0' ? Request::Zero : Request::None;
      return false;
    case Request::Zero:
      request_ = Request::None;
      if (byte != 'c') return false;
      attributesExpected_ = std::min(attributesExpected_ + 1, kMostReportsExpected);
      return true;
    case Request::Six:
      request_ = Request::None;
      if (byte != 'n') return false;
      reportsExpected_ = std::min(reportsExpected_ + 1, kMostReportsExpected);
      return true;
  }
  return false;
}

std::optional<std::uint8_t> KeyDecoder::TakeAnswer() { return TakeFront(answers_); }

void KeyDecoder::KeepAnswer(std::uint8_t final) {
  if (answers_.size() + sequence_.size() + 2 > kMostAnswerBytes) return;
  answers_.push_back(kEscape);
  answers_.insert(answers_.end(), sequence_.begin(), sequence_.end());
  answers_.push_back(final);
}

void KeyDecoder::FinishCsi(std::uint8_t final) {
  if (IsReport()) {
    // The primary device attributes, ESC [ ? ... c, answer a request seen.
    if (final == 'c' && !overlong_ && sequence_[1] == '?' && attributesExpected_ > 0) {
      --attributesExpected_;
      KeepAnswer(final);
    }
    overlong_ = false;
    return;
  }
  const std::vector<unsigned> p = Parameters(std::string_view(sequence_).substr(1));
  const Modifiers m = FromParameter(p.size() > 1 ? p[1] : 0);
  if (final == 'R' && (p.size() > 2 || (p.size() == 2 && (reportsExpected_ > 0 || p[0] != 1)))) {
    // A cursor position report, ESC [ row ; column R. Modified F3 has the
    // same form with row 1; it counts as the report only while one was asked for.
    if (reportsExpected_ > 0) {
      --reportsExpected_;
      if (p.size() == 2) KeepAnswer(final);
    }
    return;
  }
  if (final == 'M' && sequence_.size() == 1) {
    state_ = State::Mouse;  // X10 mouse: three raw bytes follow
    mouseLeft_ = kMouseReportBytes;
    return;
  }
  switch (final) {
    case 'A': Extended(KeyScanCode(Key::Up, m)); return;
    case 'B': Extended(KeyScanCode(Key::Down, m)); return;
    case 'C': Extended(KeyScanCode(Key::Right, m)); return;
    case 'D': Extended(KeyScanCode(Key::Left, m)); return;
    case 'H': Extended(KeyScanCode(Key::Home, m)); return;
    case 'F': Extended(KeyScanCode(Key::End, m)); return;
    case 'Z': Extended(KeyScanCode(Key::ShiftTab, m)); return;
    case 'P': case 'Q': case 'R': case 'S':
      Extended(FunctionKeyScanCode(final - 'P' + 1, m));
      return;
    case '~': case '$': case '^': {
      // rxvt ends shifted keys with '$' and control keys with '^'.
      Modifiers km = m;
      km.shift |= final == '$';
      km.control |= final == '^';
      switch (p[0]) {
        case 1: case 7: Extended(KeyScanCode(Key::Home, km)); return;
        case 2: Extended(KeyScanCode(Key::Insert, km)); return;
        case 3: Extended(KeyScanCode(Key::Delete, km)); return;
        case 4: case 8: Extended(KeyScanCode(Key::End, km)); return;
        case 5: Extended(KeyScanCode(Key::PageUp, km)); return;
        case 6: Extended(KeyScanCode(Key::PageDown, km)); return;
        case 11: case 12: case 13: case 14: case 15:
          Extended(FunctionKeyScanCode(p[0] - 10, km));
          return;
        case 17: case 18: case 19: case 20: case 21:
          Extended(FunctionKeyScanCode(p[0] - 11, km));
          return;
        case 23: case 24:
          Extended(FunctionKeyScanCode(p[0] - 12, km));
          return;
        // The Linux console reports Shift-F1..F8 as F13-F20.
        case 25: case 26: Extended(FunctionKeyScanCode(p[0] - 24, {.shift = true})); return;
        case 28: case 29: Extended(FunctionKeyScanCode(p[0] - 25, {.shift = true})); return;
        case 31: case 32: case 33: case 34:
          Extended(FunctionKeyScanCode(p[0] - 26, {.shift = true}));
          return;
        // Bracketed paste: what comes between is text, never menu keys.
        case kPasteBegin: keys_.BeginPaste(); return;
        case kPasteEnd: keys_.EndPaste(); return;
        default: return;  // a key the PC has not got
      }
    }
    default:
      return;  // reports (focus, mouse, ...) that are no key
  }
}

void KeyDecoder::FinishSs3(std::uint8_t final) {
  const std::string_view digits = std::string_view(sequence_).substr(1);
  const Modifiers m = FromParameter(digits.empty() ? 0 : Parameters(digits)[0]);
  switch (final) {
    case 'A': Extended(KeyScanCode(Key::Up, m)); return;
    case 'B': Extended(KeyScanCode(Key::Down, m)); return;
    case 'C': Extended(KeyScanCode(Key::Right, m)); return;
    case 'D': Extended(KeyScanCode(Key::Left, m)); return;
    case 'H': Extended(KeyScanCode(Key::Home, m)); return;
    case 'F': Extended(KeyScanCode(Key::End, m)); return;
    case 'P': case 'Q': case 'R': case 'S':
      Extended(FunctionKeyScanCode(final - 'P' + 1, m));
      return;
    case 'X': Plain('='); return;  // the keypad in application mode
    default:
      if (final == 'M' || (final >= 'j' && final <= 'y')) {
        Plain(static_cast<std::uint8_t>(final - 0x40));  // Enter, * + , - . / 0-9
      }
      return;
  }
}

void KeyDecoder::Abandon() {
  // Not a sequence we know: the bytes were typed as they are, unless they
  // were the start of a report.
  state_ = State::Ground;
  if (IsReport()) {
    overlong_ = false;
    sequence_.clear();
    return;
  }
  Plain(kEscape);
  for (char c : sequence_) Plain(static_cast<std::uint8_t>(c));
  sequence_.clear();
}

void KeyDecoder::Expire() {
  if (keys_.Pasting()) keys_.EndPaste();
  switch (state_) {
    case State::Ground:
      return;
    case State::Escape:
      state_ = State::Ground;
      Plain(kEscape);
      return;
    case State::Utf8:
    case State::Mouse:
    case State::StringEscape:
      state_ = State::Ground;  // an incomplete character or report shows nothing
      return;
    case State::DcsOrAlt:
      state_ = State::Ground;
      AltOrEscape('P');
      return;
    case State::String:
      state_ = State::Ground;
      // ESC ] and nothing after it was ESC and that key; a string cut short
      // was a report.
      if (sequence_.size() == 1) AltOrEscape(static_cast<std::uint8_t>(sequence_[0]));
      return;
    case State::Csi:
    case State::Ss3:
      if (sequence_.size() == 1) {
        // ESC [ or ESC O with nothing after it was Alt with that key.
        state_ = State::Ground;
        AltOrEscape(static_cast<std::uint8_t>(sequence_[0]));
        return;
      }
      Abandon();
      return;
    case State::LinuxFunction:
      sequence_ = "[[";
      Abandon();
      return;
  }
}

}  // namespace platform::host::internal
