// Per-call cost of Vardek's receive and pre-transmit callbacks, called through
// their registered addresses in the built Vardek.mp64, with the heap
// allocations made during the calls counted (plug-in and host side together).
// The host's entries here do no work of their own, so the figures are the
// plug-in's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host_simulator/protocol/registration.h"
#include "host_simulator/protocol/session.h"

namespace hs = host_simulator;

namespace {

std::atomic<std::size_t> g_allocations{0};

// A host whose signal setter writes the checksum byte directly.
class QuietHost : public hs::HostServices {
 public:
  void set_can_signal_value(const TMPSignalLayout&, std::uint8_t* data, double value) override {
    data[0] = static_cast<std::uint8_t>(value);
  }
};

std::int32_t quiet_set(void*, const char* text) {
  benchmark::DoNotOptimize(text);
  return 0;
}

void count_allocations(benchmark::State& state, std::size_t before) {
  state.counters["allocations_per_call"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  QuietHost host;
  std::string error;
  auto session = hs::Session::open(hs::executable_directory() + "Vardek.mp64", host, error);
  if (!session) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The host's text variables take the text without storing it.
  for (const hs::VariableAbility& v : session->description().variables) {
    if (v.type_code == 2) {
      static_cast<_TMPVarString*>(v.record)->set_fn = &quiet_set;
    }
  }
  const auto rx =
      reinterpret_cast<void (*)(const _TCAN*)>(session->description().can_rx[0].address);
  const auto& pretx = session->description().can_pretx;
  const auto pretx_f8 = reinterpret_cast<void (*)(_TCAN*)>(pretx[0].address);
  const auto pretx_fc = reinterpret_cast<void (*)(_TCAN*)>(pretx[1].address);

  struct RxCase {
    const char* name;
    std::uint8_t data[8];
  };
  static const RxCase kRx[] = {
      {"rx_7C9_first_frame", {0x10, 0x13, 0x62, 0xF1, 0x94, 0x31, 0x30, 0x35}},
      {"rx_7C9_consecutive_frame", {0x21, 0x32, 0x30, 0x32, 0x34, 0x30, 0x37, 0x31}},
      {"rx_7C9_other", {0x03, 0x7F, 0x22, 0x31, 0, 0, 0, 0}},
  };
  for (const RxCase& c : kRx) {
    benchmark::RegisterBenchmark(c.name, [rx, &c](benchmark::State& state) {
      _TCAN frame;
      frame.init_w_std_id(0x7C9, 8);
      std::memcpy(frame.data, c.data, 8);
      const std::size_t before = g_allocations.load();
      for (auto _ : state) {
        rx(&frame);
        benchmark::ClobberMemory();
      }
      count_allocations(state, before);
    });
  }
  for (const auto& [name, fn, id] : {std::make_tuple("pretx_0xF8", pretx_f8, 0xF8),
                                     std::make_tuple("pretx_0xFC", pretx_fc, 0xFC)}) {
    benchmark::RegisterBenchmark(name, [fn = fn, id = id](benchmark::State& state) {
      _TCAN frame;
      frame.init_w_std_id(id, 8);
      std::uint8_t counter = 0;
      const std::size_t before = g_allocations.load();
      for (auto _ : state) {
        frame.data[7] = static_cast<std::uint8_t>(counter += 0x10);
        fn(&frame);
        benchmark::DoNotOptimize(frame.data[0]);
      }
      count_allocations(state, before);
    });
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
