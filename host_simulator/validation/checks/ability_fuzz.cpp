// Every ability called by its registered signature with random inputs.
#include <cstddef>
#include <map>

#include "checks.h"
#include "exercise.h"
#include "probing_host.h"
#include "running_plugin.h"

namespace host_simulator::checks {
namespace {

constexpr std::size_t kDataOffset = offsetof(_TCAN, data);

// A byte of the frame record as an author knows it: "data byte 2", "header byte 4 (id)".
std::string byte_name(std::size_t offset) {
  if (offset >= kDataOffset) {
    return "data byte " + std::to_string(offset - kDataOffset);
  }
  const char* field = offset == offsetof(_TCAN, channel)       ? "channel"
                      : offset == offsetof(_TCAN, frame_flags) ? "frame_flags"
                      : offset == offsetof(_TCAN, dlc)         ? "dlc"
                      : offset == offsetof(_TCAN, reserved)    ? "reserved"
                      : offset < offsetof(_TCAN, host_value)   ? "id"
                                                               : "host_value";
  return "header byte " + std::to_string(offset) + " (" + field + ")";
}

}  // namespace

void ability_fuzz(CheckContext& c) {
  ProbingHost services;
  Running running(services);
  if (!running.start(c)) {
    return;
  }
  const Registered& r = running.registered;
  VariableStore variables;
  // Per callback and byte, the calls that changed the byte behind the host's
  // signal setter: a header byte at all, a data bit to anything but what the
  // setter wrote into it during that very call.
  std::map<std::string, std::map<std::size_t, int>> changed;
  PreTransmitObserver observer;
  observer.before_call = [&] { services.clear_signal_writes(); };
  observer.after_call = [&](const std::string& name, const _TCAN& before, const _TCAN& after) {
    const auto* a = reinterpret_cast<const std::uint8_t*>(&before);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&after);
    for (std::size_t i = 0; i < sizeof(_TCAN); ++i) {
      auto allowed = std::uint8_t{0};
      if (i >= kDataOffset) {
        const std::size_t k = i - kDataOffset;
        allowed = static_cast<std::uint8_t>(services.signal_bits[k] &
                                            ~(b[i] ^ services.signal_values[k]));
      }
      if (((a[i] ^ b[i]) & ~allowed) != 0) {
        ++changed[name][i];
      }
    }
  };
  const std::string escaped = exercise(c, r, variables, c.options.iterations, observer);
  if (!escaped.empty()) {
    c.fail("an exception left an ability: " + escaped);
  }
  for (const auto& [name, bytes] : changed) {
    std::string list;
    for (const auto& [offset, count] : bytes) {
      list +=
          (list.empty() ? "" : ", ") + byte_name(offset) + " (" + std::to_string(count) + " times)";
    }
    c.warn(name + " changed " + list + " of " + std::to_string(c.options.iterations) +
           " random frames");
  }
  if (services.misfits > 0) {
    c.warn(services.first_misfit + "; " + std::to_string(services.misfits) +
           " values handed to the signal setter did not fit their field");
  }
}

}  // namespace host_simulator::checks
