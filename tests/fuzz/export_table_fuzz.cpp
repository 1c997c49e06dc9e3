// The ELF/PE export-table reader with any bytes: an answer or an error, no
// read outside the bytes (AddressSanitizer watches), and never both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_simulator/protocol/export_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> file(data, data + size);
  std::string error;
  const auto names = host_simulator::export_names_of(file, error);
  if (!names && error.empty()) {
    std::abort();
  }
  return 0;
}
