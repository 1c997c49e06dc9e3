// The candump line reader with any bytes: a frame or a reason, never both,
// no read outside the line, at most eight data bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host_simulator/bus/candump_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  host_simulator::BusTime time = 0;
  _TCAN frame{};
  std::string error;
  const bool ok = host_simulator::parse_candump_line(line.data(), line.data() + line.size(), time,
                                                     frame, error);
  if (ok == !error.empty() || (ok && frame.dlc > 8)) {
    std::abort();
  }
  return 0;
}
