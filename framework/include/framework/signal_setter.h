// Writing a signal into a frame's data bytes through the host's signal setter,
// as generated message wrappers (mp64-messages) do.
#pragma once

#include <cstdint>

#include "framework/globals.h"
#include "framework/host_entry.h"
#include "framework/signal_layout.h"

namespace framework {

// Raises MissingHostEntry while the host has not handed its tables over.
inline void set_can_signal(const TMPSignalLayout& signal, std::uint8_t* data, double value) {
  require_entry(com.set_can_signal_value, "com.set_can_signal_value")(&signal, data, value);
}

}  // namespace framework
