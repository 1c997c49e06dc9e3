// Bounds-checked little-endian reads from a file held in memory, for the
// readers of ELF and PE headers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace host_simulator {

using Bytes = std::vector<unsigned char>;

// False, with `value` unchanged, when the value reaches past the end.
template <class T>
bool read_at(const Bytes& file, std::uint64_t offset, T& value) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) {
    return false;
  }
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return true;
}

// A NUL-terminated text that ends inside the file.
inline bool read_text(const Bytes& file, std::uint64_t offset, std::string& text) {
  if (offset >= file.size()) {
    return false;
  }
  const auto* start = reinterpret_cast<const char*>(file.data() + offset);
  const auto* end = static_cast<const char*>(std::memchr(start, 0, file.size() - offset));
  if (end == nullptr) {
    return false;
  }
  text.assign(start, end);
  return true;
}

// [offset, offset + size) lies inside the file.
inline bool within(const Bytes& file, std::uint64_t offset, std::uint64_t size) {
  return offset <= file.size() && size <= file.size() - offset;
}

inline bool is_elf(const Bytes& file) {
  return file.size() >= 4 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' && file[3] == 'F';
}
inline bool is_pe(const Bytes& file) {
  return file.size() >= 2 && file[0] == 'M' && file[1] == 'Z';
}

}  // namespace host_simulator
