// Pulse: counts the frames on 0x123 in the integer variable "Count", puts the
// count into the frame PulseStatus (0x321) before the host sends it, and
// offers the custom function Add(s32 a, s32 b).
#include "pulse.h"  // generated from pulse.dbc by mp64_generate_messages

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "framework/callback_guard.h"
#include "framework/documentation.h"
#include "framework/registration.h"

// A variable record: a zeroed global that the host fills in before any
// ability runs; the plug-in reads and writes the variable through it.
_TMPVarInt Count;

std::int32_t Add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The frame is the host's and valid during the call only. Nothing may leave
// a callback towards the host: the guard logs "CRASH detected" and asks the
// host to end the run if anything throws (here: a variable not filled in).
void on_can_rx_Pulse(const _TCAN* frame) {
  if (frame == nullptr) {
    return;
  }
  // Past the largest count it wraps, as the host's variable may hold any value.
  framework::guarded(MP64_CALLBACK_SITE, [] {
    Count.set(static_cast<std::int32_t>(static_cast<std::uint32_t>(Count.get()) + 1U));
  });
}

// Before the host sends PulseStatus: the count into Counter, ten times it into
// Level, through the generated wrapper; the frame leaves as the callback left it.
void on_can_pretx_PulseStatus(_TCAN* frame) {
  if (frame == nullptr) {
    return;
  }
  framework::guarded(MP64_CALLBACK_SITE, [frame] {
    _PulseStatus_1 message;
    std::memcpy(&message, frame, sizeof message);
    // Count is anyone's to set in the host: the fields get what they can hold,
    // the low byte as a rolling counter and the level held to its range.
    const std::int32_t count = Count.get();
    message.set_Counter(count & 0xFF);
    message.set_Level(std::clamp(count * 10.0, -100.0, 1947.5));
    std::memcpy(frame, &message, sizeof message);
  });
}

namespace {
// Declared once: the registration text "s32 a, s32 b" and the documentation come from here.
constexpr framework::Parameter kAddParameters[] = {{"s32", "a"}, {"s32", "b"}};
constexpr framework::FunctionDeclaration kAdd{"Add", kAddParameters};
constexpr framework::DocFunction kDocumented[] = {framework::documented<kAdd>()};
}  // namespace

std::int32_t framework::plugin_abilities(void* host, TRegisterFn callback) {
  const Ability abilities[] = {
      int_variable("Count", Count),
      can_rx_callback<0x123>("on_can_rx_Pulse", &on_can_rx_Pulse),
      can_pretx_callback<0x321>("on_can_pretx_PulseStatus", &on_can_pretx_PulseStatus),
      custom_function<kAdd>(&Add),
  };
  return register_abilities(host, callback, AutoStart::off, abilities);
}

framework::PluginDocumentation framework::plugin_documentation() {
  return {"Pulse", kDocumented, 1};
}
