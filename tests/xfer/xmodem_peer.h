// tests/xfer/xmodem_peer.h: the far end of a transfer, played byte by byte on
// the scripted line: an XMODEM receiver for the program's sends, an XMODEM
// sender for its receives, each with the batch name exchange.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/scripted_line.h"

namespace xfer_test {

inline constexpr char kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18, kSub = 0x1A;

// Bit by bit, independent of the program's table.
inline std::uint16_t Crc16(std::string_view data) {
  std::uint16_t crc = 0;
  for (const char ch : data) {
    crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(ch) << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

inline std::uint8_t Sum8(std::string_view data) {
  std::uint8_t sum = 0;
  for (const char ch : data) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(ch));
  return sum;
}

// One framed block, as it goes on the line.
inline std::string Frame(std::uint8_t number, std::string_view data, bool crc) {
  std::string out;
  out.push_back(data.size() == 128 ? kSoh : data.size() == 1024 ? kStx : '\x03');
  out.push_back(static_cast<char>(number));
  out.push_back(static_cast<char>(0xFF - number));
  out.append(data);
  if (crc) {
    const std::uint16_t c = Crc16(data);
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c));
  } else {
    out.push_back(static_cast<char>(Sum8(data)));
  }
  return out;
}

// The 11-character name field and its sum with SUB.
inline std::uint8_t NameSum(std::string_view name11) { return static_cast<std::uint8_t>(Sum8(name11) + kSub); }

// An XMODEM receiver. It sends its start character at once, takes blocks,
// answers each as `answer` says (ACK for a good block by default), and ACKs
// the EOT. In batch mode it plays the name exchange before every file.
class ReceiverPeer {
 public:
  struct Block {
    std::uint8_t number;
    std::string data;
    bool good;
  };
  // Answer to the block-th block seen (1-based, every copy counted); empty
  // sends nothing.
  std::function<std::string(int index, const Block&)> answer = [](int, const Block& b) {
    return std::string(1, b.good ? kAck : kNak);
  };
  // How long after the block-th block the answer comes (default at once).
  std::function<platform::LoopCount(int index)> answerDelay;
  // Answer to the n-th EOT (1-based).
  std::function<std::string(int n)> eotAnswer = [](int) { return std::string(1, kAck); };
  // The start character for each file (0-based); default the constructor's.
  std::function<char(int file)> startFor;

  ReceiverPeer(fakes::ScriptedLine& line, char start, bool batch = false)
      : line_(line), start_(start), batch_(batch) {
    line_.OnByte([this](std::uint8_t b) { Feed(static_cast<char>(b)); });
    SendStart();
  }

  std::vector<Block> blocks;              // every block seen, in order
  std::vector<std::string> files;         // accepted data, per file
  std::vector<std::string> names;         // batch: names taken
  std::vector<int> nameSums;              // batch: the sums we sent
  int eots = 0;
  bool endMark = false;                   // batch: ACK EOT EOT seen
  std::string extra;                      // bytes seen outside any frame

  // The data of the good blocks, each number taken once.
  std::string Data(std::size_t file = 0) const { return file < files.size() ? files[file] : std::string(); }

 private:
  enum class State { Idle, Block, NameStart, Name, NameVerdict, EndEot };

  char StartChar() const { return startFor ? startFor(fileIndex_) : start_; }
  bool Crc() const { return StartChar() == 'C'; }
  void SendStart() { line_.Send(std::string(1, StartChar())); }

  void Feed(char c) {
    switch (state_) {
      case State::Idle:
        if (batch_ && !nameDone_) {
          if (c == kAck) {
            state_ = State::NameStart;
            name_.clear();
            return;
          }
        } else if (c == kSoh || c == kStx || c == '\x03') {
          frame_.assign(1, c);
          state_ = State::Block;
          return;
        } else if (c == kEot) {
          ++eots;
          const std::string reply = eotAnswer(eots);
          line_.Send(reply);
          if (!reply.empty() && reply[0] == kAck) EndFile();
          return;
        }
        extra.push_back(c);
        return;
      case State::Block: {
        frame_.push_back(c);
        const std::size_t size = frame_[0] == kSoh ? 128 : frame_[0] == kStx ? 1024 : 8192;
        if (frame_.size() < 3 + size + (Crc() ? 2 : 1)) return;
        Block b{static_cast<std::uint8_t>(frame_[1]), frame_.substr(3, size), false};
        b.good = frame_ == Frame(b.number, b.data, Crc());
        blocks.push_back(b);
        const std::string reply = answer(static_cast<int>(blocks.size()), b);
        if (b.good && !reply.empty() && reply[0] == kAck && b.number == expected_) {
          current_ += b.data;
          ++expected_;
        }
        state_ = State::Idle;
        line_.Send(reply, answerDelay ? answerDelay(static_cast<int>(blocks.size())) : platform::LoopCount{});
        return;
      }
      case State::NameStart:
        if (c == kEot) {
          state_ = State::EndEot;
          return;
        }
        state_ = State::Name;
        [[fallthrough]];
      case State::Name:
        if (c == kSub) {
          const std::uint8_t sum = NameSum(name_);
          nameSums.push_back(sum);
          state_ = State::NameVerdict;
          line_.Send(std::string(1, static_cast<char>(sum)));
          return;
        }
        name_.push_back(c);
        line_.Send(std::string(1, kAck));
        return;
      case State::NameVerdict:
        state_ = State::Idle;
        if (c == kAck) {
          names.push_back(name_);
          nameDone_ = true;
        }
        SendStart();  // for the data, or for the name again
        return;
      case State::EndEot:
        if (c == kEot) endMark = true;
        state_ = State::Idle;
        return;
    }
  }

  void EndFile() {
    files.push_back(current_);
    current_.clear();
    expected_ = 1;
    ++fileIndex_;
    nameDone_ = false;
    if (batch_) SendStart();  // asks for the next name (or the end mark)
  }

  fakes::ScriptedLine& line_;
  char start_;
  bool batch_;
  State state_ = State::Idle;
  std::string frame_;
  std::string name_;
  std::string current_;
  std::uint8_t expected_ = 1;
  int fileIndex_ = 0;
  bool nameDone_ = false;
};

// An XMODEM sender of one or more files. It waits for the program's start
// character, sends the blocks one at a time, resends on NAK, ends each file
// with EOT (again on NAK). Batch mode plays the name exchange and the end
// mark. `mangle` may change a block's bytes on the line.
class SenderPeer {
 public:
  struct File {
    std::string name11;  // batch only
    std::string data;    // a multiple of the block size
  };
  std::size_t blockSize = 128;
  // Changes what goes on the line for the n-th transmission (1-based) of a
  // block; empty means the block as framed.
  std::function<std::optional<std::string>(int transmission, std::uint8_t number, const std::string& framed)> mangle;
  // Block numbers to send after each acknowledged block (default: next).
  std::function<std::uint8_t(std::uint8_t acked)> nextNumber = [](std::uint8_t n) {
    return static_cast<std::uint8_t>(n + 1);
  };

  SenderPeer(fakes::ScriptedLine& line, std::vector<File> files, bool batch = false)
      : line_(line), files_(std::move(files)), batch_(batch) {
    line_.OnByte([this](std::uint8_t b) { Feed(static_cast<char>(b)); });
  }

  // Called when the program has taken the name of file `file` (batch).
  std::function<void(std::size_t file)> onNameTaken;

  std::string received;  // every byte the program sent
  int nameAnswers = 0;
  bool ended = false;    // the last EOT (or the end mark) was acknowledged

 private:
  enum class State { WaitStart, NameChar, NameSum, Blocks, Eot, Done };

  void Feed(char c) {
    received.push_back(c);
    switch (state_) {
      case State::WaitStart:
        if (c != 'C' && c != kNak) return;
        crc_ = c == 'C';
        if (file_ >= files_.size()) {
          line_.Send(std::string{kAck, kEot, kEot});
          state_ = State::Done;
          ended = true;
          return;
        }
        if (batch_ && !named_) {
          line_.Send(std::string(1, kAck));
          nameAt_ = 0;
          SendNameChar();
          return;
        }
        number_ = 1;
        offset_ = 0;
        SendBlock();
        state_ = State::Blocks;
        return;
      case State::NameChar:
        if (c != kAck) return;
        if (++nameAt_ < 11) {
          SendNameChar();
        } else {
          line_.Send(std::string(1, kSub));
          state_ = State::NameSum;
        }
        return;
      case State::NameSum:
        ++nameAnswers;
        named_ = static_cast<std::uint8_t>(c) == NameSum(files_[file_].name11);
        line_.Send(std::string(1, named_ ? kAck : 'u'));
        state_ = State::WaitStart;
        if (named_ && onNameTaken) onNameTaken(file_);
        return;
      case State::Blocks:
        if (c == kAck) {
          offset_ += blockSize;
          number_ = nextNumber(number_);
          transmission_ = 0;
          if (offset_ >= files_[file_].data.size()) {
            line_.Send(std::string(1, kEot));
            state_ = State::Eot;
            return;
          }
          SendBlock();
        } else if (c == kNak || c == 'C') {
          SendBlock();
        } else if (c == kCan) {
          state_ = State::Done;
        }
        return;
      case State::Eot:
        if (c == kAck) {
          ++file_;
          named_ = false;
          if (!batch_) {
            ended = true;
            state_ = State::Done;
          } else {
            state_ = State::WaitStart;
          }
        } else if (c == kNak) {
          line_.Send(std::string(1, kEot));
        }
        return;
      case State::Done:
        return;
    }
  }

  void SendNameChar() {
    line_.Send(std::string(1, files_[file_].name11[nameAt_]));
    state_ = State::NameChar;
  }

  void SendBlock() {
    const std::string framed = Frame(number_, files_[file_].data.substr(offset_, blockSize), crc_);
    ++transmission_;
    std::optional<std::string> changed;
    if (mangle) changed = mangle(transmission_, number_, framed);
    line_.Send(changed ? *changed : framed);
  }

  fakes::ScriptedLine& line_;
  std::vector<File> files_;
  bool batch_;
  State state_ = State::WaitStart;
  bool crc_ = false;
  bool named_ = false;
  std::size_t file_ = 0;
  std::size_t nameAt_ = 0;
  std::size_t offset_ = 0;
  std::uint8_t number_ = 1;
  int transmission_ = 0;
};

// A YMODEM batch sender: on the receiver's C, block 0 for the next file
// (as `header` gives it), then on C the data blocks one per ACK and EOT
// until it is ACKed; after the last file an empty block 0. A NAK brings
// back what was last sent. CRC blocks throughout.
class YmodemSender {
 public:
  struct File {
    std::string name;
    std::string length;  // as block 0 says it
    std::string data;    // a multiple of 128 bytes
  };
  // The data of block 0 for file `file` (files.size() for the end) on its
  // `attempt`-th sending (1-based); default: name NUL length, padded.
  std::function<std::string(std::size_t file, int attempt)> header = [this](std::size_t file, int) {
    std::string b = file < files_.size() ? files_[file].name + '\0' + files_[file].length : std::string();
    b.resize(128, '\0');
    return b;
  };

  YmodemSender(fakes::ScriptedLine& line, std::vector<File> files) : line_(line), files_(std::move(files)) {
    line_.OnByte([this](std::uint8_t b) { Feed(static_cast<char>(b)); });
  }

  std::string received;  // every byte the program sent
  bool ended = false;    // the empty block 0 was acknowledged

 private:
  enum class State { WaitHeaderStart, HeaderSent, WaitDataStart, DataSent, EotSent, Done };

  void SendHeader() {
    line_.Send(Frame(0, header(file_, ++attempt_), true));
    state_ = State::HeaderSent;
  }
  void SendData() {
    line_.Send(Frame(static_cast<std::uint8_t>(block_ + 1), files_[file_].data.substr(block_ * 128, 128), true));
    state_ = State::DataSent;
  }
  void SendEot() {
    line_.Send(std::string(1, kEot));
    state_ = State::EotSent;
  }

  void Feed(char c) {
    received.push_back(c);
    switch (state_) {
      case State::WaitHeaderStart:
        if (c == 'C') SendHeader();
        return;
      case State::HeaderSent:
        if (c == kNak) SendHeader();
        if (c != kAck) return;
        attempt_ = 0;
        ended = file_ >= files_.size();
        state_ = ended ? State::Done : State::WaitDataStart;
        return;
      case State::WaitDataStart:
        if (c != 'C') return;
        block_ = 0;
        if (files_[file_].data.empty()) {
          SendEot();
        } else {
          SendData();
        }
        return;
      case State::DataSent:
        if (c == kNak) SendData();
        if (c != kAck) return;
        if (++block_ * 128 < files_[file_].data.size()) {
          SendData();
        } else {
          SendEot();
        }
        return;
      case State::EotSent:
        if (c == kNak) SendEot();
        if (c != kAck) return;
        ++file_;
        state_ = State::WaitHeaderStart;
        return;
      case State::Done:
        return;
    }
  }

  fakes::ScriptedLine& line_;
  std::vector<File> files_;
  State state_ = State::WaitHeaderStart;
  std::size_t file_ = 0;
  std::size_t block_ = 0;
  int attempt_ = 0;
};

}  // namespace xfer_test
