// Every ability called by its registered signature with random inputs: mostly
// what the host itself would send, so that the fuzzing gets past a callback's
// guard into its body, then a share of frames no host sends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>

#include "checks.h"
#include "exercise.h"
#include "probing_host.h"
#include "running_plugin.h"

namespace host_simulator::checks {
namespace {

constexpr std::size_t kDataOffset = offsetof(_TCAN, data);

// One frame in this many is random bytes but the identifier, as no host sends it.
constexpr std::uint64_t kMalformedEvery = 8;
constexpr std::int32_t kMaxStandardId = 0x7FF;

// What the host hands a callback registered for `id`: a data frame of that
// identifier and its kind, 8 bytes long, with a random payload; or, now and
// then, a malformed one.
_TCAN host_frame(CheckContext& c, std::int32_t id) {
  _TCAN frame;
  if (c.random() % kMalformedEvery == 0) {
    const std::vector<std::uint8_t> bytes = c.bytes(sizeof frame);
    std::memcpy(&frame, bytes.data(), sizeof frame);
    frame.id = id;
    return frame;
  }
  frame.init_w_std_id(id, 8);
  frame.set_is_std(id >= 0 && id <= kMaxStandardId);
  const std::vector<std::uint8_t> payload = c.bytes(sizeof frame.data);
  std::memcpy(frame.data, payload.data(), sizeof frame.data);
  return frame;
}

// An integer variable's value from anywhere in its range, its ends and the
// small numbers around zero more often than chance would give them.
std::int32_t any_integer(CheckContext& c) {
  using Limits = std::numeric_limits<std::int32_t>;
  static constexpr std::int32_t kEdges[] = {Limits::min(), -1, 0, 1, Limits::max()};
  const std::uint64_t pick = c.random();
  switch (pick % 4) {
    case 0:
      return kEdges[(pick >> 2) % (sizeof kEdges / sizeof kEdges[0])];
    case 1:
      return static_cast<std::int32_t>((pick >> 2) % 272) - 16;  // -16 .. 255
    default:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(pick >> 32));
  }
}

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
  ExerciseHooks hooks;
  hooks.frame = [&c](std::int32_t id) { return host_frame(c, id); };
  hooks.before_round = [&](int /*round*/) {
    for (const auto& [name, variable] : variables.all()) {
      if (variable->type_code == 0) {
        variable->integer = any_integer(c);
      }
    }
  };
  hooks.before_pretx = [&] { services.clear_signal_writes(); };
  hooks.after_pretx = [&](const std::string& name, const _TCAN& before, const _TCAN& after) {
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
  const std::string escaped = exercise(c, r, variables, c.options.iterations, hooks);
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
