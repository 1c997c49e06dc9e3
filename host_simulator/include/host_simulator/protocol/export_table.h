// The names a plug-in file exports, read from the file itself: the defined
// global symbols of an ELF dynamic symbol table, or the names of a PE export
// directory. No loader is involved.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host_simulator {

// Sorted names, or nullopt with `error` set when the file is neither format.
std::optional<std::vector<std::string>> read_export_names(const std::string& path,
                                                          std::string& error);

// The same for a file already in memory (any bytes; never reads outside them).
std::optional<std::vector<std::string>> export_names_of(const std::vector<unsigned char>& file,
                                                        std::string& error);

}  // namespace host_simulator
