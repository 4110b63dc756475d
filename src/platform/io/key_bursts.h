// platform/io/key_bursts.h: the keys a terminal hands out, kept by burst.
//
// A person presses one key at a time; a paste, or a program typing, brings
// many in one read of the terminal. The menus act on single keys, so the
// text after an escape trigger in such a burst (a shell line pasted with a
// line feed in it) must not become menu choices, nor any bracketed paste.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>

namespace platform::io {

// What the program takes keys for now. Text (the online loop, a typed
// line) takes a paste as typed; the menus drop it.
enum class KeyUse : std::uint8_t { Menu, Text };

class KeyBursts {
 public:
  // The keys pushed from now on came in a read of their own. A bracketed
  // paste stays one burst however many reads it takes.
  void NewBurst() {
    if (!pasting_) ++burst_;
  }
  void BeginPaste() {
    if (!pasting_) ++burst_;  // the paste is never part of what was typed before it
    pasting_ = true;
  }
  void EndPaste() {
    pasting_ = false;
    ++burst_;  // nor is what is typed after it, however soon
  }
  [[nodiscard]] bool Pasting() const { return pasting_; }

  void Push(std::uint8_t byte) {
    if (dropping_ && burst_ == droppedBurst_) return;
    keys_.push_back({byte, burst_, pasting_});
  }

  void SetUse(KeyUse use) { use_ = use; }
  [[nodiscard]] KeyUse use() const { return use_; }

  [[nodiscard]] bool HasKey() {
    DropPastedForMenus();
    return !keys_.empty();
  }
  // A key is queued that the use of now would take.
  [[nodiscard]] bool AnyTakeable() const {
    return std::any_of(keys_.begin(), keys_.end(), [this](const Key& k) { return use_ == KeyUse::Text || !k.pasted; });
  }
  [[nodiscard]] std::optional<std::uint8_t> Take() {
    DropPastedForMenus();
    if (keys_.empty()) return std::nullopt;
    const Key key = keys_.front();
    keys_.pop_front();
    lastBurst_ = key.burst;
    return key.byte;
  }

  // The key taken last ends what its burst means as keys: the keys still
  // queued from that burst, and any more of it that arrive, are dropped.
  // A key that came alone (a person's) has no rest: what follows it, however
  // soon, is typed after it.
  void DropRestOfBurst() {
    const auto ofBurst = [this](const Key& k) { return k.burst == lastBurst_; };
    if (!pasting_ && std::none_of(keys_.begin(), keys_.end(), ofBurst)) return;
    dropping_ = true;
    droppedBurst_ = lastBurst_;
    std::erase_if(keys_, ofBurst);
  }

 private:
  struct Key {
    std::uint8_t byte;
    std::uint32_t burst;
    bool pasted;
  };
  void DropPastedForMenus() {
    if (use_ != KeyUse::Menu) return;
    while (!keys_.empty() && keys_.front().pasted) keys_.pop_front();
  }

  std::deque<Key> keys_;
  std::uint32_t burst_ = 0;
  std::uint32_t lastBurst_ = 0;
  std::uint32_t droppedBurst_ = 0;
  bool dropping_ = false;
  bool pasting_ = false;
  KeyUse use_ = KeyUse::Menu;
};

}  // namespace platform::io
