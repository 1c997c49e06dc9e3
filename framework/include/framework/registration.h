// Table-driven registration: each plug-in lists its own abilities, the
// framework sends the common preamble and the list grouped by kind, in the
// host's order (variables, receive callbacks, pre-transmit callbacks, variable
// change callbacks, shortcut callbacks, custom functions), whatever order the
// list has. Each helper below makes one entry of the list; it says the entry's
// data text, the callback's name prefix, and what the host lends the callback.
//
// Threads: the host may call any ability on any of its threads; the framework
// takes no locks. A frame or buffer handed to a callback is the host's, valid
// only during that call: copy what you keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/declarations.h"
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

// A system variable, held in a zeroed global record of the plug-in that the
// host fills in (handle, get, set) before any ability runs. Data "0,MA__,MHgx"
// (type code 0, integer) and "2,MA__," (type code 2, text).
inline Ability int_variable(const char* name, _TMPVarInt& record) {
  return {AbilityKind::var, name, "0,MA__,MHgx", &record};
}
inline Ability string_variable(const char* name, _TMPVarString& record) {
  return {AbilityKind::var, name, "2,MA__,", &record};
}

// Callbacks on received frames of one identifier (name prefix "on_can_rx_"):
// can_rx_callback<0x7C9>("on_can_rx_Reply", &on_can_rx_Reply). The frame is
// read-only and valid during the call. The host calls it only for that
// identifier. Data "1993,-1,0" made from the identifier at compile time.
template <std::uint32_t Id>
Ability can_rx_callback(const char* name, void (*fn)(const _TCAN*)) {
  return {AbilityKind::can_rx, name, CanCallbackData<Id>::text.c_str(), code_address(fn)};
}
// Callbacks on frames the host is about to send (prefix "on_can_pretx_"); the
// callback may change the frame, which the host then sends as left.
template <std::uint32_t Id>
Ability can_pretx_callback(const char* name, void (*fn)(_TCAN*)) {
  return {AbilityKind::can_pretx, name, CanCallbackData<Id>::text.c_str(), code_address(fn)};
}
// After the named variable changed (prefix "on_var_change_"); data: the variable's name.
inline Ability var_change_callback(const char* name, const char* watched, void (*fn)()) {
  return {AbilityKind::var_change, name, watched, code_address(fn)};
}
// On a key combination such as "Ctrl+R" (prefix "on_shortcut_"); the s32 is the key.
inline Ability shortcut_callback(const char* name, const char* keys, void (*fn)(std::int32_t)) {
  return {AbilityKind::shortcut, name, keys, code_address(fn)};
}

namespace detail {

// The type word a C++ parameter type stands for ("" for none); const is the
// declaration's business, not the type's.
template <class T>
constexpr const char* type_word_of() {
  using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
  if constexpr (std::is_pointer_v<T>) {
    if constexpr (std::is_same_v<Pointee, std::uint8_t>) {
      return "pu8";
    } else if constexpr (std::is_same_v<Pointee, _TCANFD>) {
      return "PCANFD";
    } else if constexpr (std::is_same_v<Pointee, _LIN>) {
      return "PLIN";
    } else if constexpr (std::is_same_v<Pointee, _TFlexRay>) {
      return "PFlexRay";
    } else if constexpr (std::is_same_v<Pointee, _TEthernetHeader>) {
      return "PEthernetHeader";
    } else {
      return "";
    }
  } else if constexpr (std::is_same_v<std::remove_cv_t<T>, std::uint8_t>) {
    return "u8";
  } else if constexpr (std::is_same_v<std::remove_cv_t<T>, std::int32_t>) {
    return "s32";
  } else {
    return "";
  }
}

template <const FunctionDeclaration& F, class... Args>
constexpr bool signature_matches() {
  if (sizeof...(Args) != F.parameter_count) {
    return false;
  }
  const char* words[] = {type_word_of<Args>()..., ""};
  for (std::size_t i = 0; i < F.parameter_count; ++i) {
    if (!same(words[i], F.parameters[i].type)) {
      return false;
    }
  }
  return true;
}

}  // namespace detail

// A custom function, registered under its declared name with its declared
// parameter text (declarations.h). Its C++ parameters must be the declared
// type words in order, and it answers an s32.
template <const FunctionDeclaration& F, class... Args>
Ability custom_function(std::int32_t (*fn)(Args...)) {
  static_assert(detail::signature_matches<F, Args...>(),
                "the function's parameters differ from its declaration");
  return {AbilityKind::custom, F.name, ParameterText<F>::text.c_str(), code_address(fn)};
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
