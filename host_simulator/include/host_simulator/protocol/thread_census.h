// The threads of this process by the system's own numbers: which a plug-in
// started, and whether any still runs when it is to be unloaded.
#pragma once

#include <cstdint>
#include <set>

namespace host_simulator {

using OsThreadId = std::uint64_t;

// The threads of this process now; false when the system does not say.
bool running_threads(std::set<OsThreadId>& threads);

// The system's number of the calling thread, as running_threads() lists it.
OsThreadId this_os_thread();

}  // namespace host_simulator
