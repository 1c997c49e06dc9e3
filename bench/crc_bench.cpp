// Throughput of the 21 CRC functions, called through their registered
// addresses in the built crc.mp64, at 64 bytes and 4 KiB. Inputs rotate over
// 256 KiB of distinct random data so that the branch predictor cannot learn
// the bits. zlib's table-driven crc32 stands beside CRC32 as a ceiling.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <vector>

#include "host_simulator/protocol/registration.h"
#include "host_simulator/protocol/transcript.h"

namespace hs = host_simulator;

namespace {

using CrcFn = std::int32_t (*)(std::uint8_t*, std::int32_t);

constexpr std::size_t kPool = 256 * 1024;

std::vector<std::uint8_t>& pool() {
  static std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kPool);
    std::mt19937_64 random(42);
    for (auto& x : b) {
      x = static_cast<std::uint8_t>(random());
    }
    return b;
  }();
  return bytes;
}

// Successive calls take successive slices of the pool.
template <class Compute>
void run(benchmark::State& state, Compute compute) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::uint8_t* base = pool().data();
  std::size_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(compute(base + offset, size));
    offset += size;
    if (offset + size > kPool) {
      offset = 0;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = hs::executable_directory() + "crc.mp64";
  std::string error;
  auto library = hs::PluginLibrary::load(path, error);
  if (!library) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const hs::PluginDescription d =
      hs::read_transcript(hs::run_registration(library->exports())).description;
  for (const hs::CustomFunction& f : d.custom_functions) {
    const auto fn = reinterpret_cast<CrcFn>(f.address);
    benchmark::RegisterBenchmark(f.name.c_str(),
                                 [fn](benchmark::State& state) {
                                   run(state, [fn](std::uint8_t* data, std::size_t size) {
                                     return fn(data, static_cast<std::int32_t>(size));
                                   });
                                 })
        ->Arg(64)
        ->Arg(4096);
  }
  benchmark::RegisterBenchmark("zlib_crc32_table_driven",
                               [](benchmark::State& state) {
                                 run(state, [](std::uint8_t* data, std::size_t size) {
                                   return crc32(0L, data, static_cast<uInt>(size));
                                 });
                               })
      ->Arg(64)
      ->Arg(4096);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
