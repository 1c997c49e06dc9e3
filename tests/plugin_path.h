// Plug-ins are built into the folder of the test programs; files a test
// writes for the code under test go there too.
#pragma once

#include <fstream>
#include <string>

#include "host_simulator/protocol/plugin_library.h"

inline std::string plugin_path(const std::string& name) {
  return host_simulator::executable_directory() + name + ".mp64";
}

// Writes `content` as the file `name` beside the test programs; answers its path.
inline std::string write_test_file(const std::string& name, const std::string& content) {
  std::string path = host_simulator::executable_directory() + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}
