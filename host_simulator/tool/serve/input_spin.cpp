// Waiting for the next request: a short poll while the client is quick, a sleep otherwise.
#include "input_spin.h"

#if !defined(_WIN32)
#include <poll.h>
#include <sched.h>

#include <chrono>
#endif

namespace host_simulator::tool::serving {

#if defined(_WIN32)

// Under Wine a poll of a pipe is a round trip to its server: the read sleeps at once.
void await_input(int /*fd*/) {}

#else

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kInputSpin{200};

bool ready(int fd, int timeout_ms) {
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, timeout_ms) != 0;  // input, an end, an error or EINTR: read
}

}  // namespace

void await_input(int fd) {
  static bool quick = true;  // the previous request came within kInputSpin
  const Clock::time_point start = Clock::now();
  if (quick) {
    do {
      if (ready(fd, 0)) {
        return;
      }
      ::sched_yield();  // a client sharing this processor gets to run
    } while (Clock::now() - start < kInputSpin);
  }
  (void)ready(fd, -1);
  quick = Clock::now() - start < kInputSpin;
}

#endif

}  // namespace host_simulator::tool::serving
