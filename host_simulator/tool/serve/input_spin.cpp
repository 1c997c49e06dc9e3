// Waiting for the next request: a short spin while the client is quick, a sleep otherwise.
#include "input_spin.h"

#include <atomic>
#include <cerrno>

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#endif

namespace host_simulator::tool::serving {

#if defined(_WIN32)

void restore_input_flags() {}

// Under Wine a poll of a pipe is a round trip to its server: the read sleeps at once.
long read_input(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const int n = _read(fd, buffer, static_cast<unsigned>(size));
    if (n >= 0 || errno != EINTR) {
      return n;
    }
  }
}

#else

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kInputSpin{50};
constexpr int kMaxSkip = 256;

// The pipe made non-blocking and its flags before, for an end that runs no destructor.
std::atomic<int> g_pipe_fd{-1};
std::atomic<int> g_pipe_flags{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// Input from a pipe, read without blocking while serve spins: the pipe is serve's
// alone (a terminal or a file is left as it is), and gets its flags back at the end.
class NonBlockingPipe {
 public:
  explicit NonBlockingPipe(int fd) : fd_(fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
      return;
    }
    flags_ = ::fcntl(fd, F_GETFL);
    on_ = flags_ >= 0 && ::fcntl(fd, F_SETFL, flags_ | O_NONBLOCK) == 0;
    if (on_) {
      g_pipe_flags = flags_;
      g_pipe_fd = fd;
    }
  }
  ~NonBlockingPipe() {
    if (on_) {
      g_pipe_fd = -1;
      (void)::fcntl(fd_, F_SETFL, flags_);
    }
  }
  NonBlockingPipe(const NonBlockingPipe&) = delete;
  NonBlockingPipe& operator=(const NonBlockingPipe&) = delete;
  [[nodiscard]] bool on() const { return on_; }

 private:
  int fd_;
  int flags_ = -1;
  bool on_ = false;
};

// Whether to spin on this wait, by how the last waits went.
class Backoff {
 public:
  bool spin() {
    if (skip_ > 0) {
      --skip_;
      return false;
    }
    return true;
  }
  void caught() { backoff_ = backoff_ > 1 ? backoff_ / 2 : 1; }  // one quick request changes little
  // Too slow to catch by spinning: the next 1, 2, 4 ... up to kMaxSkip waits sleep at once.
  void missed() {
    skip_ = backoff_;
    backoff_ = backoff_ < kMaxSkip ? 2 * backoff_ : kMaxSkip;
  }

 private:
  int skip_ = 0;  // waits left that sleep at once
  int backoff_ = 1;
};

// Blocks until `fd` has input, an end or an error (EINTR too: the read says which).
void sleep_for_input(int fd) {
  pollfd watched{fd, POLLIN, 0};
  (void)::poll(&watched, 1, -1);
}

long read_pipe(int fd, char* buffer, std::size_t size, Backoff& backoff) {
  bool spinning = backoff.spin();
  const Clock::time_point end = spinning ? Clock::now() + kInputSpin : Clock::time_point{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      if (spinning) {
        backoff.caught();
      }
      return static_cast<long>(n);
    }
    if (errno == EINTR) {
      continue;
    }
    if (spinning && Clock::now() >= end) {
      backoff.missed();
      spinning = false;
    }
    if (!spinning) {
      sleep_for_input(fd);
    }
  }
}

long poll_then_read(int fd, char* buffer, std::size_t size, Backoff& backoff) {
  if (backoff.spin()) {
    pollfd watched{fd, POLLIN, 0};
    const Clock::time_point end = Clock::now() + kInputSpin;
    bool caught = false;
    do {
      caught = ::poll(&watched, 1, 0) != 0;  // input, an end, an error or EINTR: read
    } while (!caught && Clock::now() < end);
    if (caught) {
      backoff.caught();
    } else {
      backoff.missed();
    }
  }
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) {
      return static_cast<long>(n);
    }
  }
}

}  // namespace

void restore_input_flags() {
  const int fd = g_pipe_fd.exchange(-1);
  if (fd >= 0) {
    (void)::fcntl(fd, F_SETFL, g_pipe_flags.load());
  }
}

long read_input(int fd, char* buffer, std::size_t size) {
  static NonBlockingPipe pipe(fd);
  static Backoff backoff;
  return pipe.on() ? read_pipe(fd, buffer, size, backoff)
                   : poll_then_read(fd, buffer, size, backoff);
}

#endif

}  // namespace host_simulator::tool::serving
