// The host-simulator commands; each returns the process exit status.
#pragma once

#include <string>
#include <vector>

namespace host_simulator::tool {

int info(const std::string& plugin);
int validate(const std::string& plugin, const std::vector<std::string>& options);
int validate_check(const std::string& plugin, const std::vector<std::string>& options);
int list_checks();
int call(const std::string& plugin, const std::vector<std::string>& options);
int run(const std::string& plugin, const std::vector<std::string>& options);

}  // namespace host_simulator::tool
