// Table-driven registration: each plug-in lists its own abilities, the
// framework sends the common preamble and the list grouped by kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/protocol.h"
#include "framework/records.h"

namespace framework {

// In the order the host expects the kinds.
enum class AbilityKind { var, can_rx, can_pretx, var_change, shortcut, custom };

struct Ability {
  AbilityKind kind;
  const char* name;     // callback or function name, or the variable's name
  const char* data;     // kind-specific text: type code, "id,-1,0", watched name, keys, parameters
  const void* address;  // function or variable record
};

template <class Result, class... Args>
const void* code_address(Result (*function)(Args...)) {
  return reinterpret_cast<const void*>(function);
}

inline Ability int_variable(const char* name, _TMPVarInt& record) {
  return {AbilityKind::var, name, "0,MA__,MHgx", &record};
}
inline Ability string_variable(const char* name, _TMPVarString& record) {
  return {AbilityKind::var, name, "2,MA__,", &record};
}
inline Ability can_rx_callback(const char* name, const char* data, void (*fn)(const _TCAN*)) {
  return {AbilityKind::can_rx, name, data, code_address(fn)};
}
inline Ability can_pretx_callback(const char* name, const char* data, void (*fn)(_TCAN*)) {
  return {AbilityKind::can_pretx, name, data, code_address(fn)};
}
inline Ability var_change_callback(const char* name, const char* watched, void (*fn)()) {
  return {AbilityKind::var_change, name, watched, code_address(fn)};
}
inline Ability shortcut_callback(const char* name, const char* keys, void (*fn)(std::int32_t)) {
  return {AbilityKind::shortcut, name, keys, code_address(fn)};
}
template <class Result, class... Args>
Ability custom_function(const char* name, const char* parameters, Result (*fn)(Args...)) {
  return {AbilityKind::custom, name, parameters, code_address(fn)};
}

enum class AutoStart { off, on };

// Sends the preamble, "auto_start", "addr_conf", the step function and the
// plug-in's abilities; returns their count, or -1 at the first refusal.
std::int32_t register_abilities(void* host, TRegisterFn callback, AutoStart auto_start,
                                const Ability* abilities, std::size_t count);

template <std::size_t N>
std::int32_t register_abilities(void* host, TRegisterFn callback, AutoStart auto_start,
                                const Ability (&abilities)[N]) {
  return register_abilities(host, callback, auto_start, abilities, N);
}
inline std::int32_t register_abilities(void* host, TRegisterFn callback, AutoStart auto_start) {
  return register_abilities(host, callback, auto_start, nullptr, 0);
}

// Supplied by each plug-in: calls register_abilities with its own list.
std::int32_t plugin_abilities(void* host, TRegisterFn callback);

}  // namespace framework
