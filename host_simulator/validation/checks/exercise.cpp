#include "exercise.h"

#include <cstring>
#include <vector>

#include "host_simulator/protocol/custom_call.h"

namespace host_simulator {
namespace {

_TCAN random_frame(CheckContext& c, std::int32_t id) {
  _TCAN frame;
  const std::vector<std::uint8_t> b = c.bytes(sizeof frame);
  std::memcpy(&frame, b.data(), sizeof frame);
  frame.id = id;
  return frame;
}

// One call of a custom function with random arguments of its parameter types.
void call_randomly(CheckContext& c, const CustomFunction& f, int round) {
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<Argument> arguments;
  for (const Parameter& p : f.parameters) {
    Argument a;
    if (is_address(p.type)) {
      const std::size_t record = record_size(p.type);
      buffers.push_back(c.bytes(record != 0 ? record : 1024 + 16));
      // Now and then a null byte buffer (with a length of 0); records are never null here.
      const bool null_buffer = record == 0 && round % 8 == 7;
      a.address = null_buffer ? 0 : reinterpret_cast<std::uintptr_t>(buffers.back().data());
    } else if (p.type == ParameterType::u8) {
      a.value = static_cast<std::int64_t>(c.random() % 256);
    } else {
      a.value = static_cast<std::int64_t>(c.random() % 1025);
    }
    arguments.push_back(a);
  }
  // A null buffer comes with a length of 0.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (is_address(f.parameters[i].type) && arguments[i].address == 0 &&
        !is_address(f.parameters[i + 1].type)) {
      arguments[i + 1].value = 0;
    }
  }
  c.step("calling custom function " + f.name);
  std::string error;
  call_custom_function(f, arguments, error);
}

void exercise_round(CheckContext& c, const PluginDescription& d, int round,
                    const PreTransmitObserver& on_pretx) {
  for (const CustomFunction& f : d.custom_functions) {
    if (f.parameters_known && f.parameters.size() <= 4) {
      call_randomly(c, f, round);
    }
  }
  for (const FrameCallback& cb : d.can_rx) {
    const _TCAN frame = random_frame(c, cb.can_id);
    c.step("calling " + cb.name + " with a random frame");
    reinterpret_cast<void (*)(const _TCAN*)>(cb.address)(&frame);
  }
  for (const FrameCallback& cb : d.can_pretx) {
    _TCAN frame = random_frame(c, cb.can_id);
    const _TCAN before = frame;
    c.step("calling " + cb.name + " with a random frame");
    if (on_pretx.before_call) {
      on_pretx.before_call();
    }
    reinterpret_cast<void (*)(_TCAN*)>(cb.address)(&frame);
    if (on_pretx.after_call) {
      on_pretx.after_call(cb.name, before, frame);
    }
  }
  for (const ShortcutCallback& cb : d.shortcuts) {
    c.step("calling " + cb.name);
    reinterpret_cast<void (*)(std::int32_t)>(cb.address)(static_cast<std::int32_t>(c.random()));
  }
  for (const VarChangeCallback& cb : d.var_change) {
    c.step("calling " + cb.name);
    reinterpret_cast<void (*)()>(cb.address)();
  }
}

}  // namespace

std::string exercise(CheckContext& c, const Registered& r, VariableStore& variables, int rounds,
                     const PreTransmitObserver& on_pretx) {
  for (const VariableAbility& v : r.description.variables) {
    variables.bind(v);
  }
  try {
    for (int round = 0; round < rounds; ++round) {
      exercise_round(c, r.description, round, on_pretx);
    }
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception";
  }
  return {};
}

}  // namespace host_simulator
