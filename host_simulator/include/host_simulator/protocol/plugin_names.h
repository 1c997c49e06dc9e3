// Plug-in files given together for one host.
#pragma once

#include <string>
#include <vector>

namespace host_simulator {

// The first file given a second time (however its path is written), or "": a
// library loads into a process once, so a host holds each plug-in once.
std::string repeated_plugin(const std::vector<std::string>& paths);
// What is said of it.
inline std::string repeated_plugin_text(const std::string& path) {
  return "'" + path + "' is given twice: a host loads each plug-in once";
}

}  // namespace host_simulator
