// Throughput of the 21 CRC functions, called through their registered
// addresses in the built crc.mp64, at 64 bytes and 4 KiB, each beside its plain
// bitwise reference (crc_reference.h) in the same run. Inputs rotate over
// 256 KiB of distinct random data so that the branch predictor cannot learn
// the bits. zlib's table-driven crc32 stands beside CRC32 as a ceiling. The
// last lines give, per CRC and size, ns per byte and the gain over the
// reference, then per size the slowest CRC against the fastest.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crc_reference.h"
#include "host_simulator/protocol/registration.h"
#include "host_simulator/protocol/transcript.h"

namespace hs = host_simulator;

namespace {

using CrcFn = std::int32_t (*)(std::uint8_t*, std::int32_t);

constexpr std::size_t kPool = std::size_t{256} * 1024;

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

// The console report, then per buffer size and CRC the plug-in's ns per byte
// against its reference's (by median when the run repeats), and the slowest of
// the CRCs against the fastest, so the figures that matter show at a glance.
class SpreadReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      const bool reference = name.rfind(kReference, 0) == 0;
      if ((name.rfind("CRC", 0) != 0 && !reference) ||
          (aggregate && run.aggregate_name != "median")) {
        continue;
      }
      const std::size_t slash = name.find('/');
      const std::string function = name.substr(0, slash);
      const std::string size =
          name.substr(slash + 1, name.find_first_of("/_", slash + 1) - slash - 1);
      // Processor time: on a shared machine the wall clock also counts other programs' turns.
      const double ns = run.GetAdjustedCPUTime() / std::stod(size);
      // A repeated run reports its median last; it replaces the single runs.
      auto& entry = times_[std::stoi(size)][function];
      entry = aggregate || entry == 0 ? ns : std::min(entry, ns);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("processor: %s\n", crc_reference::processor_name().c_str());
    for (const auto& [size, functions] : times_) {
      std::printf("%-18s %5s %10s %10s %7s\n", "CRC", "bytes", "ns/byte", "reference", "gain");
      std::map<std::string, double> own;
      double least_gain = 1e30;
      for (const auto& [function, ns] : functions) {
        const auto reference = functions.find(kReference + function);
        if (function.rfind(kReference, 0) == 0 || reference == functions.end()) {
          continue;
        }
        own[function] = ns;
        least_gain = std::min(least_gain, reference->second / ns);
        std::printf("%-18s %5d %10.2f %10.2f %7.3f\n", function.c_str(), size, ns,
                    reference->second, reference->second / ns);
      }
      const auto [fastest, slowest] = std::minmax_element(
          own.begin(), own.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
      if (fastest == own.end()) {
        continue;
      }
      std::printf(
          "spread at %d bytes: slowest %s %.2f, fastest %s %.2f ns/byte, ratio %.3f; "
          "least gain over the reference %.3f\n",
          size, slowest->first.c_str(), slowest->second, fastest->first.c_str(), fastest->second,
          slowest->second / fastest->second, least_gain);
    }
  }

  static constexpr const char* kReference = "reference_";

 private:
  std::map<int, std::map<std::string, double>> times_;  // size -> function -> ns per byte
};

void register_crc(const std::string& name, CrcFn fn) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [fn](benchmark::State& state) {
                                 run(state, [fn](std::uint8_t* data, std::size_t size) {
                                   return fn(data, static_cast<std::int32_t>(size));
                                 });
                               })
      ->Arg(64)
      ->Arg(4096);
}

// The plug-in and its reference agree on a few buffers, or the figures mean nothing.
bool agree(const std::string& name, CrcFn fn, CrcFn reference) {
  for (const std::int32_t size : {0, 1, 9, 64, 4096}) {
    if (fn(pool().data() + 7, size) != reference(pool().data() + 7, size)) {
      std::fprintf(stderr, "%s differs from its reference at %d bytes\n", name.c_str(), size);
      return false;
    }
  }
  return true;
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
    const CrcFn reference = crc_reference::find(f.name);
    if (reference == nullptr || !agree(f.name, fn, reference)) {
      std::fprintf(stderr, "no matching reference for %s\n", f.name.c_str());
      return 1;
    }
    register_crc(f.name, fn);
    register_crc(SpreadReporter::kReference + f.name, reference);
  }
  benchmark::RegisterBenchmark("zlib_crc32_table_driven",
                               [](benchmark::State& state) {
                                 run(state, [](std::uint8_t* data, std::size_t size) {
                                   return crc32(0L, data, static_cast<uInt>(size));
                                 });
                               })
      ->Arg(64)
      ->Arg(4096);
  // Repeated in a random order, medians reported: the machine's drift over a
  // run then spreads over every CRC instead of favouring the first ones.
  // Flags given on the command line come later and win.
  std::vector<char*> args = {argv[0]};
  std::string defaults[] = {"--benchmark_repetitions=9",
                            "--benchmark_enable_random_interleaving=true",
                            "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.1"};
  for (std::string& flag : defaults) {
    args.push_back(flag.data());
  }
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::AddCustomContext("processor", crc_reference::processor_name());
  SpreadReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
