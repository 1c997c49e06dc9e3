// The plug-ins keep no shared mutable state: Vardek's frame callbacks and all
// CRC functions run from several threads at once and still give the answers
// they give alone. Meant for a ThreadSanitizer build as much as for results.
#include <gtest/gtest.h>

#include <thread>

#include "host_simulator/protocol/registration.h"
#include "host_simulator/protocol/session.h"
#include "plugin_path.h"

namespace hs = host_simulator;

namespace {

// Host entries that touch only what they are given.
class QuietHost : public hs::HostServices {
 public:
  // Writes the value into the first data byte it is given and nowhere else. All other host entries
  // keep their HostServices defaults.
  void set_can_signal_value(const TMPSignalLayout&, std::uint8_t* data, double value) override {
    data[0] = static_cast<std::uint8_t>(value);
  }
};
// Stands in for the host's string setter. It ignores its arguments and returns 0, so the threads
// share no host state through it.
std::int32_t quiet_set(void*, const char*) { return 0; }

using CrcFn = std::int32_t (*)(std::uint8_t*, std::int32_t);

TEST(Concurrency, CallbacksAndCrcsFromSeveralThreads) {
  QuietHost host;
  std::string error;
  auto vardek = hs::Session::open(plugin_path("Vardek"), host, error);
  ASSERT_TRUE(vardek) << error;
  for (const hs::VariableAbility& v : vardek->description().variables) {
    // Records with type code 2 are treated as string variables, and their setter is replaced
    // before any thread starts.
    if (v.type_code == 2) {
      static_cast<_TMPVarString*>(v.record)->set_fn = &quiet_set;
    }
  }
  auto crc = hs::PluginLibrary::load(plugin_path("crc"), error);
  ASSERT_TRUE(crc) << error;

  const auto rx = reinterpret_cast<void (*)(const _TCAN*)>(vardek->description().can_rx[0].address);
  const auto pretx = reinterpret_cast<void (*)(_TCAN*)>(vardek->description().can_pretx[0].address);
  std::vector<CrcFn> crcs;
  // The CRC functions are found by running registration on the crc plug-in and taking each custom
  // function's address, in registration order.
  const hs::PluginDescription crc_abilities =
      hs::read_transcript(hs::run_registration(crc->exports())).description;
  for (const hs::CustomFunction& f : crc_abilities.custom_functions) {
    crcs.push_back(reinterpret_cast<CrcFn>(f.address));
  }
  std::uint8_t check[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  std::vector<std::int32_t> alone;
  alone.reserve(crcs.size());
  // Single-threaded results over "123456789" are the reference every thread compares against.
  for (CrcFn f : crcs) {
    alone.push_back(f(check, 9));
  }

  constexpr int kThreads = 4;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own buffer and frames, so the only thing shared between threads is
      // plug-in code.
      std::uint8_t digits[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
      for (int i = 0; i < 300; ++i) {
        for (std::size_t k = 0; k < crcs.size(); ++k) {
          // Each thread counts its mismatches in its own slot, so no counter is written by two
          // threads.
          mismatches[static_cast<std::size_t>(t)] += crcs[k](digits, 9) != alone[k] ? 1 : 0;
        }
        _TCAN reply;
        // A frame on 0x7C9 goes to the receive callback before each transmit, with its first byte
        // alternating between 0x21 and 0x10.
        reply.init_w_std_id(0x7C9, 8);
        reply.data[0] = static_cast<std::uint8_t>(i % 2 == 0 ? 0x21 : 0x10);
        rx(&reply);
        _TCAN frame;
        frame.init_w_std_id(0xF8, 8);
        frame.data[1] = 0x11;
        frame.data[7] = static_cast<std::uint8_t>(t << 4);
        pretx(&frame);
        // The expected byte depends only on this frame. For thread 1, data[7] is 0x10, so the
        // expected value is 0x11 ^ (0x10 + 0x10) = 0x31.
        const auto expected = static_cast<std::uint8_t>(0x11 ^ ((t << 4) + 0x10));
        mismatches[static_cast<std::size_t>(t)] += frame.data[0] != expected ? 1 : 0;
      }
    });
  }
  for (std::thread& th : threads) {
    th.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
  }
}

}  // namespace
