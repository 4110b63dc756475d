// platform/pc/zeroed_memory.h: memory of the virtual PC (the first megabyte a
// module runs in, the DOS pool) that starts zeroed and takes host memory only
// where it is written. calloc hands out a large block as fresh pages, zero
// without a write; a vector would clear every page at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>

namespace platform::pc {

class ZeroedMemory {
 public:
  explicit ZeroedMemory(std::size_t bytes)
      : memory_(static_cast<std::uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1))), size_(bytes) {
    if (!memory_) throw std::bad_alloc();
  }

  [[nodiscard]] std::uint8_t* data() { return memory_.get(); }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::span<std::uint8_t> span() { return {memory_.get(), size_}; }
  std::uint8_t& operator[](std::size_t at) { return memory_[at]; }

 private:
  struct Free {
    void operator()(std::uint8_t* memory) const { std::free(memory); }
  };
  std::unique_ptr<std::uint8_t[], Free> memory_;
  std::size_t size_;
};

}  // namespace platform::pc
