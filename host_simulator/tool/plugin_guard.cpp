/*
 * Adapts mp64's fault hook to the caller's FatalEnd callback. The callback is kept in a file-level
 * pointer and reached through a converting function.
 */
#include "plugin_guard.h"

#include "mp64/simulator.h"

namespace host_simulator::tool {
namespace {

void (*g_last_words)(const FatalEnd&) = nullptr;

void pass_last_words(const mp64::FatalEnd& end) {
  // The kind is converted by a plain cast, so EndKind values must match mp64's numerically.
  g_last_words({static_cast<EndKind>(end.kind), end.ability, end.line, end.status});
}

}  // namespace

void guard_plugin(double call_timeout_seconds, void (*last_words)(const FatalEnd&)) {
  g_last_words = last_words;
  mp64::contain_faults(call_timeout_seconds, last_words != nullptr ? pass_last_words : nullptr);
}

}  // namespace host_simulator::tool
