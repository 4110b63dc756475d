#include "xfer/kermit_packet.h"

#include <algorithm>

namespace xfer::kermit {
namespace {

constexpr std::uint16_t kCrcPolynomialReflected = 0x8408;
constexpr std::size_t kMaxRepeat = 94;
constexpr std::uint8_t kDel = 0x7F;
constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;

constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t reg = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 1) != 0 ? static_cast<std::uint16_t>((reg >> 1) ^ kCrcPolynomialReflected)
                           : static_cast<std::uint16_t>(reg >> 1);
    }
    table[i] = reg;
  }
  return table;
}
constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

// Slicing by 8: table k gives the CRC of a byte followed by k zero bytes, so
// that eight bytes take eight independent look-ups instead of a chain of them.
using CrcSlices = std::array<std::array<std::uint16_t, 256>, 8>;
constexpr CrcSlices MakeCrcSlices() {
  CrcSlices t{};
  t[0] = kCrcTable;
  for (std::size_t k = 1; k < t.size(); ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ kCrcTable[t[k - 1][i] & 0xFF]);
    }
  }
  return t;
}
constexpr CrcSlices kCrcSlices = MakeCrcSlices();

// Type 1 folds the top two bits of the sum back into its low six.
constexpr std::uint8_t FoldedSum(unsigned sum) {
  return ToChar((sum + ((sum & 0xC0) >> 6)) & 0x3F);
}

unsigned Sum(std::span<const std::uint8_t> bytes, unsigned sum = 0) {
  for (const std::uint8_t b : bytes) sum += b;
  return sum;
}

// The check characters over two spans in a row (the header, then the data).
std::array<std::uint8_t, 3> ComputeCheck(std::span<const std::uint8_t> head, std::span<const std::uint8_t> data,
                                         std::uint8_t checkType) {
  std::array<std::uint8_t, 3> c{};
  if (checkType == 3) {
    const std::uint16_t crc = Crc16(data, Crc16(head));
    c = {ToChar((crc >> 12) & 0x0F), ToChar((crc >> 6) & 0x3F), ToChar(crc & 0x3F)};
  } else if (checkType == 2) {
    const unsigned sum = Sum(data, Sum(head)) & 0xFFF;
    c = {ToChar((sum >> 6) & 0x3F), ToChar(sum & 0x3F), 0};
  } else {
    c = {FoldedSum(Sum(data, Sum(head))), 0, 0};
  }
  return c;
}

// Characters a prefix may be: printable, and not a digit or a capital, which
// the fields around them use.
constexpr bool ValidPrefix(std::uint8_t c) { return (c >= 33 && c <= 62) || (c >= 96 && c <= 126); }

// The form a prefixed byte takes after the control prefix: a control
// character (C0, DEL, or a twin of one) as its printable counterpart, a
// prefix character as itself.
constexpr std::uint8_t PrefixedForm(std::uint8_t a) {
  const std::uint8_t a7 = a & 0x7F;
  return a7 < 0x20 || a7 == kDel ? Ctl(a) : a;
}

// One byte's encoding: its characters, and in [3] how many there are (1-3).
using Form = std::array<std::uint8_t, 4>;
Form FormOf(std::uint8_t byte, const Prefixes& p) {
  Form f{};
  std::uint8_t n = 0;
  std::uint8_t a = byte;
  if (p.bin != 0 && (a & 0x80) != 0) {
    f[n++] = p.bin;
    a &= 0x7F;
  }
  if (ControlPrefixed(a, p)) {
    f[n++] = p.ctl;
    a = PrefixedForm(a);
  }
  f[n++] = a;
  f[3] = n;
  return f;
}

std::size_t EncodedLength(std::uint8_t byte, const Prefixes& p) { return FormOf(byte, p)[3]; }

void EncodeOne(std::vector<std::uint8_t>& out, std::uint8_t byte, const Prefixes& p) {
  const Form f = FormOf(byte, p);
  out.insert(out.end(), f.begin(), f.begin() + f[3]);
}

bool UseRepeat(unsigned count, std::size_t single, const Prefixes& p) {
  return p.rep != 0 && count >= 2 && 2 + single < count * single;
}

}  // namespace

// The one place that says which bytes are prefixed, and why each is.
bool ControlPrefixed(std::uint8_t byte, const Prefixes& p) {
  // C0 (00h-1Fh): MARK starts a packet at any receiver, EOL may end one,
  // XON and XOFF are eaten by flow control, a telnet path drops the NUL
  // after a CR, terminal servers and modems act on others (^C, ESC, ^^).
  // DEL is the common padding and fill, thrown away by many lines.
  if (byte < 0x20 || byte == kDel) return true;
  // The prefix characters in use, as data, so that they are not read as
  // prefixes. Receivers compare the whole byte: on an 8-bit line their
  // twins with bit 7 set (A3h for '#') are plain data.
  if (byte == p.ctl || (p.bin != 0 && byte == p.bin) || (p.rep != 0 && byte == p.rep)) return true;
  // With flow control on the path, the twins of XON and XOFF: modems and
  // terminal servers that look for them in seven bits stop the line at 93h.
  if (p.flowTwins && (byte == (kXon | 0x80) || byte == (kXoff | 0x80))) return true;
  // Nothing else on an 8-bit line. C1 (80h-9Fh) and FFh cross an 8-bit
  // path as they are: a pty, a socket and a tty in raw mode pass them, a
  // peer that strips bit 7 asks for 8th-bit prefixing in its Send-Init
  // (and then no byte goes with bit 7 set), and on a line that strips it
  // unasked every byte from A0h up is damaged as well, which the block
  // check finds, prefixed or not. 81h is no MARK to a receiver that reads
  // eight bits. On a telnet line the telnet layer itself doubles IAC (FFh)
  // and adds the NUL after a bare CR (CR goes prefixed anyway); on a 7-bit
  // line the 8th-bit prefix turns C1 into C0, prefixed above.
  return false;
}

std::uint16_t Crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
  const std::uint8_t* b = bytes.data();
  std::size_t n = bytes.size();
  const CrcSlices& t = kCrcSlices;
  for (; n >= 8; n -= 8, b += 8) {
    const unsigned x = crc ^ (b[0] | static_cast<unsigned>(b[1]) << 8);
    crc = static_cast<std::uint16_t>(t[7][x & 0xFF] ^ t[6][x >> 8] ^ t[5][b[2]] ^ t[4][b[3]] ^ t[3][b[4]] ^
                                     t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]]);
  }
  for (; n > 0; --n, ++b) crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ *b) & 0xFF]);
  return crc;
}

void AppendCheck(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> covered, std::uint8_t checkType) {
  const std::array<std::uint8_t, 3> c = ComputeCheck(covered, {}, checkType);
  out.insert(out.end(), c.begin(), c.begin() + static_cast<std::ptrdiff_t>(CheckLength(checkType)));
}

std::size_t DataCapacity(std::size_t maxLength, std::uint8_t checkType) {
  const std::size_t check = CheckLength(checkType);
  if (maxLength <= kShortLimit) return maxLength > 2 + check ? maxLength - 2 - check : 0;
  return std::min(maxLength, kLongLimit) - check;
}

void BuildPacket(std::vector<std::uint8_t>& out, std::uint8_t seq, std::uint8_t type,
                 std::span<const std::uint8_t> data, const Framing& framing) {
  const std::size_t check = CheckLength(framing.checkType);
  out.insert(out.end(), framing.padCount, framing.padChar);
  out.push_back(kMark);
  const std::size_t covered = out.size();
  // A SEQ that reads as an Error or Send-Init TYPE when the line doubles
  // it makes a short packet that peers may take with the weak check of the
  // start (ACK 37 doubled is an Error packet "Y," with a good type 1 check).
  // The extended form's header check catches the doubled byte.
  const bool guarded = framing.guardSequence && (ToChar(seq) == kError || ToChar(seq) == kSendInit);
  if (2 + data.size() + check <= kShortLimit && !guarded) {
    out.push_back(ToChar(static_cast<unsigned>(2 + data.size() + check)));
    out.push_back(ToChar(seq));
    out.push_back(type);
  } else {
    const std::size_t extended = data.size() + check;
    out.push_back(ToChar(0));
    out.push_back(ToChar(seq));
    out.push_back(type);
    out.push_back(ToChar(static_cast<unsigned>(extended / 95)));
    out.push_back(ToChar(static_cast<unsigned>(extended % 95)));
    out.push_back(FoldedSum(Sum(std::span(out).subspan(covered, 5))));
  }
  const std::size_t headEnd = out.size();
  out.insert(out.end(), data.begin(), data.end());
  const std::array<std::uint8_t, 3> c =
      ComputeCheck(std::span(out).subspan(covered, headEnd - covered), std::span(out).subspan(headEnd), framing.checkType);
  out.insert(out.end(), c.begin(), c.begin() + static_cast<std::ptrdiff_t>(check));
  out.push_back(framing.eol);
}

// --- Send-Init ---

std::vector<std::uint8_t> EncodeInit(const InitParams& p) {
  std::uint8_t capas = 0;
  if (p.longPackets) capas |= kCapasLongPackets;
  if (p.windows) capas |= kCapasWindows;
  if (p.attributes) capas |= kCapasAttributes;
  std::uint8_t whatami = kWhatamiValid;
  if (p.streaming) whatami |= kWhatamiStreaming;
  return {ToChar(p.maxLength),
          ToChar(p.timeoutSeconds),
          ToChar(p.padCount),
          Ctl(p.padChar),
          ToChar(p.eol),
          p.ctlPrefix,
          p.binPrefix,
          static_cast<std::uint8_t>('0' + p.checkType),
          p.repeatPrefix,
          ToChar(capas),
          ToChar(p.windowSize),
          ToChar(p.longLength / 95U),
          ToChar(p.longLength % 95U),
          // No checkpointing: its flag and an empty interval.
          '0', '_', '_', '_',
          ToChar(whatami)};
}

InitParams DecodeInit(std::span<const std::uint8_t> d) {
  InitParams p;
  p.maxLength = 80;
  const auto at = [&d](std::size_t i) -> std::optional<std::uint8_t> {
    if (i >= d.size()) return std::nullopt;
    return d[i];
  };
  const auto number = [&](std::size_t i, unsigned low, unsigned high) -> std::optional<unsigned> {
    const std::optional<std::uint8_t> c = at(i);
    if (!c || *c < 32 || *c > 126) return std::nullopt;
    const unsigned v = UnChar(*c);
    if (v < low || v > high) return std::nullopt;
    return v;
  };
  if (const auto v = number(0, 10, kShortLimit)) p.maxLength = static_cast<std::uint8_t>(*v);
  if (const auto v = number(1, 0, 94)) p.timeoutSeconds = static_cast<std::uint8_t>(*v);
  if (const auto v = number(2, 0, 94)) p.padCount = static_cast<std::uint8_t>(*v);
  if (const auto c = at(3); c && (Ctl(*c) < 32 || Ctl(*c) == kDel)) p.padChar = Ctl(*c);
  if (const auto v = number(4, 0, 31)) p.eol = static_cast<std::uint8_t>(*v);
  if (const auto c = at(5); c && ValidPrefix(*c)) p.ctlPrefix = *c;
  if (const auto c = at(6); c && (*c == 'Y' || *c == 'N' || ValidPrefix(*c))) p.binPrefix = *c;
  if (const auto c = at(7); c && *c >= '1' && *c <= '3') p.checkType = static_cast<std::uint8_t>(*c - '0');
  if (const auto c = at(8); c && ValidPrefix(*c)) p.repeatPrefix = *c;
  std::size_t i = 9;
  if (const auto v = number(i, 0, 63)) {
    p.longPackets = (*v & kCapasLongPackets) != 0;
    p.windows = (*v & kCapasWindows) != 0;
    p.attributes = (*v & kCapasAttributes) != 0;
    // Further CAPAS bytes follow while the continuation bit is set.
    for (unsigned more = *v; (more & kCapasMore) != 0;) {
      const auto next = number(++i, 0, 63);
      more = next.value_or(0);
    }
    ++i;
    if (const auto w = number(i, 1, kMaxWindow)) p.windowSize = static_cast<std::uint8_t>(*w);
    const auto x1 = number(i + 1, 0, 94);
    const auto x2 = number(i + 2, 0, 94);
    if (x1 && x2) {
      const unsigned length = *x1 * 95 + *x2;
      if (length >= 10) p.longLength = static_cast<std::uint16_t>(std::min<unsigned>(length, kLongLimit));
    }
    // The checkpoint fields (four characters), then WHATAMI.
    if (const auto w = number(i + 7, 0, 63); w && (*w & kWhatamiValid) != 0) {
      p.streaming = (*w & kWhatamiStreaming) != 0;
    }
  }
  return p;
}

InitParams AnswerInit(const InitParams& offer, const InitParams& theirs, bool needEighthBit) {
  InitParams a = offer;
  a.checkType = theirs.checkType;
  a.repeatPrefix = theirs.repeatPrefix != ' ' && theirs.repeatPrefix != a.ctlPrefix &&
                           theirs.repeatPrefix != theirs.ctlPrefix
                       ? theirs.repeatPrefix
                       : ' ';
  if (ValidPrefix(theirs.binPrefix)) {
    a.binPrefix = 'Y';
  } else if (theirs.binPrefix == 'Y' && needEighthBit) {
    a.binPrefix = '&';
  } else {
    a.binPrefix = 'N';
  }
  a.windowSize = std::min(offer.windowSize, theirs.windowSize);
  return a;
}

Agreement Negotiate(const InitParams& ours, const InitParams& theirs) {
  Agreement g;
  g.sendLength = theirs.maxLength;
  if (ours.longPackets && theirs.longPackets) g.sendLength = std::max<std::size_t>(theirs.longLength, theirs.maxLength);
  g.checkType = ours.checkType == theirs.checkType ? ours.checkType : 1;
  std::uint8_t rep = 0;
  if (ours.repeatPrefix == theirs.repeatPrefix && ValidPrefix(ours.repeatPrefix) &&
      ours.repeatPrefix != ours.ctlPrefix && ours.repeatPrefix != theirs.ctlPrefix) {
    rep = ours.repeatPrefix;
  }
  std::uint8_t bin = 0;
  if (ValidPrefix(ours.binPrefix) && (theirs.binPrefix == 'Y' || theirs.binPrefix == ours.binPrefix)) {
    bin = ours.binPrefix;
  } else if (ValidPrefix(theirs.binPrefix) && ours.binPrefix == 'Y') {
    bin = theirs.binPrefix;
  }
  // A prefix may serve one purpose only.
  if (bin == rep || bin == ours.ctlPrefix || bin == theirs.ctlPrefix) bin = 0;
  g.encode = {ours.ctlPrefix, bin, rep};
  g.decode = {theirs.ctlPrefix, bin, rep};
  g.window = ours.windows && theirs.windows ? std::max<unsigned>(1, std::min(ours.windowSize, theirs.windowSize)) : 1;
  g.attributes = ours.attributes && theirs.attributes;
  g.streaming = ours.streaming && theirs.streaming;
  g.framing = {g.checkType, theirs.eol, theirs.padCount, theirs.padChar};
  g.framing.guardSequence = ours.longPackets && theirs.longPackets && g.checkType != 1;
  g.peerTimeoutSeconds = theirs.timeoutSeconds;
  return g;
}

// --- data ---

void EncodeRun(std::vector<std::uint8_t>& out, std::uint8_t byte, unsigned count, const Prefixes& p) {
  const std::size_t single = EncodedLength(byte, p);
  if (UseRepeat(count, single, p)) {
    out.push_back(p.rep);
    out.push_back(ToChar(count));
    EncodeOne(out, byte, p);
    return;
  }
  for (unsigned i = 0; i < count; ++i) EncodeOne(out, byte, p);
}

std::size_t EncodeData(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> in, std::size_t capacity,
                       const Prefixes& p) {
  // Every byte's encoding looked up, not worked out again for each of the
  // thousands in a packet: its characters, and how many there are in [3].
  std::array<Form, 256> forms;
  for (unsigned b = 0; b < 256; ++b) forms[b] = FormOf(static_cast<std::uint8_t>(b), p);
  // Written in place: a byte takes at most 3 characters and a run at most 5
  // for 2 or more bytes, and 4 characters are stored for each form.
  const std::size_t start = out.size();
  const std::size_t room = std::min(capacity, 3 * in.size());
  out.resize(start + room + 4);
  std::uint8_t* const first = out.data() + start;
  std::uint8_t* at = first;
  const std::uint8_t* const end = first + room;
  const std::size_t n = in.size();
  std::size_t taken = 0;
  while (taken < n) {
    const std::uint8_t b = in[taken];
    const Form& form = forms[b];
    const std::size_t single = form[3];
    if (p.rep != 0 && taken + 1 < n && in[taken + 1] == b) {
      unsigned run = 2;
      while (taken + run < n && run < kMaxRepeat && in[taken + run] == b) ++run;
      if (UseRepeat(run, single, p)) {
        if (static_cast<std::size_t>(end - at) < 2 + single) break;
        *at++ = p.rep;
        *at++ = ToChar(run);
        std::copy_n(form.begin(), 4, at);
        at += single;
        taken += run;
        continue;
      }
    }
    if (static_cast<std::size_t>(end - at) < single) break;
    std::copy_n(form.begin(), 4, at);
    at += single;
    ++taken;
  }
  out.resize(start + static_cast<std::size_t>(at - first));
  return taken;
}

bool DecodeData(std::span<const std::uint8_t> in, const Prefixes& p, std::vector<std::uint8_t>& out) {
  // The characters that start a prefixed sequence; any other is a byte as it is.
  std::array<bool, 256> opens{};
  opens[p.ctl] = true;
  if (p.bin != 0) opens[p.bin] = true;
  if (p.rep != 0) opens[p.rep] = true;
  const std::uint8_t* const src = in.data();
  const std::size_t n = in.size();
  std::size_t i = 0;
  // Written in place: without repeat counts, at most one byte a character.
  std::size_t w = out.size();
  out.resize(w + n);
  std::uint8_t* dst = out.data();
  bool ok = true;
  while (i < n) {
    while (i < n && !opens[src[i]]) dst[w++] = src[i++];
    if (i == n) break;
    std::uint8_t c = src[i++];
    unsigned count = 1;
    if (p.rep != 0 && c == p.rep) {
      if (i >= n) {
        ok = false;
        break;
      }
      const std::uint8_t countChar = src[i++];
      if (countChar < 33 || countChar > 126 || i >= n) {
        ok = false;
        break;
      }
      count = UnChar(countChar);
      c = src[i++];
    }
    std::uint8_t high = 0;
    if (p.bin != 0 && c == p.bin) {
      if (i >= n) {
        ok = false;
        break;
      }
      high = 0x80;
      c = src[i++];
    }
    if (c == p.ctl) {
      if (i >= n) {
        ok = false;
        break;
      }
      c = src[i++];
      const std::uint8_t c7 = c & 0x7F;
      if ((c7 >= 0x40 && c7 <= 0x5F) || c7 == '?') c = Ctl(c);
    }
    const std::uint8_t byte = static_cast<std::uint8_t>(c | high);
    if (count == 1) {
      dst[w++] = byte;
      continue;
    }
    // Room for the run and, at one byte each, the characters still to come.
    if (out.size() < w + count + (n - i)) {
      out.resize(w + count + (n - i));
      dst = out.data();
    }
    std::fill_n(dst + w, count, byte);
    w += count;
  }
  out.resize(w);
  return ok;
}

// --- attributes ---

namespace {

constexpr std::uint8_t kAttrType = '"';
constexpr std::uint8_t kAttrKilobytes = '!';
constexpr std::uint8_t kAttrLength = '1';
constexpr std::uint8_t kAttrDate = '#';
constexpr std::size_t kMaxLengthDigits = 18;

void AppendAttribute(std::vector<std::uint8_t>& out, std::uint8_t tag, std::string_view value) {
  out.push_back(tag);
  out.push_back(ToChar(static_cast<unsigned>(value.size())));
  out.insert(out.end(), value.begin(), value.end());
}

std::optional<std::uint64_t> Digits(std::span<const std::uint8_t> v) {
  if (v.empty() || v.size() > kMaxLengthDigits) return std::nullopt;
  std::uint64_t n = 0;
  for (const std::uint8_t c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::vector<std::uint8_t> EncodeAttributes(const Attributes& a) {
  std::vector<std::uint8_t> out;
  if (a.text) AppendAttribute(out, kAttrType, *a.text ? "A" : "B8");
  if (a.length) {
    AppendAttribute(out, kAttrKilobytes, std::to_string((*a.length + 1023) / 1024));
    if (a.exactLength) AppendAttribute(out, kAttrLength, std::to_string(*a.length));
  }
  if (a.date) AppendAttribute(out, kAttrDate, *a.date);
  return out;
}

Attributes DecodeAttributes(std::span<const std::uint8_t> d) {
  Attributes a;
  std::optional<std::uint64_t> kilobytes;
  std::size_t i = 0;
  while (i + 2 <= d.size()) {
    const std::uint8_t tag = d[i];
    if (d[i + 1] < 32 || d[i + 1] > 126) break;
    const std::size_t length = UnChar(d[i + 1]);
    i += 2;
    if (i + length > d.size()) break;  // a value that runs past the packet: the rest is not trusted
    const std::span<const std::uint8_t> value = d.subspan(i, length);
    i += length;
    switch (tag) {
      case kAttrType:
        if (!value.empty()) a.text = value[0] == 'A';
        break;
      case kAttrLength:
        if (const auto n = Digits(value)) a.length = *n;
        break;
      case kAttrKilobytes:
        kilobytes = Digits(value);
        break;
      case kAttrDate:
        a.date = std::string(value.begin(), value.end());
        break;
      default:
        break;
    }
  }
  a.exactLength = a.length.has_value();
  if (!a.length && kilobytes) a.length = *kilobytes * 1024;
  return a;
}

// --- reading ---

PacketReader::Event PacketReader::Feed(std::uint8_t byte) {
  if (byte == kMark) {
    state_ = State::Len;
    headerCount_ = 0;
    body_.clear();
    return Event::None;
  }
  const auto damaged = [this] {
    state_ = State::Idle;
    return Event::Damaged;
  };
  switch (state_) {
    case State::Idle:
      return Event::None;
    case State::Len:
      // A peer told 94 may send 95, as DEL.
      if (byte < 32 || byte > 127) return damaged();
      long_ = byte == ToChar(0);
      if (!long_ && UnChar(byte) < 3) return damaged();
      header_[headerCount_++] = byte;
      state_ = State::Seq;
      return Event::None;
    case State::Seq:
      if (byte < 32 || byte >= 32 + kSequenceModulo) return damaged();
      header_[headerCount_++] = byte;
      state_ = State::Type;
      return Event::None;
    case State::Type:
      if (byte < 33 || byte > 126) return damaged();
      header_[headerCount_++] = byte;
      if (long_) {
        state_ = State::LenX1;
        return Event::None;
      }
      bodyLength_ = UnChar(header_[0]) - 2;
      if (bodyLength_ + 2 > limit_) return damaged();
      state_ = State::Body;
      return Event::None;
    case State::LenX1:
    case State::LenX2:
      // Likewise 9,025 for 9,024, with DEL as LENX1.
      if (byte < 32 || byte > 127) return damaged();
      header_[headerCount_++] = byte;
      state_ = state_ == State::LenX1 ? State::LenX2 : State::HCheck;
      return Event::None;
    case State::HCheck:
      if (byte != FoldedSum(Sum(std::span(header_).first(5)))) return damaged();
      header_[headerCount_++] = byte;
      bodyLength_ = UnChar(header_[3]) * 95 + UnChar(header_[4]);
      if (bodyLength_ == 0 || bodyLength_ > limit_) return damaged();
      state_ = State::Body;
      return Event::None;
    case State::Body:
      body_.push_back(byte);
      if (body_.size() < bodyLength_) return Event::None;
      state_ = State::Idle;
      return Finish();
  }
  return Event::None;
}

PacketReader::Event PacketReader::Feed(std::span<const std::uint8_t> bytes, std::size_t& taken) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (state_ == State::Body) {
      // The run up to the body's end or a MARK, which Feed takes below.
      const std::size_t want = std::min(BodyWanted(), bytes.size() - i);
      const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(i);
      const auto to = std::find(from, from + static_cast<std::ptrdiff_t>(want), kMark);
      body_.insert(body_.end(), from, to);
      i += static_cast<std::size_t>(to - from);
      if (body_.size() == bodyLength_) {
        state_ = State::Idle;
        taken = i;
        return Finish();
      }
      if (i == bytes.size()) break;
    }
    const Event e = Feed(bytes[i++]);
    if (e != Event::None) {
      taken = i;
      return e;
    }
  }
  taken = i;
  return Event::None;
}

bool PacketReader::Verify(std::uint8_t checkType) {
  const std::size_t check = CheckLength(checkType);
  if (body_.size() < check) return false;
  const std::span<const std::uint8_t> data = std::span(body_).first(body_.size() - check);
  const std::array<std::uint8_t, 3> want = ComputeCheck(std::span(header_).first(headerCount_), data, checkType);
  return std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(check), body_.end() - static_cast<std::ptrdiff_t>(check));
}

PacketReader::Event PacketReader::Finish() {
  std::uint8_t used = checkType_;
  // A Send-Init and an Error packet may still come with the type 1 check of
  // the start: a repeated Send-Init whose answer was lost, or a peer that
  // gives up before it learnt the agreed check. Once a packet with the
  // agreed check has come, the peer has learnt it; from then on that weak
  // check would pass one damaged packet in 64 (a doubled SEQ makes an ACK
  // read as an Error packet), so it no longer counts.
  const std::uint8_t type = header_[2];
  if (!Verify(used)) {
    if (checkType_ == 1 || !startCheck_ || (type != kSendInit && type != kError) || !Verify(1)) {
      return Event::Damaged;
    }
    used = 1;
  } else if (checkType_ != 1) {
    startCheck_ = false;
  }
  packet_.seq = static_cast<std::uint8_t>(UnChar(header_[1]));
  packet_.type = type;
  packet_.data.assign(body_.begin(), body_.end() - static_cast<std::ptrdiff_t>(CheckLength(used)));
  return Event::Packet;
}

}  // namespace xfer::kermit
