#include "tests/fakes/scripted_line.h"

namespace fakes {

Rule& Rule::Reply(std::string_view bytes, platform::LoopCount after) {
  ScriptedLine* line = line_;
  std::string copy(bytes);
  actions_.push_back([line, copy, after] { line->Send(copy, after); });
  return *this;
}

Rule& Rule::RaiseCarrierAfter(platform::LoopCount after) {
  ScriptedLine* line = line_;
  actions_.push_back([line, after] { line->clock().After(after, [line] { line->SetCarrier(true); }); });
  return *this;
}

Rule& Rule::DropCarrierAfter(platform::LoopCount after) {
  ScriptedLine* line = line_;
  actions_.push_back([line, after] { line->clock().After(after, [line] { line->SetCarrier(false); }); });
  return *this;
}

Rule& Rule::Then(std::function<void()> action) {
  actions_.push_back(std::move(action));
  return *this;
}

Rule& Rule::Repeatedly() {
  repeat_ = true;
  return *this;
}

void ScriptedLine::Send(std::string_view bytes, platform::LoopCount after) {
  SendBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), after);
}

void ScriptedLine::SendBytes(std::span<const std::uint8_t> bytes, platform::LoopCount after) {
  if (after.iterations == 0) {
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
    return;
  }
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  clock_.After(after, [this, copy] { incoming_.insert(incoming_.end(), copy.begin(), copy.end()); });
}

Rule& ScriptedLine::On(std::string_view sent) {
  rules_.push_back(Rule(*this, std::string(sent)));
  rules_.back().searchFrom_ = sent_.size();
  return rules_.back();
}

std::size_t ScriptedLine::Read(std::span<std::uint8_t> out) {
  std::size_t n = 0;
  while (n < out.size() && !incoming_.empty()) {
    out[n++] = incoming_.front();
    incoming_.pop_front();
  }
  return n;
}

void ScriptedLine::Write(std::span<const std::uint8_t> bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

void ScriptedLine::Flush() {
  if (pending_.empty()) return;
  ++writeCalls_;
  // Move out first: a reaction may send more.
  std::vector<std::uint8_t> bytes;
  bytes.swap(pending_);
  for (const std::uint8_t b : bytes) Deliver(b);
}

void ScriptedLine::Deliver(std::uint8_t byte) {
  sent_.push_back(static_cast<char>(byte));
  if (echo_) incoming_.push_back(byte);
  if (onByte_) onByte_(byte);
  CheckRules();
}

void ScriptedLine::CheckRules() {
  for (Rule& rule : rules_) {
    if (rule.fired_ && !rule.repeat_) continue;
    const std::size_t at = sent_.find(rule.trigger_, rule.searchFrom_);
    if (at == std::string::npos) continue;
    rule.fired_ = true;
    rule.searchFrom_ = at + rule.trigger_.size();
    for (auto& action : rule.actions_) action();
  }
}

void ScriptedLine::SetDtr(bool on) {
  dtr_ = on;
  dtrChanges_.push_back(on);
}

}  // namespace fakes
