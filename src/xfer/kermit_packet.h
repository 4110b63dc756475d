// xfer/kermit_packet.h: Kermit packets without any I/O: framing and block
// checks, the Send-Init parameters and their negotiation, the encoding of
// file data (control, 8th-bit and repeat prefixes), the attributes, and a
// reader that takes whatever the line delivers, a byte or a run at a time.
//
// After the Kermit Protocol Manual (sixth edition, 1986: packets, prefixes,
// block checks, long packets, sliding windows, attributes), with the
// streaming bit of the later WHATAMI field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace xfer::kermit {

inline constexpr std::uint8_t kMark = 0x01;              // SOH starts every packet
inline constexpr std::size_t kShortLimit = 94;           // the LEN field's largest value
inline constexpr std::size_t kLongLimit = 95 * 95 - 1;   // 9,024: extended length, data and check
// What a reader takes: some peers send one more than they were told
// (LEN 95 for 94, 9,025 for 9,024).
inline constexpr std::size_t kReadLimit = kLongLimit + 32;
inline constexpr std::size_t kShortHeader = 4;           // MARK LEN SEQ TYPE
inline constexpr std::size_t kLongHeader = 7;            // and LENX1 LENX2 HCHECK
inline constexpr unsigned kMaxWindow = 31;
inline constexpr unsigned kSequenceModulo = 64;

// Packet types.
inline constexpr std::uint8_t kSendInit = 'S';
inline constexpr std::uint8_t kFileHeader = 'F';
inline constexpr std::uint8_t kAttributes = 'A';
inline constexpr std::uint8_t kData = 'D';
inline constexpr std::uint8_t kEndOfFile = 'Z';
inline constexpr std::uint8_t kBreak = 'B';
inline constexpr std::uint8_t kAck = 'Y';
inline constexpr std::uint8_t kNak = 'N';
inline constexpr std::uint8_t kError = 'E';

[[nodiscard]] constexpr std::uint8_t ToChar(unsigned x) { return static_cast<std::uint8_t>(x + 32); }
[[nodiscard]] constexpr unsigned UnChar(std::uint8_t c) { return static_cast<unsigned>(c) - 32U; }
[[nodiscard]] constexpr std::uint8_t Ctl(std::uint8_t c) { return static_cast<std::uint8_t>(c ^ 0x40); }
[[nodiscard]] constexpr std::uint8_t NextSeq(std::uint8_t seq, unsigned by = 1) {
  return static_cast<std::uint8_t>((seq + by) % kSequenceModulo);
}
// How far `seq` lies ahead of `base`, modulo 64.
[[nodiscard]] constexpr unsigned SeqDistance(std::uint8_t base, std::uint8_t seq) {
  return (seq + kSequenceModulo - base) % kSequenceModulo;
}

// CRC-CCITT as Kermit's type 3 check uses it: reflected (8408h), initial 0.
[[nodiscard]] std::uint16_t Crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);
[[nodiscard]] constexpr std::size_t CheckLength(std::uint8_t checkType) { return checkType >= 1 && checkType <= 3 ? checkType : 1; }
// Appends the check characters of `covered` for check type 1, 2 or 3.
void AppendCheck(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> covered, std::uint8_t checkType);

// A whole packet: MARK, LEN (or the extended header), SEQ, TYPE, the data,
// the check, the end-of-line character; `padding` pad characters first.
struct Framing {
  std::uint8_t checkType = 1;
  std::uint8_t eol = '\r';
  std::uint8_t padCount = 0;
  std::uint8_t padChar = 0;
  // Long packets agreed, with a strong check: packets numbered 37 ('E') and
  // 51 ('S') always go in the extended form.
  bool guardSequence = false;
};
void BuildPacket(std::vector<std::uint8_t>& out, std::uint8_t seq, std::uint8_t type,
                 std::span<const std::uint8_t> data, const Framing& framing);
// The most data characters a packet of at most `maxLength` can carry (the
// length counts what follows LEN: a short packet's SEQ, TYPE, data and check,
// or a long one's data and check).
[[nodiscard]] std::size_t DataCapacity(std::size_t maxLength, std::uint8_t checkType);

// --- Send-Init ---
inline constexpr std::uint8_t kCapasLongPackets = 2;
inline constexpr std::uint8_t kCapasWindows = 4;
inline constexpr std::uint8_t kCapasAttributes = 8;
inline constexpr std::uint8_t kCapasMore = 1;
inline constexpr std::uint8_t kWhatamiStreaming = 8;
inline constexpr std::uint8_t kWhatamiValid = 32;

struct InitParams {
  std::uint8_t maxLength = 80;      // MAXL: the longest short packet I take
  std::uint8_t timeoutSeconds = 5;  // TIME: how long you wait for me
  std::uint8_t padCount = 0;        // NPAD, PADC: padding I need before a packet
  std::uint8_t padChar = 0;
  std::uint8_t eol = '\r';          // EOL: what ends the packets you send me
  std::uint8_t ctlPrefix = '#';     // QCTL: what I put before control characters
  std::uint8_t binPrefix = 'N';     // QBIN: 'Y' (if you want), 'N', or the prefix
  std::uint8_t checkType = 1;       // CHKT: 1, 2 or 3
  std::uint8_t repeatPrefix = ' ';  // REPT: ' ' means none
  bool longPackets = false;
  bool windows = false;
  bool attributes = false;
  std::uint8_t windowSize = 1;      // WINDO
  std::uint16_t longLength = 500;   // MAXLX1, MAXLX2 (500 when absent)
  bool streaming = false;           // WHATAMI, when it is there and valid
};

[[nodiscard]] std::vector<std::uint8_t> EncodeInit(const InitParams& p);
// Fields the data does not reach keep their defaults; a field with a value
// out of range takes its default too, so no peer can set nonsense.
[[nodiscard]] InitParams DecodeInit(std::span<const std::uint8_t> data);

// What both sides have agreed, for this side.
struct Prefixes {
  std::uint8_t ctl = '#';
  std::uint8_t bin = 0;  // 0: no 8th-bit prefixing
  std::uint8_t rep = 0;  // 0: no repeat counts
  // Sending only: the path holds on XON and XOFF, so on an 8-bit line their
  // twins with bit 7 set (91h, 93h) are prefixed as well (see ControlPrefixed).
  bool flowTwins = false;
};
struct Agreement {
  std::size_t sendLength = 80;     // the longest packet (LEN value) I may send
  std::uint8_t checkType = 1;
  Prefixes encode;                 // what I send with
  Prefixes decode;                 // what I read with
  unsigned window = 1;
  bool attributes = false;
  bool streaming = false;
  Framing framing;                 // for the packets I send
  std::uint8_t peerTimeoutSeconds = 5;
};
// `ours` is what this side sent (or answered), `theirs` what the peer sent.
[[nodiscard]] Agreement Negotiate(const InitParams& ours, const InitParams& theirs);
// The receiver's answer to a Send-Init, given what it offers and what it needs.
[[nodiscard]] InitParams AnswerInit(const InitParams& offer, const InitParams& theirs, bool needEighthBit);

// --- data ---
// Whether a data byte goes out behind the control prefix. `byte` is what is
// left once the 8th-bit prefix, when in use, has taken bit 7. Every
// receiver takes any other byte as it comes.
[[nodiscard]] bool ControlPrefixed(std::uint8_t byte, const Prefixes& p);
// Appends the encoding of `count` (1-94) copies of `byte`; at most 5 characters.
void EncodeRun(std::vector<std::uint8_t>& out, std::uint8_t byte, unsigned count, const Prefixes& p);
// Encodes bytes from `in` while they fit in `capacity` characters; returns
// how many bytes of `in` were taken (0 only when capacity < 5 or in is empty).
std::size_t EncodeData(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> in, std::size_t capacity,
                       const Prefixes& p);
// Appends the decoded bytes; false for an illegal sequence (a prefix at the
// end, a repeat count of 0 or past 94).
[[nodiscard]] bool DecodeData(std::span<const std::uint8_t> in, const Prefixes& p, std::vector<std::uint8_t>& out);

// --- attributes ---
struct Attributes {
  std::optional<std::uint64_t> length;  // '1' exact bytes, else '!' kilobytes
  bool exactLength = true;              // sent as '1' as well as '!'; read: the '1' came
  std::optional<std::string> date;      // '#': "yyyymmdd hh:mm:ss"
  std::optional<bool> text;             // '"': "A" text, "B" binary
};
[[nodiscard]] std::vector<std::uint8_t> EncodeAttributes(const Attributes& a);
[[nodiscard]] Attributes DecodeAttributes(std::span<const std::uint8_t> data);

// --- reading ---
struct Packet {
  std::uint8_t seq = 0;
  std::uint8_t type = 0;
  std::vector<std::uint8_t> data;
};

// Collects packets from the line byte by byte. A MARK always starts a new
// packet, so a damaged one costs only itself.
class PacketReader {
 public:
  enum class Event : std::uint8_t { None, Packet, Damaged };
  void SetCheckType(std::uint8_t checkType) { checkType_ = checkType; }
  // The longest packet accepted (LEN or extended length); longer ones are damaged.
  void SetLimit(std::size_t limit) { limit_ = limit; }
  Event Feed(std::uint8_t byte);
  // Feed for each of `bytes` in turn, up to the first that brings an event:
  // answers that event (None when there was none) and sets `taken` to how
  // many bytes were fed. A packet's body is taken a run at a time.
  Event Feed(std::span<const std::uint8_t> bytes, std::size_t& taken);
  // In a packet's body, how many more bytes it needs; else 0.
  [[nodiscard]] std::size_t BodyWanted() const { return state_ == State::Body ? bodyLength_ - body_.size() : 0; }
  [[nodiscard]] const Packet& packet() const { return packet_; }
  void Reset() { state_ = State::Idle; }

 private:
  enum class State : std::uint8_t { Idle, Len, Seq, Type, LenX1, LenX2, HCheck, Body };
  Event Finish();
  [[nodiscard]] bool Verify(std::uint8_t checkType);

  State state_ = State::Idle;
  std::uint8_t checkType_ = 1;
  bool startCheck_ = true;  // a type 1 check still passes a Send-Init or Error packet
  std::size_t limit_ = kLongLimit;
  std::array<std::uint8_t, 6> header_{};  // LEN SEQ TYPE LENX1 LENX2 HCHECK
  std::size_t headerCount_ = 0;
  std::size_t bodyLength_ = 0;            // data and check
  bool long_ = false;
  std::vector<std::uint8_t> body_;
  Packet packet_;
};

}  // namespace xfer::kermit
