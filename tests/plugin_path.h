// Plug-ins are built into the folder of the test programs.
#pragma once

#include <string>

#include "host_simulator/protocol/plugin_library.h"

inline std::string plugin_path(const std::string& name) {
  return host_simulator::executable_directory() + name + ".mp64";
}
