// Files a user names (plug-ins, scenarios, logs), checked and read without
// letting the stream library throw: a folder or an unreadable file is one line
// of error, never an abort.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace host_simulator {

// True for an existing regular file that opens for reading; otherwise false
// with `error` one line ("cannot read 'x': no such file", "'x' is a directory").
bool check_readable_file(const std::string& path, std::string& error);

// The file opened for binary reading (the caller closes it), or null with `error` set as above.
std::FILE* open_user_file(const std::string& path, std::string& error);

// The whole file, or nullopt with `error` set as above.
std::optional<std::string> read_user_file(const std::string& path, std::string& error);

}  // namespace host_simulator
