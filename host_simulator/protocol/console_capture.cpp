#include "host_simulator/protocol/console_capture.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "host_simulator/protocol/fault_report.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace host_simulator {
namespace {

std::FILE* g_tool_output = nullptr;
int g_tool_fd = 1;
std::atomic<int> g_pipe{-1};  // the read end

constexpr char kPrefix[] = "host-simulator: the plug-in printed: ";

// The line being put together: a plug-in's C runtime may write it a byte at a time.
std::mutex g_line_mutex;
char g_line[sizeof kPrefix + 1024];
std::size_t g_length = 0;

// The line on standard error, marked as the plug-in's, in one write, so that the
// plug-in's own writes to standard error never land between the mark and the text.
void emit_line() noexcept {
  if (g_length == 0) {
    return;
  }
  if (g_line[sizeof kPrefix - 1 + g_length - 1] != '\n') {
    g_line[sizeof kPrefix - 1 + g_length++] = '\n';
  }
  write_all(2, g_line, sizeof kPrefix - 1 + g_length);
  g_length = 0;
}

void pass_on(const char* text, std::size_t n) noexcept {
  const std::lock_guard<std::mutex> lock(g_line_mutex);
  constexpr std::size_t kRoom = sizeof g_line - sizeof kPrefix;  // one byte kept for '\n'
  for (std::size_t i = 0; i < n; ++i) {
    g_line[sizeof kPrefix - 1 + g_length++] = text[i];
    if (text[i] == '\n' || g_length == kRoom) {
      emit_line();
    }
  }
}

// A line without its end is shown when the tool is about to write or to end.
void pass_on_partial_line() noexcept {
  const std::unique_lock<std::mutex> lock(g_line_mutex, std::try_to_lock);
  if (lock.owns_lock()) {
    emit_line();
  }
}

std::atomic<bool> g_reader_waiting{false};  // the reader waits for input with all passed on
std::atomic<unsigned> g_reads{0};           // the reader's reads that returned

#if defined(_WIN32)
int read_some(int fd, char* buffer, unsigned size) { return _read(fd, buffer, size); }
bool pipe_empty(int fd) {
  DWORD available = 0;
  auto* pipe = reinterpret_cast<HANDLE>(_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
  return PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) == 0 || available == 0;
}
void pause_briefly() { Sleep(1); }
// A read of the pipe waits and takes at once (false: the read waits itself); drain
// confirms a quiet pipe over a pause.
bool wait_readable(int /*fd*/) { return false; }
#else
int read_some(int fd, char* buffer, unsigned size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) {
      return static_cast<int>(n);
    }
  }
}
bool pipe_empty(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 1;
}
void pause_briefly() { usleep(1000); }
// Waits until the pipe has input, without taking it (true): bytes read are never
// in flight while the reader counts as waiting.
bool wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  return true;
}
#endif

void read_pipe(int fd) {
  char buffer[4096];
  for (;;) {
    g_reader_waiting = true;
    if (wait_readable(fd)) {
      g_reader_waiting = false;
    }
    const int n = read_some(fd, buffer, sizeof buffer);
    g_reader_waiting = false;
    ++g_reads;
    if (n <= 0) {
      return;
    }
    pass_on(buffer, static_cast<std::size_t>(n));
  }
}

// Waits (a moment at most) until the reader has passed on all the pipe holds:
// one reader only, since on Windows a second read of the pipe would wait for the first.
void drain() noexcept {
  const int fd = g_pipe.load();
  if (fd < 0) {
    return;
  }
  const auto quiet = [fd] { return pipe_empty(fd) && g_reader_waiting.load(); };
  for (int tries = 0; tries < 500; ++tries) {
    // Quiet twice over a pause, with no read returned between: a read that took the
    // last bytes but has not passed them on yet does not count as quiet.
    const unsigned reads = g_reads.load();
    if (quiet()) {
      pause_briefly();
      if (quiet() && g_reads.load() == reads) {
        break;
      }
    } else {
      pause_briefly();
    }
  }
  pass_on_partial_line();
}

}  // namespace

void capture_plugin_console() {
  std::memcpy(g_line, kPrefix, sizeof kPrefix - 1);
  if (g_pipe.load() >= 0) {
    return;
  }
  std::fflush(stdout);
  int ends[2] = {-1, -1};
#if defined(_WIN32)
  g_tool_fd = _dup(1);
  if (g_tool_fd < 0 || _pipe(ends, 64 * 1024, _O_BINARY | _O_NOINHERIT) != 0) {
    return;
  }
  g_tool_output = _fdopen(g_tool_fd, "wb");
  _dup2(ends[1], 1);
  _close(ends[1]);
  // Children and code that writes to the handle directly find the pipe too.
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));  // NOLINT
#else
  g_tool_fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (g_tool_fd < 0 || pipe(ends) != 0) {
    return;
  }
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  g_tool_output = fdopen(g_tool_fd, "w");
  dup2(ends[1], 1);
  close(ends[1]);
#endif
  // The plug-in's printf reaches the pipe at once, so a crash loses none of it.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  g_pipe = ends[0];
  std::thread(read_pipe, ends[0]).detach();
}

std::FILE* tool_output() { return g_tool_output != nullptr ? g_tool_output : stdout; }

int tool_output_fd() { return g_tool_fd; }

void flush_plugin_console() noexcept {
  if (g_pipe.load() >= 0) {
    std::fflush(stdout);
  }
}

void finish_plugin_console() {
  if (g_pipe.load() < 0) {
    return;
  }
  std::fflush(stdout);
  drain();
  std::fflush(tool_output());
}

void drain_plugin_console() noexcept { drain(); }

}  // namespace host_simulator
