// Waiting for the next request: a client that asks again within moments (a
// round-trip loop) finds serve awake, without the slow wake-up of a process
// asleep on an idle processor; an idle client costs no processor time.
#pragma once

namespace host_simulator::tool::serving {

// Returns once descriptor `fd` has input (or an end or error to read), or
// when it is time for a blocking read: it polls for up to 200 us. A poll that
// runs out turns polling off for the next waits, twice as many each time it
// runs out again (up to 256) and half as many after each poll that caught a
// request, so a client that pauses costs next to nothing.
void await_input(int fd);

}  // namespace host_simulator::tool::serving
