// The CRC functions' time per byte in the Windows build, run under Wine, where
// Google Benchmark is not at hand: each function through its registered
// address in crc.mp64, at 64 bytes and 4 KiB over 256 KiB of random data,
// beside its plain bitwise reference (crc_reference.h). Only the wall clock is
// at hand, and a shared machine takes it away in bursts (other programs, or a
// CPU quota that pauses the process for part of every period), so rounds are
// short, the two sides of a CRC run back to back, and the CRCs in a new random
// order each round, so that no burst keeps falling on the same one. The gain
// is the median of the rounds' ratios, ns/byte each side's median round. Then
// per size the slowest CRC against the fastest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "crc_reference.h"
#include "host_simulator/protocol/registration.h"
#include "host_simulator/protocol/transcript.h"

namespace hs = host_simulator;

namespace {

using CrcFn = std::int32_t (*)(std::uint8_t*, std::int32_t);

constexpr int kRounds = 61;

// Nanoseconds per byte for one round of 32 KiB in calls of `size` bytes.
double round_ns(CrcFn fn, std::vector<std::uint8_t>& pool, std::size_t size) {
  volatile std::int32_t sink = 0;
  const std::size_t calls = (32U << 10) / size;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0, offset = 0; i < calls; ++i) {
    sink = sink + fn(pool.data() + offset, static_cast<std::int32_t>(size));
    offset = offset + 2 * size > pool.size() ? 0 : offset + size;
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
             .count() /
         static_cast<double>(calls * size);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  std::string name;
  double own;
  double reference;
  double gain;
};

// Rounds in the outer loop, functions in the inner one in a shuffled order.
std::vector<Figures> time_all(const std::vector<hs::CustomFunction>& functions,
                              std::vector<std::uint8_t>& pool, std::size_t size) {
  const std::size_t count = functions.size();
  std::vector<std::vector<double>> own(count);
  std::vector<std::vector<double>> ref(count);
  std::vector<std::vector<double>> gain(count);
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) {
    order[i] = i;
  }
  std::mt19937 random(7);
  for (int round = 0; round < kRounds; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    for (const std::size_t i : order) {
      own[i].push_back(round_ns(reinterpret_cast<CrcFn>(functions[i].address), pool, size));
      ref[i].push_back(round_ns(crc_reference::find(functions[i].name), pool, size));
      gain[i].push_back(ref[i].back() / own[i].back());
    }
  }
  std::vector<Figures> figures;
  for (std::size_t i = 0; i < count; ++i) {
    figures.push_back({functions[i].name, median(own[i]), median(ref[i]), median(gain[i])});
  }
  return figures;
}

void report(const std::vector<Figures>& figures, std::size_t size) {
  std::printf("%-18s %5s %10s %10s %7s\n", "CRC", "bytes", "ns/byte", "reference", "gain");
  for (const Figures& f : figures) {
    std::printf("%-18s %5zu %10.2f %10.2f %7.3f\n", f.name.c_str(), size, f.own, f.reference,
                f.gain);
  }
  const auto by_own = [](const Figures& a, const Figures& b) { return a.own < b.own; };
  const auto [fastest, slowest] = std::minmax_element(figures.begin(), figures.end(), by_own);
  const auto least = std::min_element(
      figures.begin(), figures.end(),
      [](const auto& a, const auto& b) { return a.reference / a.own < b.reference / b.own; });
  std::printf(
      "spread at %zu bytes: slowest %s %.2f, fastest %s %.2f ns/byte, ratio %.3f; "
      "least gain over the reference %.3f (%s)\n",
      size, slowest->name.c_str(), slowest->own, fastest->name.c_str(), fastest->own,
      slowest->own / fastest->own, least->gain, least->name.c_str());
}

}  // namespace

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
  // The plug-in and its reference agree, or the figures mean nothing.
  for (const hs::CustomFunction& f : d.custom_functions) {
    const CrcFn reference = crc_reference::find(f.name);
    const auto fn = reinterpret_cast<CrcFn>(f.address);
    if (reference == nullptr || fn(pool.data(), 4096) != reference(pool.data(), 4096)) {
      std::fprintf(stderr, "%s: no reference, or it differs from the plug-in\n", f.name.c_str());
      return 1;
    }
  }
  std::printf("processor: %s\n", crc_reference::processor_name().c_str());
  for (const std::size_t size : {std::size_t{64}, std::size_t{4096}}) {
    report(time_all(d.custom_functions, pool, size), size);
  }
  return 0;
}
