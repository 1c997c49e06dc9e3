// What the file given as a plug-in is, read from its headers before any
// loader maps it: a truncated or foreign file would otherwise end the process.
#pragma once

#include <string>

namespace host_simulator {

// True when the file is a complete library for the platform this program
// runs on; otherwise false with `error` one line naming the problem (missing,
// a directory, empty, not a library, truncated, or built for the other platform).
bool check_plugin_file(const std::string& path, std::string& error);

}  // namespace host_simulator
