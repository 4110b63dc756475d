// tests/xfer/zmodem_peer.h: the far end of a ZMODEM transfer on the scripted
// line, built on the frame parser and encoder: a sender for the program's
// receives and a receiver for its sends, each with hooks to misbehave.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/scripted_line.h"
#include "xfer/file_info.h"
#include "protocol/zmodem_frame.h"

namespace xfer_test {

using zmodem::Check;
using zmodem::Frame;
using zmodem::Header;

class ZmodemPeerBase {
 public:
  explicit ZmodemPeerBase(fakes::ScriptedLine& line) : line_(line) {
    line_.OnByte([this](std::uint8_t b) {
      received.push_back(static_cast<char>(b));
      switch (parser_.Feed(b)) {
        case zmodem::Parser::Event::Header:
          headers.push_back(parser_.header());
          OnHeader(parser_.header());
          break;
        case zmodem::Parser::Event::Subpacket:
          OnSubpacket(std::string(parser_.data().begin(), parser_.data().end()), parser_.frameEnd());
          break;
        default:
          break;
      }
    });
  }
  virtual ~ZmodemPeerBase() = default;

  std::string received;         // every byte the program sent
  std::vector<Header> headers;  // every header it sent

  [[nodiscard]] int Count(Frame type) const {
    int n = 0;
    for (const Header& h : headers) n += h.type == type;
    return n;
  }

 protected:
  virtual void OnHeader(const Header& h) = 0;
  virtual void OnSubpacket(const std::string&, std::uint8_t) {}
  // How long after now a header sent now reaches the program: a peer at
  // the end of a long or slow path answers late.
  virtual platform::LoopCount AnswerAfter() { return {}; }

  void Hex(const Header& h) {
    std::vector<std::uint8_t> out;
    zmodem::Encoder::HexHeader(h, out);
    line_.SendBytes(out, AnswerAfter());
  }
  void Binary(const Header& h) {
    std::vector<std::uint8_t> out;
    encoder_.BinaryHeader(h, Check::Crc32, out);
    line_.SendBytes(out);
  }
  void Subpacket(std::string_view data, std::uint8_t end) {
    std::vector<std::uint8_t> out;
    encoder_.Subpacket(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), end,
                       Check::Crc32, out);
    line_.SendBytes(out);
  }
  void Raw(std::string_view bytes) { line_.Send(bytes); }

  fakes::ScriptedLine& line_;
  zmodem::Parser parser_;
  zmodem::Encoder encoder_;
};

// sz: offers each file, sends the data from where the program asks, ends
// with ZFIN.
class ZmodemSenderPeer : public ZmodemPeerBase {
 public:
  struct File {
    std::string name;
    std::string data;
    std::optional<std::uint32_t> claimedLength;  // what ZFILE says; the data's length by default
    std::uint8_t conversion = zmodem::kConvertBinary;
    std::uint32_t modified = 0;  // seconds since 1970; 0: none known
  };
  ZmodemSenderPeer(fakes::ScriptedLine& line, std::vector<File> files) : ZmodemPeerBase(line), files_(std::move(files)) {}

  // Replaces the data phase: called with the position asked for.
  std::function<void(std::uint32_t position)> onRpos;
  std::vector<std::uint32_t> positionsAsked;
  int skips = 0;
  bool finished = false;  // ZFIN answered

 protected:
  void OnHeader(const Header& h) override {
    switch (h.type) {
      case Frame::Rinit:
        if (file_ < files_.size()) {
          const File& f = files_[file_];
          Binary(Header::WithFlags(Frame::File, f.conversion));
          const std::vector<std::uint8_t> info =
              xfer::FormatFileInfo(f.name, f.claimedLength.value_or(static_cast<std::uint32_t>(f.data.size())),
                                  f.modified);
          Subpacket(std::string_view(reinterpret_cast<const char*>(info.data()), info.size()), zmodem::kZcrcw);
          ++file_;
        } else {
          Hex(Header{Frame::Fin, {}});
        }
        break;
      case Frame::Rpos:
        positionsAsked.push_back(h.Position());
        if (onRpos) {
          onRpos(h.Position());
        } else {
          SendData(h.Position());
        }
        break;
      case Frame::Skip:
        ++skips;
        // The next file goes at the next ZRINIT... sz sends it at once.
        OnHeader(Header::WithFlags(Frame::Rinit, 0));
        break;
      case Frame::Fin:
        finished = true;
        Raw("OO");
        break;
      default:
        break;
    }
  }

 public:
  void SendData(std::uint32_t position) {
    const std::string& data = files_[file_ - 1].data;
    Binary(Header::WithPosition(Frame::Data, position));
    for (std::size_t at = position; at < data.size(); at += 1024) {
      const std::string part = data.substr(at, 1024);
      Subpacket(part, at + 1024 >= data.size() ? zmodem::kZcrce : zmodem::kZcrcg);
    }
    if (position >= data.size()) Subpacket("", zmodem::kZcrce);
    Hex(Header::WithPosition(Frame::Eof, static_cast<std::uint32_t>(data.size())));
  }

 private:
  std::vector<File> files_;
  std::size_t file_ = 0;
};

// rz: takes every file offered into `files`, from where `startAt` says.
class ZmodemReceiverPeer : public ZmodemPeerBase {
 public:
  explicit ZmodemReceiverPeer(fakes::ScriptedLine& line) : ZmodemPeerBase(line) {}

  struct Got {
    std::string name;
    std::string data;
  };
  std::vector<Got> files;
  std::function<std::uint32_t(const std::string& name)> startAt = [](const std::string&) { return 0u; };
  // Called for each subpacket taken; may answer instead (return true).
  std::function<bool(std::uint32_t position)> onData;
  bool finished = false;

  // As a real receiver does, what follows is looked through for a header.
  void Rpos(std::uint32_t position) {
    position_ = position;
    parser_.Hunt();
    Hex(Header::WithPosition(Frame::Rpos, position));
  }

 protected:
  void OnHeader(const Header& h) override {
    switch (h.type) {
      case Frame::Rqinit:
        Hex(Header::WithFlags(Frame::Rinit, zmodem::kCanFullDuplex | zmodem::kCanFcs32));
        break;
      case Frame::File:
        expectInfo_ = true;
        break;
      case Frame::Data:
        inData_ = h.Position() == position_;
        break;
      case Frame::Eof:
        if (h.Position() == position_) Hex(Header::WithFlags(Frame::Rinit, zmodem::kCanFullDuplex | zmodem::kCanFcs32));
        break;
      case Frame::Fin:
        finished = true;
        Hex(Header{Frame::Fin, {}});
        break;
      default:
        break;
    }
  }
  void OnSubpacket(const std::string& data, std::uint8_t end) override {
    if (expectInfo_) {
      expectInfo_ = false;
      const std::optional<xfer::FileInfo> info =
          xfer::ParseFileInfo(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
      files.push_back({info ? info->name : "", ""});
      const std::uint32_t start = startAt(files.back().name);
      files.back().data.assign(start, '?');  // what we "have" already
      Rpos(start);
      return;
    }
    if (!inData_ || files.empty()) return;
    if (onData && onData(position_)) {
      inData_ = false;
      return;
    }
    std::string& into = files.back().data;
    into.resize(position_);
    into += data;
    position_ += static_cast<std::uint32_t>(data.size());
    if (end == zmodem::kZcrcq || end == zmodem::kZcrcw) Hex(Header::WithPosition(Frame::Ack, position_));
  }

 private:
  bool expectInfo_ = false;
  bool inData_ = false;
  std::uint32_t position_ = 0;
};

}  // namespace xfer_test
