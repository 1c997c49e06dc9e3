// Waiting for the next request: a short poll while the client is quick, a sleep otherwise.
#include "input_spin.h"

#if !defined(_WIN32)
#include <poll.h>

#include <chrono>
#endif

namespace host_simulator::tool::serving {

#if defined(_WIN32)

// Under Wine a poll of a pipe is a round trip to its server: the read sleeps at once.
void await_input(int /*fd*/) {}

#else

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kInputSpin{50};
constexpr int kMaxSkip = 256;

}  // namespace

void await_input(int fd) {
  static int skip = 0;  // waits left that sleep at once
  static int backoff = 1;
  if (skip > 0) {
    --skip;
    return;
  }
  pollfd watched{fd, POLLIN, 0};
  const Clock::time_point end = Clock::now() + kInputSpin;
  do {
    if (::poll(&watched, 1, 0) != 0) {          // input, an end, an error or EINTR: read
      backoff = backoff > 1 ? backoff / 2 : 1;  // one quick request in a slow run changes little
      return;
    }
  } while (Clock::now() < end);
  // Too slow to catch by polling: the next 1, 2, 4 ... up to kMaxSkip waits sleep at once.
  skip = backoff;
  backoff = backoff < kMaxSkip ? 2 * backoff : kMaxSkip;
}

#endif

}  // namespace host_simulator::tool::serving
