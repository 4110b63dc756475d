// tests/fakes/fake_terminal.h: queued keys in, captured output out.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/io/terminal.h"

namespace fakes {

class FakeTerminal final : public platform::io::Terminal {
 public:
  // Queues typed characters, byte by byte, each as a person types: a read
  // of its own. (Type() is still the terminal type the environment names.)
  void Type(std::string_view keys);
  using platform::io::Terminal::Type;
  // Queues keys that come in one read, as a paste or a program brings them.
  void TypeBurst(std::string_view keys);
  // Queues a bracketed paste.
  void Paste(std::string_view text);
  // Queues an extended key: 00h then the scan code, as DOS reports it.
  void TypeExtended(std::uint8_t scanCode);
  [[nodiscard]] bool KeysLeft() const { return keys_.AnyTakeable(); }
  // No key comes after those queued: stdin has reached its end.
  void EndKeys() { keysEnded_ = true; }
  [[nodiscard]] bool KeysEnded() const override { return keysEnded_; }

  // Queues what the terminal answers to a request it was shown.
  void Answer(std::string_view bytes) { answers_.insert(answers_.end(), bytes.begin(), bytes.end()); }
  std::optional<std::uint8_t> TakeAnswer() override {
    if (answers_.empty()) return std::nullopt;
    const std::uint8_t b = answers_.front();
    answers_.pop_front();
    return b;
  }

  std::optional<std::uint8_t> ReadKeyByte() override;
  bool KeyWaiting() override { return keys_.HasKey(); }
  void SetKeyUse(platform::io::KeyUse use) override { keys_.SetUse(use); }
  [[nodiscard]] platform::io::KeyUse keyUse() const override { return keys_.use(); }
  void DropRestOfKeyBurst() override { keys_.DropRestOfBurst(); }
  void Output(std::uint8_t byte) override { output_.push_back(static_cast<char>(byte)); }
  void OutputRaw(std::string_view bytes) override { output_.append(bytes); }
  void Flush() override {}
  int WaitDescriptor() const override { return -1; }
  unsigned ContinueCount() const override { return continues_; }
  // The program goes on after a job-control stop.
  void Continue() { ++continues_; }

  // Everything written, as bytes.
  [[nodiscard]] const std::string& output() const { return output_; }
  void ClearOutput() { output_.clear(); }

 private:
  platform::io::KeyBursts keys_;
  std::deque<std::uint8_t> answers_;
  std::string output_;
  unsigned continues_ = 0;
  bool keysEnded_ = false;
};

}  // namespace fakes
