// Waiting for the next request: a client that asks again within moments (a
// round-trip loop) finds serve awake, without the slow wake-up of a process
// asleep on an idle processor; an idle client costs no processor time.
#pragma once

#include <cstddef>

namespace host_simulator::tool::serving {

// Reads what descriptor `fd` has, up to `size` bytes, as read() does (0 at its
// end, -1 with errno on an error). Where input is a pipe, it tries the read
// itself for up to 50 us before it sleeps (one system call per request when
// the client is quick); elsewhere it polls as long before a blocking read. A
// wait that runs out turns this off for the next waits, twice as many each
// time it runs out again (up to 256) and half as many after each one that
// caught a request, so a client that pauses costs next to nothing.
long read_input(int fd, char* buffer, std::size_t size);

// Gives a pipe read_input made non-blocking its flags back, for an end that runs no
// destructor (a crash): the pipe may be shared with the program that started serve.
// Async-signal-safe.
void restore_input_flags();

}  // namespace host_simulator::tool::serving
