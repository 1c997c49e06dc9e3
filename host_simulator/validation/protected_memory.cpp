/*
 * Owns a page-aligned anonymous memory region, taken from VirtualAlloc on Windows or mmap
 * elsewhere. The whole region can be made read-only or inaccessible, and it is released on
 * destruction. Sizes round up to whole pages.
 */
#include "host_simulator/validation/protected_memory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace host_simulator {
std::size_t ProtectedMemory::page_size() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

ProtectedMemory::ProtectedMemory(std::size_t size) {
  const std::size_t page = page_size();
  // A request of 5000 bytes on 4096-byte pages gives 8192, and a request of zero still gets one
  // page. A failed allocation leaves data_ null, and the destructor then frees nothing.
  length_ = (size + page - 1) / page * page;
  if (length_ == 0) {
    length_ = page;
  }
#if defined(_WIN32)
  data_ = static_cast<std::uint8_t*>(
      VirtualAlloc(nullptr, length_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
  void* p = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  data_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
#endif
}

ProtectedMemory::~ProtectedMemory() {
  if (data_ == nullptr) {
    return;
  }
#if defined(_WIN32)
  VirtualFree(data_, 0, MEM_RELEASE);
#else
  munmap(data_, length_);
#endif
}

void ProtectedMemory::make_read_only() {
#if defined(_WIN32)
  DWORD old = 0;
  VirtualProtect(data_, length_, PAGE_READONLY, &old);
#else
  mprotect(data_, length_, PROT_READ);
#endif
}

void ProtectedMemory::make_inaccessible() {
#if defined(_WIN32)
  DWORD old = 0;
  VirtualProtect(data_, length_, PAGE_NOACCESS, &old);
#else
  mprotect(data_, length_, PROT_NONE);
#endif
}

}  // namespace host_simulator
