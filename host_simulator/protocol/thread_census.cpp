/*
 * Lists the operating system identifiers of all threads in the current process and gives the
 * calling thread's own identifier. There is one implementation for Windows Toolhelp snapshots and
 * one for Linux /proc. running_threads clears its output first. After a failure the set is empty
 * on Windows, and on Linux it may hold the threads read before the error.
 */
#include "host_simulator/protocol/thread_census.h"

#if defined(_WIN32)
#include <windows.h>
// windows.h first
#include <tlhelp32.h>
#else
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#endif

namespace host_simulator {

#if defined(_WIN32)

bool running_threads(std::set<OsThreadId>& threads) {
  threads.clear();
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return false;
  }
  THREADENTRY32 entry{};
  // Toolhelp requires dwSize to be set before Thread32First, otherwise the walk does not start.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more != FALSE;
       more = Thread32Next(snapshot, &entry)) {
    // A TH32CS_SNAPTHREAD snapshot holds the threads of every process on the system, so each entry
    // is filtered by its owning process.
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
      threads.insert(entry.th32ThreadID);
    }
  }
  CloseHandle(snapshot);
  return true;
}

OsThreadId this_os_thread() { return GetCurrentThreadId(); }

#else

bool running_threads(std::set<OsThreadId>& threads) {
  threads.clear();
  std::error_code error;
  // The loop stops at the first iteration error, and that error becomes the false result.
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    // Each entry under /proc/self/task is named by the decimal id of one thread of this process.
    threads.insert(std::stoull(it->path().filename().string()));
  }
  return !error;
}

// gettid is reached through syscall, giving the kernel thread id that matches the /proc/self/task
// names rather than a pthread handle.
OsThreadId this_os_thread() { return static_cast<OsThreadId>(::syscall(SYS_gettid)); }

#endif

}  // namespace host_simulator
