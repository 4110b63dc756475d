/*
 * Turns a byte stream into checked ZMODEM headers and data subpackets, and builds the same frames
 * for sending. Parser::Feed is a state machine: it hunts for ZPAD and ZDLE, collects a hex or
 * binary header, and then, for frame types that carry data, collects subpackets until a frame end
 * says that no more follow. TakeData is a shortcut for runs of plain data and must leave the same
 * state as Feed would. The header's form fixes the check used for its subpackets. Encoder appends
 * to the caller's buffer and remembers the last byte put, because the escaping of CR depends on
 * it.
 */
#include "protocol/zmodem_frame.h"

#include <algorithm>

#include "protocol/crc.h"

namespace zmodem {
namespace {

constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320;
constexpr std::uint32_t kCrc32Residue = 0xDEBB20E3;  // what a good frame and its check leave
constexpr unsigned kCansToCancel = 5;
constexpr std::size_t kHexHeaderDigits = 14;  // type, 4 bytes, CRC-16, two digits each
constexpr char kHexDigits[] = "0123456789abcdef";

constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t reg = i;
    // One step for each bit, lowest first: a 1 shifted out brings in the polynomial, a 0 only
    // shifts.
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ kCrc32Polynomial : reg >> 1;
    table[i] = reg;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrc32Table = MakeCrc32Table();

// The same CRC eight bytes a step: table k holds what a byte does to the
// register when k more bytes follow it.
constexpr std::size_t kCrc32Step = 8;
constexpr std::array<std::array<std::uint32_t, 256>, kCrc32Step> MakeCrc32Slices() {
  std::array<std::array<std::uint32_t, 256>, kCrc32Step> slices{};
  slices[0] = kCrc32Table;
  for (std::size_t k = 1; k < slices.size(); ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint32_t before = slices[k - 1][i];
      // Takes the entry of table k-1 through one more zero byte, which is what a byte followed by
      // one more does to the register.
      slices[k][i] = (before >> 8) ^ kCrc32Table[before & 0xFF];
    }
  }
  return slices;
}
constexpr std::array<std::array<std::uint32_t, 256>, kCrc32Step> kCrc32Slices = MakeCrc32Slices();

// Bit 7 is ignored, so 0x91 and 0x93 count as XON and XOFF too.
bool IsFlowControl(std::uint8_t byte) { return (byte & 0x7F) == kXon || (byte & 0x7F) == kXoff; }

// The bytes a subpacket's data can hold as they are: all but ZDLE and the
// flow-control characters (with or without bit 7), which the sender escapes.
constexpr std::array<bool, 256> MakePlainBytes() {
  std::array<bool, 256> plain{};
  for (unsigned b = 0; b < 256; ++b) {
    const auto low = static_cast<std::uint8_t>(b & 0x7F);
    plain[b] = b != kZdle && low != kXon && low != kXoff;
  }
  return plain;
}
constexpr std::array<bool, 256> kPlainBytes = MakePlainBytes();

// Takes digits in either case and ignores bit 7, so 0xB9 reads as '9'. Answers -1 for anything
// else, which callers must test before they use the value.
int HexValue(std::uint8_t c) {
  c &= 0x7F;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsFrameEnd(std::uint8_t c) { return c == kZcrce || c == kZcrcg || c == kZcrcq || c == kZcrcw; }

// Runs the type and the four bytes (and, to check, the check bytes) through
// the header's CRC; true when the check holds.
bool HeaderCheckHolds(std::span<const std::uint8_t> bytes, Check check) {
  // Running the CRC on over the received check bytes leaves a fixed value when all is right, so
  // the check need not be taken apart and compared: the residue for CRC-32, 0 for CRC-16.
  if (check == Check::Crc32) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t b : bytes) crc = Crc32Update(crc, b);
    return crc == kCrc32Residue;
  }
  std::uint16_t crc = 0;
  for (std::uint8_t b : bytes) crc = protocol::CrcUpdate(crc, b);
  return crc == 0;
}

void PutHex(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(kHexDigits[byte >> 4]));
  out.push_back(static_cast<std::uint8_t>(kHexDigits[byte & 0x0F]));
}

}  // namespace

// Low byte first: position 0x00012345 is stored as 45 23 01 00, and Position() puts it together
// again.
Header Header::WithPosition(Frame type, std::uint32_t position) {
  return {type,
          {static_cast<std::uint8_t>(position), static_cast<std::uint8_t>(position >> 8),
           static_cast<std::uint8_t>(position >> 16), static_cast<std::uint8_t>(position >> 24)}};
}

// Flags run the other way from positions: ZF0 goes in the last byte, ZF1 in the one before it.
Header Header::WithFlags(Frame type, std::uint8_t zf0, std::uint8_t zf1) { return {type, {0, 0, zf1, zf0}}; }

std::uint32_t Header::Position() const {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint32_t Crc32Update(std::uint32_t crc, std::uint8_t byte) { return kCrc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

std::uint32_t Crc32Update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  const auto& t = kCrc32Slices;
  std::size_t i = 0;
  for (; i + kCrc32Step <= bytes.size(); i += kCrc32Step) {
    const std::uint8_t* b = bytes.data() + i;
    // The register is folded into the first four bytes, put together low byte first by shifts, so
    // the host's byte order does not matter.
    const std::uint32_t low = crc ^ (static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                     static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    // Each byte uses the table for the number of bytes after it in this step: b[0] has seven after
    // it and takes t[7], b[7] has none and takes t[0].
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][b[4]] ^
          t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
  }
  // The last 0 to 7 bytes go one at a time; a span of 20 bytes takes two steps and then four
  // single bytes.
  for (; i < bytes.size(); ++i) crc = Crc32Update(crc, bytes[i]);
  return crc;
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) { return ~Crc32Update(0xFFFFFFFF, bytes); }

bool CarriesData(Frame type) {
  return type == Frame::File || type == Frame::Data || type == Frame::Sinit || type == Frame::Command ||
         type == Frame::Stderr;
}

// Leaves the CAN count, the last header and the stored data alone, so data() can still be read
// after the last subpacket of a frame.
void Parser::Hunt() {
  state_ = State::Hunt;
  escape_ = false;
}

Parser::Event Parser::Feed(std::uint8_t byte) {
  // Counted ahead of the state switch, so five in a row cancel in every state, even in the middle
  // of a header or a check.
  if (byte == kZdle) {
    if (++cans_ >= kCansToCancel) {
      // The count starts over, so a run of ten reports two cancels.
      cans_ = 0;
      Hunt();
      return Event::Cancel;
    }
  } else {
    cans_ = 0;
  }
  switch (state_) {
    case State::Hunt:
      if (byte == kZpad) state_ = State::Pad;
      return Event::None;
    // Further ZPADs keep the parser here, so both the single one of a binary header and the two of
    // a hex header lead on to the ZDLE.
    case State::Pad:
      if (byte == kZdle) {
        state_ = State::PadZdle;
      } else if (byte != kZpad) {
        state_ = State::Hunt;
      }
      return Event::None;
    case State::PadZdle:
      headerLength_ = 0;
      escape_ = false;
      if (byte == kZhex) {
        form_ = kZhex;
        hexHalf_ = false;
        state_ = State::HexHeader;
      } else if (byte == kZbin || byte == kZbin32) {
        form_ = byte;
        state_ = State::BinaryHeader;
      } else if (byte == kZdle) {
        // A CAN run: stays here until it ends or cancels.
      } else {
        // A ZPAD here may begin another header, so it goes back to Pad rather than being lost.
        state_ = byte == kZpad ? State::Pad : State::Hunt;
      }
      return Event::None;
    case State::HexHeader:
      return HexDigit(byte);
    case State::HexTrailer: {
      // A hex header ends in CR and LF; when data follows (a ZSINIT from
      // sz -e), they are not part of it.
      const std::uint8_t low = byte & 0x7F;
      // Flow control is dropped without counting towards the trailer, so an XON after the CR and
      // LF does not become data.
      if (IsFlowControl(byte)) return Event::None;
      // Two at most: a third CR or LF already belongs to the data.
      if ((low == kCarriageReturn || low == 0x0A) && trailer_ < 2) {
        ++trailer_;
        return Event::None;
      }
      state_ = State::Data;
      // This byte ended the trailer, so it is handled as data in the same call; a ZDLE sets
      // escape_ there.
      return BinaryByte(byte);
    }
    case State::BinaryHeader:
    case State::Data:
    case State::DataCheck:
      return BinaryByte(byte);
  }
  return Event::None;
}

std::size_t Parser::TakeData(std::span<const std::uint8_t> bytes) {
  // After a ZDLE the next byte is half of a sequence, so it has to go through Feed even if it
  // looks plain.
  if (state_ != State::Data || escape_) return 0;
  // When a new subpacket is due, dataLength_ still counts the old one, which is about to be
  // overwritten: after 1,024 bytes the full 8,192 are free again, not 7,168.
  const std::size_t stored = restartData_ ? 0 : dataLength_;
  const std::size_t most = std::min(bytes.size(), kMaxSubpacket - stored);
  std::size_t n = 0;
  while (n < most && kPlainBytes[bytes[n]]) ++n;
  // Returns before StartDataIfDue, so a call that takes nothing leaves the previous data()
  // readable.
  if (n == 0) return 0;
  // A plain byte breaks a CAN run, just as it does in Feed.
  cans_ = 0;
  StartDataIfDue();
  std::copy_n(bytes.begin(), n, data_.begin() + static_cast<std::ptrdiff_t>(dataLength_));
  dataLength_ += n;
  return n;
}

Parser::Event Parser::HexDigit(std::uint8_t byte) {
  if (IsFlowControl(byte)) return Event::None;
  const int value = HexValue(byte);
  if (value < 0) {
    Hunt();
    return Event::BadHeader;
  }
  if (!hexHalf_) {
    hexHigh_ = static_cast<std::uint8_t>(value);
    hexHalf_ = true;
    return Event::None;
  }
  hexHalf_ = false;
  // Two digits make a byte, high half first: '0' then '9' gives 0x09.
  headerBytes_[headerLength_++] = static_cast<std::uint8_t>(hexHigh_ << 4 | value);
  // Complete at seven bytes: the type, four bytes and a CRC-16.
  if (headerLength_ * 2 < kHexHeaderDigits) return Event::None;
  check_ = Check::Crc16;
  return EndHeader();
}

Parser::Event Parser::BinaryByte(std::uint8_t byte) {
  if (escape_) {
    // Flow control can fall between a ZDLE and the byte it escapes; it is dropped and escape_
    // stays set for the real one.
    if (IsFlowControl(byte)) return Event::None;
    if (byte == kZdle) return Event::None;  // part of a CAN run, counted above
    escape_ = false;
    return Escaped(byte);
  }
  if (byte == kZdle) {
    escape_ = true;
    return Event::None;
  }
  if (IsFlowControl(byte)) return Event::None;
  return Store(byte);
}

Parser::Event Parser::Escaped(std::uint8_t byte) {
  std::uint8_t value = 0;
  if (byte == kZrub0) {
    value = 0x7F;
  } else if (byte == kZrub1) {
    // A frame end counts only within data. In a header or a check the same byte falls through to
    // the error branch below.
    value = 0xFF;
  } else if (IsFrameEnd(byte) && state_ == State::Data) {
    // An empty subpacket stores no byte, so the old length must be cleared here, or the check
    // would run over the previous data.
    StartDataIfDue();
    frameEnd_ = byte;
    dataCheckLength_ = 0;
    state_ = State::DataCheck;
    // Undoes the sender's XOR: 0x58 becomes 0x18. It takes 0x40 to 0x5F and the same range with
    // bit 7 set.
    return Event::None;
  } else if ((byte & 0x60) == 0x40) {
    value = byte ^ 0x40;
  } else {
    // Read before Hunt() changes the state, since it decides which error is reported.
    const bool inHeader = state_ == State::BinaryHeader;
    Hunt();
    return inHeader ? Event::BadHeader : Event::BadSubpacket;
  }
  return Store(value);
}

Parser::Event Parser::Store(std::uint8_t value) {
  switch (state_) {
    case State::BinaryHeader:
      headerBytes_[headerLength_++] = value;
      // Nine bytes with CRC-32, seven with CRC-16, so headerBytes_ is never overrun.
      if (headerLength_ < 5 + (form_ == kZbin32 ? 4u : 2u)) return Event::None;
      check_ = form_ == kZbin32 ? Check::Crc32 : Check::Crc16;
      return EndHeader();
    case State::Data:
      StartDataIfDue();
      // Byte 8,193 rejects the subpacket before anything is written past data_.
      if (dataLength_ == kMaxSubpacket) {
        Hunt();
        return Event::BadSubpacket;
      }
      data_[dataLength_++] = value;
      return Event::None;
    case State::DataCheck:
      dataCheck_[dataCheckLength_++] = value;
      if (dataCheckLength_ < (check_ == Check::Crc32 ? 4u : 2u)) return Event::None;
      return EndSubpacket();
    default:
      return Event::None;
  }
}

void Parser::StartDataIfDue() {
  if (!restartData_) return;
  restartData_ = false;
  dataLength_ = 0;
}

Parser::Event Parser::EndHeader() {
  const std::size_t checkBytes = check_ == Check::Crc32 ? 4 : 2;
  // The type must be in range before it is cast to Frame below. header_ is written only after both
  // tests, so a bad header leaves the last good one in place.
  if (headerBytes_[0] > kLastFrame ||
      !HeaderCheckHolds(std::span<const std::uint8_t>(headerBytes_.data(), 5 + checkBytes), check_)) {
    Hunt();
    return Event::BadHeader;
  }
  header_.type = static_cast<Frame>(headerBytes_[0]);
  for (std::size_t i = 0; i < 4; ++i) header_.bytes[i] = headerBytes_[1 + i];
  if (CarriesData(header_.type)) {
    // The data that follows has the check of its header's form.
    state_ = form_ == kZhex ? State::HexTrailer : State::Data;
    trailer_ = 0;
    dataLength_ = 0;
    restartData_ = false;
    escape_ = false;
  } else {
    Hunt();
  }
  return Event::Header;
}

Parser::Event Parser::EndSubpacket() {
  bool good = false;
  if (check_ == Check::Crc32) {
    std::uint32_t crc = Crc32Update(0xFFFFFFFF, std::span<const std::uint8_t>(data_.data(), dataLength_));
    // The check covers the frame end too, although it is not part of data().
    crc = Crc32Update(crc, frameEnd_);
    for (std::uint8_t b : dataCheck_) crc = Crc32Update(crc, b);
    good = crc == kCrc32Residue;
  } else {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < dataLength_; ++i) crc = protocol::CrcUpdate(crc, data_[i]);
    crc = protocol::CrcUpdate(crc, frameEnd_);
    crc = protocol::CrcUpdate(protocol::CrcUpdate(crc, dataCheck_[0]), dataCheck_[1]);
    good = crc == 0;
  }
  if (!good) {
    Hunt();
    return Event::BadSubpacket;
  }
  // data() stays valid until the next subpacket's first byte.
  const bool more = frameEnd_ == kZcrcg || frameEnd_ == kZcrcq;
  // ZCRCG and ZCRCQ go straight on to another subpacket without a new header; after ZCRCE and
  // ZCRCW a header must come.
  state_ = more ? State::Data : State::Hunt;
  restartData_ = more;
  return Event::Subpacket;
}

void Encoder::HexHeader(const Header& header, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), {kZpad, kZpad, kZdle, kZhex});
  std::uint16_t crc = 0;
  const auto type = static_cast<std::uint8_t>(header.type);
  PutHex(type, out);
  crc = protocol::CrcUpdate(crc, type);
  for (std::uint8_t b : header.bytes) {
    PutHex(b, out);
    crc = protocol::CrcUpdate(crc, b);
  }
  // CRC-16 goes high byte first, the order that brings the receiver's register to 0.
  PutHex(static_cast<std::uint8_t>(crc >> 8), out);
  PutHex(static_cast<std::uint8_t>(crc), out);
  out.push_back(kCarriageReturn);
  out.push_back(0x8A);  // LF with bit 7, as the protocol sends it
  if (header.type != Frame::Ack && header.type != Frame::Fin) out.push_back(kXon);
}

void Encoder::BinaryHeader(const Header& header, Check check, std::vector<std::uint8_t>& out) {
  out.push_back(kZpad);
  out.push_back(kZdle);
  out.push_back(check == Check::Crc32 ? kZbin32 : kZbin);
  const auto type = static_cast<std::uint8_t>(header.type);
  if (check == Check::Crc32) {
    std::uint32_t crc = Crc32Update(0xFFFFFFFF, type);
    Put(type, out);
    for (std::uint8_t b : header.bytes) {
      crc = Crc32Update(crc, b);
      Put(b, out);
    }
    // CRC-32 goes inverted and low byte first, the order that leaves the receiver with the
    // residue.
    crc = ~crc;
    for (int i = 0; i < 4; ++i) Put(static_cast<std::uint8_t>(crc >> (8 * i)), out);
    return;
  }
  std::uint16_t crc = protocol::CrcUpdate(0, type);
  Put(type, out);
  for (std::uint8_t b : header.bytes) {
    crc = protocol::CrcUpdate(crc, b);
    Put(b, out);
  }
  Put(static_cast<std::uint8_t>(crc >> 8), out);
  Put(static_cast<std::uint8_t>(crc), out);
}

void Encoder::Subpacket(std::span<const std::uint8_t> data, std::uint8_t frameEnd, Check check,
                        std::vector<std::uint8_t>& out) {
  if (check == Check::Crc32) {
    // The data, escaped, straight into room made for the worst case.
    const std::size_t start = out.size();
    out.resize(start + data.size() * 2);
    std::uint8_t* to = out.data() + start;
    // Taken over the data before escaping, as the parser checks it after unescaping.
    std::uint32_t crc = Crc32Update(0xFFFFFFFF, data);
    std::uint8_t last = last_;
    for (const std::uint8_t b : data) {
      if (Escapes(b, last)) {
        *to++ = kZdle;
        *to++ = b ^ 0x40;
      } else {
        *to++ = b;
      }
      last = b;
    }
    // Put reads last_ for the check bytes below, so it has to be up to date by then.
    last_ = last;
    // Cuts off the room that was not needed: 100 bytes with 3 escaped keep 103 of the 200.
    out.resize(static_cast<std::size_t>(to - out.data()));
    // The ZDLE and the frame end bypass Put, which would escape the ZDLE and so spoil the
    // sequence.
    out.push_back(kZdle);
    out.push_back(frameEnd);
    crc = ~Crc32Update(crc, frameEnd);
    for (int i = 0; i < 4; ++i) Put(static_cast<std::uint8_t>(crc >> (8 * i)), out);
  } else {
    std::uint16_t crc = 0;
    for (std::uint8_t b : data) {
      crc = protocol::CrcUpdate(crc, b);
      Put(b, out);
    }
    out.push_back(kZdle);
    out.push_back(frameEnd);
    crc = protocol::CrcUpdate(crc, frameEnd);
    Put(static_cast<std::uint8_t>(crc >> 8), out);
    Put(static_cast<std::uint8_t>(crc), out);
  }
  last_ = 0;
  // A ZCRCW frame waits for the answer: XON makes sure a held line runs.
  if (frameEnd == kZcrcw) out.push_back(kXon);
}

void Encoder::SetEscapeControls(bool on) {
  escapeControls_ = on;
  // ZDLE, DLE, XON and XOFF in both halves always; every control character
  // when asked; and CR after '@', which some networks take as a command.
  for (unsigned byte = 0; byte < escapes_.size(); ++byte) {
    const unsigned low = byte & 0x7F;
    Escape rule = Escape::Never;
    // With on set this also covers CR, which is then escaped after any byte. 0x7F and 0xFF are not
    // below 0x20 once masked and go out as they are.
    if (low < 0x20 && (on || low == kZdle || low == 0x10 || low == kXon || low == kXoff)) {
      rule = Escape::Always;
    } else if (low == kCarriageReturn) {
      rule = Escape::AfterAt;
    }
    escapes_[byte] = rule;
  }
}

void Encoder::Put(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  if (Escapes(byte, last_)) {
    out.push_back(kZdle);
    out.push_back(byte ^ 0x40);
  } else {
    out.push_back(byte);
  }
  // Keeps the byte as given, not its escaped form, since the rule for CR looks for a real '@'
  // before it.
  last_ = byte;
}

}  // namespace zmodem
