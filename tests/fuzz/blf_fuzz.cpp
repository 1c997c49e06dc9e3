// The BLF reader with any bytes as a file: frames, then the end or a reason,
// never a crash, a read outside its buffers or an endless loop; a frame's DLC
// up to 15 and its identifier within its kind's range.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_simulator/bus/blf_reader.h"

namespace hs = host_simulator;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (file == nullptr) {
    return 0;
  }
  hs::BlfReader reader;
  std::string error;
  if (!reader.open_stream(file, error)) {
    return error.empty() ? (std::abort(), 0) : 0;
  }
  hs::BusTime time = 0;
  _TCAN frame{};
  // Every frame takes 48 bytes of objects at least, uncompressed; a container inflates at most 1032
  // times.
  const std::size_t most = size * 1100;
  std::size_t frames = 0;
  for (;;) {
    error.clear();
    const auto result = reader.next(time, frame, error);
    if (result == hs::RecordingReader::Result::end) {
      break;
    }
    if (result == hs::RecordingReader::Result::bad) {
      if (error.empty()) {
        std::abort();
      }
      break;
    }
    const auto id = static_cast<std::uint32_t>(frame.id);
    if (frame.dlc > 15 || (frame.get_is_std() && id > 0x7FF) || id > 0x1FFFFFFF || time < 0 ||
        ++frames > most) {
      std::abort();
    }
  }
  return 0;
}
