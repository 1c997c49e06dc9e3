/*
 * Maps a regular, non-empty file read-only into memory so its bytes can be scanned as one char
 * range, and lets the caller hand back pages it has already passed. open first closes any earlier
 * mapping, close unmaps and resets the pointer and size, and the destructor calls close. release
 * trims the given range inward to whole pages before dropping them. On Windows open always reports
 * failure and the other two do nothing.
 */
#include "host_simulator/bus/mapped_file.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace host_simulator {

MappedFile::~MappedFile() { close(); }

#if defined(_WIN32)

bool MappedFile::open(const std::string& /*path*/) { return false; }
void MappedFile::close() {}
void MappedFile::release(const char* /*from*/, const char* /*to*/) const {}

#else

bool MappedFile::open(const std::string& path) {
  close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat status {};
  // Directories and devices are refused, and so is a size of zero, since mmap of length zero
  // fails.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
    ::close(fd);
    return false;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);  // the mapping keeps the file
  if (data == MAP_FAILED) {
    return false;
  }
  // Only a hint about the read pattern; its result is ignored because reading works without it.
  madvise(data, size, MADV_SEQUENTIAL);
  data_ = static_cast<const char*>(data);
  size_ = size;
  return true;
}

void MappedFile::close() {
  if (data_ != nullptr) {
    munmap(const_cast<char*>(data_), size_);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    data_ = nullptr;
    size_ = 0;
  }
}

void MappedFile::release(const char* from, const char* to) const {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, from at 5000 rounds up to 8192 and to at 13000 rounds down to 12288, so
  // only the whole page between is dropped and partly used pages stay.
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(to) / page * page;
  if (last > first) {
    // A private read-only mapping: dropped pages come back from the file if touched again.
    madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  }
}

#endif

}  // namespace host_simulator
