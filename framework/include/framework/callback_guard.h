// The catch-all guard every callback body runs under: nothing may leave a
// callback towards the host. On an exception the guard logs "CRASH detected"
// at level 1 with the callback's file, function and line, then asks the host
// to end the run (app.terminate_application).
//
//   void on_shortcut_ReadVer(std::int32_t) {
//     framework::guarded(MP64_CALLBACK_SITE, [] { ReadVer(); });
//   }
//   std::int32_t ReadVer() {
//     return framework::guarded(MP64_CALLBACK_SITE, 270, [] { ...; return 0; });
//   }
#pragma once

#include <cstdint>

namespace framework {

// Where a callback is, as the crash log names it.
struct CallbackSite {
  const char* file;
  const char* function;
  std::int32_t line;
};

// Logs the crash and asks the host to terminate; drops any failure of either.
void report_crash(const CallbackSite& site) noexcept;

// The callback whose guarded body runs on this thread: a log line written in
// the body names it as its function, not the lambda's operator().
const CallbackSite* guarded_callback() noexcept;

class GuardedScope {
 public:
  explicit GuardedScope(const CallbackSite& site) noexcept;
  ~GuardedScope();
  GuardedScope(const GuardedScope&) = delete;
  GuardedScope& operator=(const GuardedScope&) = delete;

 private:
  const CallbackSite* previous_;
};

// Runs `body`; after an exception reports the crash.
template <class Body>
void guarded(const CallbackSite& site, Body&& body) noexcept {
  const GuardedScope scope(site);
  try {
    body();
  } catch (...) {
    report_crash(site);
  }
}

// Runs `body` and answers its result; after an exception reports the crash
// and answers `on_crash`.
template <class Result, class Body>
Result guarded(const CallbackSite& site, Result on_crash, Body&& body) noexcept {
  const GuardedScope scope(site);
  try {
    return body();
  } catch (...) {
    report_crash(site);
    return on_crash;
  }
}

}  // namespace framework

// The calling callback's source file, own function name and line.
#define MP64_CALLBACK_SITE \
  ::framework::CallbackSite { __FILE__, __func__, __LINE__ }
