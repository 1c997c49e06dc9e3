// A plug-in that ends the process (exit, _exit, _Exit, quick_exit, abort) from
// inside an ability would take the tool down without a word and with its
// trace unwritten. After loading, the plug-in's own references to those
// functions are pointed at the host's: the call is reported like a crash,
// naming the ability and the status, and what is pending is written first.
#pragma once

namespace host_simulator {

// Redirects the loaded library's imports of the process-ending functions
// (its GOT entries on Linux, its import address table on Windows).
void contain_exits(void* library_handle);

}  // namespace host_simulator
