// The transcript reader with any sequence of registration calls: no crash,
// and a transcript built from the fuzzer's bytes is never taken as flawless
// unless it really is one the host expects (then it must start with the preamble).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_simulator/protocol/transcript.h"

namespace hs = host_simulator;

namespace {

// Each call is four texts (kind, name, data, sixth), each ended by a NUL byte
// or given as the single byte 0xFF for a null text, then a 32-bit value.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::vector<std::string>* storage;

  hs::PassedText text() {
    hs::PassedText t;
    if (at < size && data[at] == 0xFF) {
      ++at;
      return t;
    }
    std::string s;
    while (at < size && data[at] != 0) {
      s += static_cast<char>(data[at++]);
    }
    ++at;
    storage->push_back(s);
    t.copy = s;
    t.address = reinterpret_cast<const char*>(1);  // only compared with null here
    return t;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> storage;
  storage.reserve(size + 1);
  Reader reader{data, size, 0, &storage};
  hs::RegistrationRun run;
  while (reader.at < size && run.calls.size() < 64) {
    hs::RegistrationCall call;
    call.kind = reader.text();
    call.name = reader.text();
    call.data = reader.text();
    call.extra = reader.text();
    std::uint32_t value = 0;  // four bytes, little-endian
    for (int i = 0; i < 4 && reader.at < size; ++i) {
      value |= static_cast<std::uint32_t>(data[reader.at++]) << (8 * i);
    }
    call.value = static_cast<std::intptr_t>(value);
    run.calls.push_back(call);
  }
  run.result = static_cast<std::int32_t>(run.calls.size()) - 17;
  const hs::TranscriptReading reading = hs::read_transcript(run);
  if (reading.problems.empty() && (run.calls.size() < 18 || run.calls[0].name.copy != "version")) {
    std::abort();
  }
  return 0;
}
