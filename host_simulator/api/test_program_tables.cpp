// Linked into every test program of mp64_add_gtest: the program's own copy of
// the host's tables gets the simulator's signal setter, so the setters of
// generated message wrappers encode frames in a test with no plug-in loaded.
// Every other entry stays empty and raises MissingHostEntry as in a plug-in.
#include "framework/globals.h"
#include "host_simulator/bus/signal_codec.h"

namespace {

std::int32_t set_can_signal_value(const TMPSignalLayout* signal, std::uint8_t* data, double value) {
  return signal != nullptr && data != nullptr && host_simulator::write_signal(*signal, data, value)
             ? 1
             : 0;
}

// Before main: com is bound to constant-initialised storage, so it is there already.
const bool kSignalSetterInstalled = [] {
  com.set_can_signal_value = &set_can_signal_value;
  return true;
}();

}  // namespace
