// Waiting for the next request: a client that asks again within moments (a
// round-trip loop) finds serve awake, without the slow wake-up of a process
// asleep on an idle processor; an idle client costs no processor time.
#pragma once

namespace host_simulator::tool::serving {

// Returns once descriptor `fd` has input (or an end or error to read), or
// when it is time for a blocking read: it polls for up to kInputSpin after an
// answer when the previous request also came within that time, and sleeps
// otherwise, so a pause of the client turns the polling off until it is quick again.
void await_input(int fd);

}  // namespace host_simulator::tool::serving
