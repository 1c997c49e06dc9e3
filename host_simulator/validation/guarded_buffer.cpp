/*
 * Places a buffer so that its last byte sits just before a protected guard page, and records the
 * first access that lands in that page. While a Watch is alive, the single global g_watched points
 * at one buffer and a handler is installed: a vectored exception handler on Windows, or SIGSEGV
 * and SIGBUS handlers elsewhere. The handler asks note_touch whether the fault address lies in the
 * guard page. A touch there is recorded and the access is let through, so the code under test
 * keeps running.
 */
#include "host_simulator/validation/guarded_buffer.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#endif

namespace host_simulator {
namespace {

GuardedBuffer* g_watched = nullptr;

#if defined(_WIN32)
PVOID g_handler = nullptr;

// The guard attribute clears itself on the first touch; the access then goes on.
LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode == STATUS_GUARD_PAGE_VIOLATION && g_watched != nullptr &&
      record->NumberParameters >= 2 && g_watched->note_touch(record->ExceptionInformation[1])) {
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}
#else
struct sigaction g_previous_segv;
struct sigaction g_previous_bus;

// Opens the guard page and lets the access run again; any other fault is not ours.
void on_fault(int signal, siginfo_t* info, void* /*context*/) {
  if (g_watched != nullptr &&
      g_watched->note_touch(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
    return;
  }
  // For a fault outside the guard page, the handler puts the previous one back and returns, so the
  // faulting instruction runs again under that earlier disposition.
  sigaction(signal, signal == SIGSEGV ? &g_previous_segv : &g_previous_bus, nullptr);
}
#endif

}  // namespace

GuardedBuffer::GuardedBuffer(std::size_t size)
    : page_(ProtectedMemory::page_size()), region_((size + page_ - 1) / page_ * page_ + page_) {
  if (!region_.valid()) {
    return;
  }
  guard_ = region_.data() + region_.size() - page_;
  data_ = guard_ - size;
#if defined(_WIN32)
  DWORD old = 0;
  VirtualProtect(guard_, page_, PAGE_READONLY | PAGE_GUARD, &old);
#else
  mprotect(guard_, page_, PROT_NONE);
#endif
}

bool GuardedBuffer::note_touch(std::uintptr_t address) {
  const auto guard = reinterpret_cast<std::uintptr_t>(guard_);
  if (address < guard || address >= guard + page_) {
    return false;
  }
  if (touched_ == 0) {
    touched_ = address - guard + 1;  // the buffer ends where the guard page begins
  }
#if !defined(_WIN32)
  // Once the page is opened, later accesses to it no longer fault, so only the first one is
  // recorded.
  mprotect(guard_, page_, PROT_READ | PROT_WRITE);
#endif
  return true;
}

GuardedBuffer::Watch::Watch(GuardedBuffer& buffer) {
  g_watched = &buffer;
#if defined(_WIN32)
  g_handler = AddVectoredExceptionHandler(1, &on_exception);
#else
  struct sigaction action = {};
  action.sa_sigaction = &on_fault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &g_previous_segv);
  sigaction(SIGBUS, &action, &g_previous_bus);
#endif
}

GuardedBuffer::Watch::~Watch() {
#if defined(_WIN32)
  RemoveVectoredExceptionHandler(g_handler);
#else
  sigaction(SIGSEGV, &g_previous_segv, nullptr);
  sigaction(SIGBUS, &g_previous_bus, nullptr);
#endif
  g_watched = nullptr;
}

}  // namespace host_simulator
