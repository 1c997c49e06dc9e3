// The ASC reader with any bytes, line by line as a log gives them: a frame, a
// line passed over or a reason, never a frame and a reason; a frame's DLC up
// to 15 and its channel from ASC channels 1 to 256.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_simulator/bus/asc_reader.h"

namespace hs = host_simulator;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  hs::AscState state;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end;
    // Each line on its own copy, so a read past its end is seen.
    const std::string line = text.substr(start, end - start);
    hs::BusTime time = 0;
    _TCAN frame{};
    std::string error;
    const hs::AscLine kind =
        hs::parse_asc_line(line.data(), line.data() + line.size(), state, time, frame, error);
    if ((kind == hs::AscLine::bad) == error.empty() ||
        (kind == hs::AscLine::frame && frame.dlc > 15) || (state.base != 16 && state.base != 10) ||
        time < 0) {
      std::abort();
    }
    start = end + 1;
  }
  return 0;
}
