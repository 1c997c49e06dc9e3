#include "framework/callback_guard.h"

#include "framework/globals.h"
#include "framework/logging.h"

namespace framework {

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
