/*
 * Drives every registered ability of a plug-in the way a host would, with random inputs, for a
 * given number of rounds. exercise binds each variable ability to the store once, then runs
 * exercise_round for each round. Each round calls custom functions with at most four known
 * parameters, then receive callbacks, pre-transmit callbacks, shortcuts and variable-change
 * callbacks, in that order. Every call goes through around, so a check's hooks learn each
 * ability's name before and after it; the hooks may also supply frames and watch pre-transmit
 * frames. An exception that reaches exercise ends all remaining rounds, and its text is answered.
 */
#include "exercise.h"

#include <cstring>
#include <vector>

#include "host_simulator/protocol/custom_call.h"

namespace host_simulator {
namespace {

// The whole frame comes from random bytes, and only the id is then overwritten, so a callback
// registered for an id sees that id with everything else random.
_TCAN random_frame(CheckContext& c, std::int32_t id) {
  _TCAN frame;
  const std::vector<std::uint8_t> b = c.bytes(sizeof frame);
  std::memcpy(&frame, b.data(), sizeof frame);
  frame.id = id;
  return frame;
}

// One call of a custom function with random arguments of its parameter types.
void call_randomly(CheckContext& c, const CustomFunction& f, int round) {
  // Holds each byte buffer alive until the call returns, since the arguments keep only raw
  // addresses into them; moving the inner vectors when this one grows keeps their data pointers.
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<Argument> arguments;
  for (const Parameter& p : f.parameters) {
    Argument a;
    if (is_address(p.type)) {
      const std::size_t record = record_size(p.type);
      // Record types get exactly their record size; plain byte buffers (record size 0) get 1024 +
      // 16 bytes.
      buffers.push_back(c.bytes(record != 0 ? record : 1024 + 16));
      // Now and then a null byte buffer (with a length of 0); records are never null here.
      const bool null_buffer = record == 0 && round % 8 == 7;
      // Rounds 7, 15, 23 and so on pass a null byte buffer, since round % 8 == 7 there.
      a.address = null_buffer ? 0 : reinterpret_cast<std::uintptr_t>(buffers.back().data());
    } else if (p.type == ParameterType::u8) {
      // u8 parameters get 0 to 255.
      a.value = static_cast<std::int64_t>(c.random() % 256);
    } else {
      // Other value parameters get 0 to 1024 inclusive; a random 2050 gives 2050 % 1025 = 0.
      a.value = static_cast<std::int64_t>(c.random() % 1025);
    }
    arguments.push_back(a);
  }
  // A null buffer comes with a length of 0.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    // A null address followed by a value parameter treats that value as its length: (bytes, i32)
    // on round 7 becomes (0, 0). The bound i + 1 < size keeps i + 1 in range and runs nothing for
    // zero or one parameter.
    if (is_address(f.parameters[i].type) && arguments[i].address == 0 &&
        !is_address(f.parameters[i + 1].type)) {
      arguments[i + 1].value = 0;
    }
  }
  c.step("calling custom function " + f.name);
  std::string error;
  // The result and error text are not examined; only an exception leaves this call and reaches
  // exercise.
  call_custom_function(f, arguments, error);
}

// Tells the hooks around one call of an ability.
template <class Fn>
void around(const ExerciseHooks& hooks, const std::string& ability, Fn&& call) {
  // Each hook is optional; an empty std::function is skipped.
  if (hooks.before_ability) {
    hooks.before_ability(ability);
  }
  call();
  if (hooks.after_ability) {
    hooks.after_ability(ability);
  }
}

void exercise_round(CheckContext& c, const PluginDescription& d, int round,
                    const ExerciseHooks& hooks) {
  if (hooks.before_round) {
    hooks.before_round(round);
  }
  const auto frame_for = [&](std::int32_t id) {
    // A hook-supplied frame replaces the random one entirely, id included.
    return hooks.frame ? hooks.frame(id) : random_frame(c, id);
  };
  for (const CustomFunction& f : d.custom_functions) {
    // Functions with unknown parameters, or more than four, are never called.
    if (f.parameters_known && f.parameters.size() <= 4) {
      around(hooks, f.name, [&] { call_randomly(c, f, round); });
    }
  }
  for (const FrameCallback& cb : d.can_rx) {
    const _TCAN frame = frame_for(cb.can_id);
    c.step("calling " + cb.name + " with a random frame");
    around(hooks, cb.name, [&] { reinterpret_cast<void (*)(const _TCAN*)>(cb.address)(&frame); });
  }
  for (const FrameCallback& cb : d.can_pretx) {
    _TCAN frame = frame_for(cb.can_id);
    // Kept before the call so after_pretx can compare it with what the callback wrote.
    const _TCAN before = frame;
    c.step("calling " + cb.name + " with a random frame");
    if (hooks.before_pretx) {
      hooks.before_pretx();
    }
    around(hooks, cb.name, [&] { reinterpret_cast<void (*)(_TCAN*)>(cb.address)(&frame); });
    if (hooks.after_pretx) {
      hooks.after_pretx(cb.name, before, frame);
    }
  }
  for (const ShortcutCallback& cb : d.shortcuts) {
    c.step("calling " + cb.name);
    // The random number is cut to 32 bits for the key.
    const auto key = static_cast<std::int32_t>(c.random());
    around(hooks, cb.name, [&] { reinterpret_cast<void (*)(std::int32_t)>(cb.address)(key); });
  }
  for (const VarChangeCallback& cb : d.var_change) {
    c.step("calling " + cb.name);
    around(hooks, cb.name, [&] { reinterpret_cast<void (*)()>(cb.address)(); });
  }
}

}  // namespace

std::string exercise(CheckContext& c, const Registered& r, VariableStore& variables, int rounds,
                     const ExerciseHooks& hooks) {
  for (const VariableAbility& v : r.description.variables) {
    // Variables are bound once, before the first round, not again per round.
    variables.bind(v);
  }
  try {
    for (int round = 0; round < rounds; ++round) {
      exercise_round(c, r.description, round, hooks);
    }
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // Anything not derived from std::exception still yields a non-empty text, so callers can test
    // for empty.
    return "an exception";
  }
  return {};
}

}  // namespace host_simulator
