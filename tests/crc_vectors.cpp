// Prints the crc plug-in's results on random buffers, one line per function
// and buffer ("NAME HEXBYTES RESULT"), for an independent model to check.
// Usage: crc_vectors SEED COUNT
#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>

#include "host_simulator/protocol/custom_call.h"
#include "host_simulator/protocol/registration.h"
#include "host_simulator/protocol/transcript.h"
#include "plugin_path.h"

namespace hs = host_simulator;

int main(int argc, char** argv) {
  // SEED defaults to 1 and COUNT to 1000. std::stoul and std::stoi throw on arguments that are not
  // numbers.
  const unsigned long seed = argc > 1 ? std::stoul(argv[1]) : 1;
  const int count = argc > 2 ? std::stoi(argv[2]) : 1000;
  std::string error;
  auto library = hs::PluginLibrary::load(plugin_path("crc"), error);
  if (!library) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const hs::PluginDescription d =
      hs::read_transcript(hs::run_registration(library->exports())).description;
  std::mt19937_64 random(seed);
  std::vector<std::uint8_t> buffer;
  for (int i = 0; i < count; ++i) {
    // Mostly short buffers, some up to 300 bytes.
    const std::size_t length = random() % 4 == 0 ? random() % 301 : random() % 17;
    buffer.resize(length);
    std::string hex;
    for (auto& b : buffer) {
      b = static_cast<std::uint8_t>(random());
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02X", b);
      hex += digits;
    }
    for (const hs::CustomFunction& f : d.custom_functions) {
      hs::Argument data;
      data.address = reinterpret_cast<std::uintptr_t>(buffer.data());
      hs::Argument datalen;
      datalen.value = static_cast<std::int64_t>(length);
      // Every function gets the same buffer and length. The first failed call prints its error and
      // ends the program with 1.
      const auto result = hs::call_custom_function(f, {data, datalen}, error);
      if (!result) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      // An empty buffer prints "-" so each line keeps three fields. The result is printed as an
      // unsigned decimal.
      std::printf("%s %s %" PRIu32 "\n", f.name.c_str(), hex.empty() ? "-" : hex.c_str(),
                  static_cast<std::uint32_t>(*result));
    }
  }
  return 0;
}
