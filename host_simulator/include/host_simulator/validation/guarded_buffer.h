// A buffer that ends where a guard page begins. A read past its end does not
// crash: the first touch of the guard page is noted (and the page opened), so
// the host can report how far past the end the plug-in read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_simulator/validation/protected_memory.h"

namespace host_simulator {

class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t size);
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  [[nodiscard]] bool valid() const { return region_.valid(); }
  // `size` bytes, the last one right before the guard page.
  [[nodiscard]] std::uint8_t* data() const { return data_; }

  // While a Watch lives, touches of the guard page are noted instead of faulting.
  class Watch {
   public:
    explicit Watch(GuardedBuffer& buffer);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
  };
  // Bytes past the end at the first touch of the guard page, 0 when untouched.
  [[nodiscard]] std::size_t touched_past_end() const { return touched_; }

  // Used by the fault handler.
  bool note_touch(std::uintptr_t address);

 private:
  std::size_t page_;
  ProtectedMemory region_;  // whole pages, the last one the guard
  std::uint8_t* guard_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t touched_ = 0;
};

}  // namespace host_simulator
