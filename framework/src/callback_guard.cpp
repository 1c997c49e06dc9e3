/*
 * Records, per thread, which guarded callback is running, and reports a crash in it. GuardedScope
 * saves the previous site and restores it on destruction, so nested scopes unwind in order.
 */
#include "framework/callback_guard.h"

#include "framework/globals.h"
#include "framework/logging.h"

namespace framework {
namespace {

thread_local const CallbackSite* t_guarded = nullptr;

}  // namespace

const CallbackSite* guarded_callback() noexcept { return t_guarded; }

GuardedScope::GuardedScope(const CallbackSite& site) noexcept : previous_(t_guarded) {
  t_guarded = &site;
}

GuardedScope::~GuardedScope() { t_guarded = previous_; }

// Logs at level 1, then asks the host to end the application. Each step swallows its own
// exception, so the second still runs and nothing escapes this noexcept function.
void report_crash(const CallbackSite& site) noexcept {
  constexpr TLogLevel kCrashLevel{1};
  try {
    internal_log(site.file, site.function, site.line, kCrashLevel, "CRASH detected");
  } catch (...) {
  }
  try {
    app.terminate_application();
  } catch (...) {
  }
}

}  // namespace framework
