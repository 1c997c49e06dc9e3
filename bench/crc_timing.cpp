// The CRC functions' time per byte in the Windows build, run under Wine, where
// Google Benchmark is not at hand: each function through its registered
// address in crc.mp64, at 64 bytes and 4 KiB over 256 KiB of random data, the
// best of several rounds, then the slowest against the fastest per size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "host_simulator/protocol/registration.h"
#include "host_simulator/protocol/transcript.h"

namespace hs = host_simulator;

int main() {
  std::string error;
  auto library = hs::PluginLibrary::load(hs::executable_directory() + "crc.mp64", error);
  if (!library) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const hs::PluginDescription d =
      hs::read_transcript(hs::run_registration(library->exports())).description;
  std::vector<std::uint8_t> pool(256 * 1024);
  std::mt19937_64 random(42);
  for (auto& b : pool) {
    b = static_cast<std::uint8_t>(random());
  }
  using CrcFn = std::int32_t (*)(std::uint8_t*, std::int32_t);
  for (const std::size_t size : {std::size_t{64}, std::size_t{4096}}) {
    std::string slowest;
    std::string fastest;
    double worst = 0;
    double best = 1e30;
    for (const hs::CustomFunction& f : d.custom_functions) {
      const auto fn = reinterpret_cast<CrcFn>(f.address);
      double round_best = 1e30;
      volatile std::int32_t sink = 0;
      for (int round = 0; round < 7; ++round) {
        const std::size_t calls = (4u << 20) / size;  // 4 MiB per round
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0, offset = 0; i < calls; ++i) {
          sink = sink + fn(pool.data() + offset, static_cast<std::int32_t>(size));
          offset = offset + 2 * size > pool.size() ? 0 : offset + size;
        }
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count() /
            static_cast<double>(calls * size);
        round_best = std::min(round_best, ns);
      }
      std::printf("%-18s %5zu B  %.2f ns/byte\n", f.name.c_str(), size, round_best);
      if (round_best > worst) {
        worst = round_best;
        slowest = f.name;
      }
      if (round_best < best) {
        best = round_best;
        fastest = f.name;
      }
    }
    std::printf("spread at %zu bytes: slowest %s %.2f, fastest %s %.2f ns/byte, ratio %.3f\n", size,
                slowest.c_str(), worst, fastest.c_str(), best, worst / best);
  }
  return 0;
}
