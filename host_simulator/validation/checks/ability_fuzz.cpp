// Every ability called by its registered signature with random inputs.
#include <cstring>
#include <map>

#include "checks.h"
#include "exercise.h"
#include "probing_host.h"
#include "running_plugin.h"

namespace host_simulator::checks {

void ability_fuzz(CheckContext& c) {
  ProbingHost services;
  Running running(services);
  if (!running.start(c)) {
    return;
  }
  const Registered& r = running.registered;
  VariableStore variables;
  // Bytes a pre-transmit callback changed other than through the host's signal setter.
  std::map<std::string, std::map<std::size_t, int>> changed;  // callback -> byte -> count
  const std::string escaped =
      exercise(c, r, variables, c.options.iterations,
               [&](const std::string& name, const _TCAN& before, const _TCAN& after) {
                 const auto* a = reinterpret_cast<const std::uint8_t*>(&before);
                 const auto* b = reinterpret_cast<const std::uint8_t*>(&after);
                 for (std::size_t i = 0; i < sizeof(_TCAN); ++i) {
                   const std::uint8_t requested = i >= 16 ? services.signal_bits[i - 16] : 0;
                   if (((a[i] ^ b[i]) & ~requested) != 0) {
                     ++changed[name][i];
                   }
                 }
                 std::memset(services.signal_bits, 0, sizeof services.signal_bits);
               });
  if (!escaped.empty()) {
    c.fail("an exception left an ability: " + escaped);
  }
  for (const auto& [name, bytes] : changed) {
    std::string list;
    for (const auto& [offset, count] : bytes) {
      const std::string where = offset >= 16 ? "data byte " + std::to_string(offset - 16)
                                             : "frame byte " + std::to_string(offset);
      list += (list.empty() ? "" : ", ") + where + " (" + std::to_string(count) + " times)";
    }
    c.warn(name + " changed " + list + " of " + std::to_string(c.options.iterations) +
           " random frames");
  }
}

}  // namespace host_simulator::checks
