// Whole pages of memory whose access the host can take away, so that a
// plug-in writing into a const input, or reading through a pointer it should
// not have kept, faults at once instead of going unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host_simulator {

class ProtectedMemory {
 public:
  explicit ProtectedMemory(std::size_t size);  // zeroed, readable and writable
  ~ProtectedMemory();
  ProtectedMemory(const ProtectedMemory&) = delete;
  ProtectedMemory& operator=(const ProtectedMemory&) = delete;

  [[nodiscard]] std::uint8_t* data() const { return data_; }
  [[nodiscard]] bool valid() const { return data_ != nullptr; }
  [[nodiscard]] std::size_t size() const { return length_; }  // whole pages
  static std::size_t page_size();
  void make_read_only();
  void make_inaccessible();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;  // whole pages
};

}  // namespace host_simulator
