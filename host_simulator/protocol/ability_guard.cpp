#include "host_simulator/protocol/ability_guard.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace host_simulator {
namespace {

// Read by the crash handler, so plain pointers to texts that outlive the call.
const std::string* g_ability = nullptr;
const std::string* g_step = nullptr;
void (*g_before_exit)() = nullptr;

void put(const char* text, std::size_t n) { write_all(2, text, n); }
void put(const char* text) { put(text, std::strlen(text)); }
void put(const std::string* text) { put(text->data(), text->size()); }

const char* signal_text(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "a bad memory access (SIGSEGV)";
    case SIGILL:
      return "an illegal instruction (SIGILL)";
    case SIGFPE:
      return "an arithmetic fault (SIGFPE)";
    case SIGABRT:
      return "an abort (SIGABRT)";
#if !defined(_WIN32)
    case SIGBUS:
      return "a bad memory access (SIGBUS)";
#endif
    default:
      return "a fatal signal";
  }
}

// Async-signal-safe: writes, then leaves without running anything of the plug-in.
void report_and_exit(const char* what) {
  if (g_before_exit != nullptr) {
    g_before_exit();
  }
  if (g_ability != nullptr) {
    put("host-simulator: the plug-in crashed in ");
    put(g_ability);
  } else {
    put("host-simulator: the host simulator itself crashed (not inside an ability)");
  }
  if (g_step != nullptr) {
    put(" ");
    put(g_step);
  }
  put(": ");
  put(what);
  put("\n");
  std::_Exit(1);
}

extern "C" void on_fatal_signal(int signal) { report_and_exit(signal_text(signal)); }

void on_terminate() { report_and_exit("an exception that nothing caught"); }

}  // namespace

void write_all(int fd, const char* text, std::size_t n) noexcept {
#if defined(_WIN32)
  (void)_write(fd, text, static_cast<unsigned>(n));
#else
  while (n > 0) {
    const ssize_t written = ::write(fd, text, n);
    if (written <= 0) {
      return;
    }
    text += written;
    n -= static_cast<std::size_t>(written);
  }
#endif
}

AbilityScope::AbilityScope(const std::string& ability) : previous_(g_ability) {
  g_ability = &ability;
}

AbilityScope::~AbilityScope() { g_ability = previous_; }

const std::string* current_ability() { return g_ability; }

void set_current_step(const std::string* step) { g_step = step; }

void report_crashes(void (*before_exit)()) {
  g_before_exit = before_exit;
#if !defined(_WIN32)
  // The handler runs on a stack of its own, so a plug-in that overflows its stack is reported too.
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_ONSTACK;
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
    sigaction(signal, &action, nullptr);
  }
#else
  // The C runtime turns access violations and the like into these signals.
  for (const int signal : {SIGSEGV, SIGILL, SIGFPE, SIGABRT}) {
    std::signal(signal, on_fatal_signal);
  }
#endif
  std::set_terminate(on_terminate);
}

std::string fault_line(const AbilityFault& fault) {
  std::string line = fault.ability() + " let an exception out";
  if (g_step != nullptr) {
    line += " " + *g_step;
  }
  return line + (fault.detail().empty() ? "" : ": " + fault.detail());
}

}  // namespace host_simulator
