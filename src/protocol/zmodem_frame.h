// protocol/zmodem_frame.h: ZMODEM's frames without any I/O: the headers in their
// hex, binary CRC-16 and binary CRC-32 forms, data subpackets, ZDLE
// escaping, and CRC-32. A parser is fed the received bytes one at a time and
// says when a header or a subpacket is complete; an encoder appends what is
// to be sent to a buffer. After the public ZMODEM protocol description
// (frame layout, ZDLE sequences, the ZRINIT and ZFILE flags named below).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zmodem {

inline constexpr std::uint8_t kZpad = '*';
inline constexpr std::uint8_t kZdle = 0x18;  // also CAN: five in a row cancel
inline constexpr std::uint8_t kZbin = 'A';
inline constexpr std::uint8_t kZhex = 'B';
inline constexpr std::uint8_t kZbin32 = 'C';
// The ends of a data subpacket, after a ZDLE.
inline constexpr std::uint8_t kZcrce = 'h';  // last of the frame, no answer
inline constexpr std::uint8_t kZcrcg = 'i';  // more follow, no answer
inline constexpr std::uint8_t kZcrcq = 'j';  // more follow, ZACK wanted
inline constexpr std::uint8_t kZcrcw = 'k';  // last of the frame, ZACK wanted
inline constexpr std::uint8_t kZrub0 = 'l';  // escaped 7Fh
inline constexpr std::uint8_t kZrub1 = 'm';  // escaped FFh

// The largest subpacket taken; 8,192 is what senders send at most (sz -8).
inline constexpr std::size_t kMaxSubpacket = 8192;

enum class Frame : std::uint8_t {
  Rqinit = 0, Rinit, Sinit, Ack, File, Skip, Nak, Abort, Fin, Rpos, Data, Eof, Ferr, Crc,
  Challenge, Compl, Can, Freecnt, Command, Stderr,
};
inline constexpr std::uint8_t kLastFrame = static_cast<std::uint8_t>(Frame::Stderr);

// ZRINIT capabilities, in ZF0.
inline constexpr std::uint8_t kCanFullDuplex = 0x01;
inline constexpr std::uint8_t kCanOverlapIo = 0x02;
inline constexpr std::uint8_t kCanFcs32 = 0x20;
inline constexpr std::uint8_t kEscapeControls = 0x40;  // also ZSINIT's TESCCTL
// ZFILE conversion option (ZF0).
inline constexpr std::uint8_t kConvertBinary = 1;
inline constexpr std::uint8_t kConvertResume = 3;

enum class Check : std::uint8_t { Crc16, Crc32 };

// Four bytes: ZP0..ZP3 (a position, low byte first), or the flags, where
// ZF0 is the last byte and ZF3 the first.
struct Header {
  Frame type = Frame::Rqinit;
  std::array<std::uint8_t, 4> bytes{};

  [[nodiscard]] static Header WithPosition(Frame type, std::uint32_t position);
  [[nodiscard]] static Header WithFlags(Frame type, std::uint8_t zf0, std::uint8_t zf1 = 0);
  [[nodiscard]] std::uint32_t Position() const;
  [[nodiscard]] std::uint8_t Zf0() const { return bytes[3]; }
  [[nodiscard]] std::uint8_t Zf1() const { return bytes[2]; }
  friend bool operator==(const Header&, const Header&) = default;
};

// CRC-32 as ZMODEM uses it (reflected, polynomial EDB88320h, started at all
// ones; the sent value is inverted). Feed bytes to `Update` and send `~`.
[[nodiscard]] std::uint32_t Crc32Update(std::uint32_t crc, std::uint8_t byte);
[[nodiscard]] std::uint32_t Crc32Update(std::uint32_t crc, std::span<const std::uint8_t> bytes);
[[nodiscard]] std::uint32_t Crc32(std::span<const std::uint8_t> bytes);  // finished, inverted

// Frame types that a data subpacket follows.
[[nodiscard]] bool CarriesData(Frame type);

class Parser {
 public:
  enum class Event : std::uint8_t {
    None,
    Header,        // header() is complete and its check is right
    BadHeader,     // a header's check or an escape in it was wrong
    Subpacket,     // data() and frameEnd() hold a good subpacket
    BadSubpacket,  // a check, an escape or the length was wrong
    Cancel,        // five CANs in a row
  };

  [[nodiscard]] Event Feed(std::uint8_t byte);
  // Within a subpacket, stores the leading bytes that Feed would store as
  // they are (neither ZDLE nor flow control) in one run, up to the largest
  // subpacket; answers how many it took (0 elsewhere). The byte after them
  // goes to Feed.
  [[nodiscard]] std::size_t TakeData(std::span<const std::uint8_t> bytes);
  // Looks for a header again: after a bad subpacket the parser does so by
  // itself; a receiver also drops the data it is not going to take.
  void Hunt();
  // True when byte would leave the parser as it is: a hunting parser passes
  // over plain text without a call, which the online loop makes per byte.
  [[nodiscard]] bool Passes(std::uint8_t byte) const {
    return state_ == State::Hunt && cans_ == 0 && byte != kZpad && byte != kZdle;
  }
  // Past a ZPAD: the bytes since may yet turn out to be a frame.
  [[nodiscard]] bool InFrame() const { return state_ != State::Hunt; }

  [[nodiscard]] const Header& header() const { return header_; }
  [[nodiscard]] std::uint8_t headerForm() const { return form_; }  // kZhex, kZbin or kZbin32
  [[nodiscard]] std::span<const std::uint8_t> data() const { return {data_.data(), dataLength_}; }
  [[nodiscard]] std::uint8_t frameEnd() const { return frameEnd_; }

 private:
  enum class State : std::uint8_t { Hunt, Pad, PadZdle, HexHeader, HexTrailer, BinaryHeader, Data, DataCheck };

  Event HexDigit(std::uint8_t byte);
  Event BinaryByte(std::uint8_t byte);
  Event EndHeader();
  Event EndSubpacket();
  Event Escaped(std::uint8_t byte);
  Event Store(std::uint8_t value);  // a header, data or check byte, unescaped
  void StartDataIfDue();

  State state_ = State::Hunt;
  bool escape_ = false;   // a ZDLE came: the next byte is escaped
  unsigned cans_ = 0;     // CANs in a row
  std::uint8_t form_ = kZhex;
  Check check_ = Check::Crc16;
  std::array<std::uint8_t, 9> headerBytes_{};  // type, 4 bytes, up to 4 check bytes
  std::size_t headerLength_ = 0;
  std::uint8_t hexHigh_ = 0;
  unsigned trailer_ = 0;  // CR and LF taken after a hex header
  bool hexHalf_ = false;
  Header header_;
  std::array<std::uint8_t, kMaxSubpacket> data_{};
  std::size_t dataLength_ = 0;
  bool restartData_ = false;  // the next data byte begins a new subpacket
  std::array<std::uint8_t, 4> dataCheck_{};
  std::size_t dataCheckLength_ = 0;
  std::uint8_t frameEnd_ = 0;
};

class Encoder {
 public:
  Encoder() { SetEscapeControls(false); }

  // Every control character escaped, as a peer asks with ESCCTL.
  void SetEscapeControls(bool on);
  [[nodiscard]] bool escapeControls() const { return escapeControls_; }

  // A hex header: ends in CR LF, and XON except after ZACK and ZFIN.
  static void HexHeader(const Header& header, std::vector<std::uint8_t>& out);
  void BinaryHeader(const Header& header, Check check, std::vector<std::uint8_t>& out);
  void Subpacket(std::span<const std::uint8_t> data, std::uint8_t frameEnd, Check check,
                 std::vector<std::uint8_t>& out);

 private:
  // What each byte value needs, looked up once a byte: the escape rule
  // would otherwise cost most of the time a subpacket takes to make.
  enum class Escape : std::uint8_t { Never, Always, AfterAt };

  void Put(std::uint8_t byte, std::vector<std::uint8_t>& out);
  [[nodiscard]] bool Escapes(std::uint8_t byte, std::uint8_t before) const {
    const Escape rule = escapes_[byte];
    return rule == Escape::Always || (rule == Escape::AfterAt && (before & 0x7F) == '@');
  }

  bool escapeControls_ = false;
  std::uint8_t last_ = 0;
  std::array<Escape, 256> escapes_{};
};

}  // namespace zmodem
