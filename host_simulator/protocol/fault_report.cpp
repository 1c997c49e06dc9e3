#include "host_simulator/protocol/fault_report.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/console_capture.h"
#include "host_simulator/protocol/last_line.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace host_simulator {
namespace {

using last_line::add;
using last_line::add_ability;
using last_line::add_number;
using last_line::add_step;
using last_line::finish;

#if defined(_WIN32)
bool g_plugin_faults_only = false;  // the library: faults outside abilities are the program's
#endif

[[noreturn]] void end_by_crash(const char* what) {
  last_line::start();
  if (const std::string* ability = current_ability()) {
    add("the plug-in crashed in ");
    add_ability(ability);
  } else {
    add("the host simulator itself crashed (not inside an ability)");
  }
  add_step();
  add(": ");
  add(what);
  finish(EndKind::crashed, 1);
}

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

constexpr const char* kStackOverflow = "a stack overflow (SIGSEGV)";

#if !defined(_WIN32)
// The lowest address of the stack of the thread that installed the reports (the
// one that calls into the plug-in): a fault just below it is a stack overflow.
std::uintptr_t g_stack_low = 0;

void note_stack() {
  pthread_attr_t attributes;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
      g_stack_low = reinterpret_cast<std::uintptr_t>(low);
    }
    pthread_attr_destroy(&attributes);
  }
}

const char* fault_text(int signal, const siginfo_t* info) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  constexpr std::uintptr_t kNear = 1 << 20;  // guard pages and a frame's worth below them
  if (signal == SIGSEGV && g_stack_low != 0 && address + kNear >= g_stack_low &&
      address < g_stack_low + kNear) {
    return kStackOverflow;
  }
  return signal_text(signal);
}

extern "C" void on_fatal_signal(int signal, siginfo_t* info, void* /*context*/) {
  end_by_crash(fault_text(signal, info));
}

struct sigaction g_previous[NSIG];  // the test program's own handlers, for faults not ours

// Inside an ability the fault is the plug-in's; elsewhere it is handed back: with
// the program's handler in place again, the faulting instruction faults anew.
extern "C" void on_fatal_signal_in_plugin(int signal, siginfo_t* info, void* /*context*/) {
  if (current_ability() != nullptr) {
    end_by_crash(fault_text(signal, info));
  }
  sigaction(signal, &g_previous[signal], nullptr);
  if (signal == SIGABRT) {
    raise(signal);
  }
}
#else
extern "C" void on_fatal_signal(int signal) { end_by_crash(signal_text(signal)); }
#endif

extern "C" void on_interrupt(int signal) {
  last_line::start();
  add(signal == SIGINT ? "interrupted (SIGINT)" : "terminated (SIGTERM)");
  if (const std::string* ability = current_ability()) {
    add(" in ");
    add_ability(ability);
  }
  add_step();
  finish(EndKind::interrupted, 128 + signal);
}

void on_terminate() { end_by_crash("an exception that nothing caught"); }

#if defined(_WIN32)
struct Module {
  std::uintptr_t begin;
  std::uintptr_t end;
};
Module g_modules[16];
std::atomic<int> g_module_count{0};

bool in_plugin(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  for (int i = 0; i < g_module_count.load(); ++i) {
    if (a >= g_modules[i].begin && a < g_modules[i].end) {
      return true;
    }
  }
  return false;
}

const char* exception_text(DWORD code) {
  switch (code) {
    case EXCEPTION_STACK_OVERFLOW:
      return kStackOverflow;
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return signal_text(SIGSEGV);
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      return signal_text(SIGILL);
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
      return signal_text(SIGFPE);
    default:
      return nullptr;
  }
}

HANDLE g_overflow_event = nullptr;

// Waits, with a stack of its own, for a stack overflow to report.
DWORD WINAPI report_overflow(void* /*unused*/) {
  WaitForSingleObject(g_overflow_event, INFINITE);
  end_by_crash(exception_text(EXCEPTION_STACK_OVERFLOW));
}

void start_overflow_reporter() {
  if (g_overflow_event == nullptr) {
    g_overflow_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(CreateThread(nullptr, 64 * 1024, &report_overflow, nullptr, 0, nullptr));
  }
}

// First in line for every exception. A stack overflow is reported here, while
// the guard page's reserve still holds; the other faults only when they come
// from the plug-in's own code, so that system code that probes memory under
// its own handlers goes on undisturbed.
LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  const char* what = exception_text(record->ExceptionCode);
  if (what == nullptr) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const bool in_ability = current_ability() != nullptr;
  if (record->ExceptionCode == EXCEPTION_STACK_OVERFLOW && (in_ability || !g_plugin_faults_only)) {
    // Too little stack is left here to write the report: a thread of its own writes it.
    SetEvent(g_overflow_event);
    Sleep(INFINITE);
  }
  if (in_ability && in_plugin(record->ExceptionAddress)) {
    end_by_crash(what);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// Last in line: whatever nobody handled, reported instead of a debugger's dump.
LONG WINAPI on_unhandled(EXCEPTION_POINTERS* info) {
  const char* what = exception_text(info->ExceptionRecord->ExceptionCode);
  end_by_crash(what != nullptr ? what : "an exception of the system");
}

LPTOP_LEVEL_EXCEPTION_FILTER g_program_filter = nullptr;  // the test program's own

// The library's last in line: a fault nobody handled during an ability is the
// plug-in's, also where it lies in code the plug-in called (the C runtime);
// any other goes on to the program's own filter.
LONG WINAPI on_unhandled_in_plugin(EXCEPTION_POINTERS* info) {
  if (current_ability() != nullptr) {
    on_unhandled(info);
  }
  return g_program_filter != nullptr ? g_program_filter(info) : EXCEPTION_CONTINUE_SEARCH;
}
#endif

}  // namespace

void write_all(int fd, const char* text, std::size_t n) noexcept {
#if defined(_WIN32)
  while (n > 0) {
    const int written = _write(fd, text, static_cast<unsigned>(n));
    if (written <= 0) {
      return;
    }
    text += written;
    n -= static_cast<std::size_t>(written);
  }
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

#if !defined(_WIN32)
namespace {

// The handler of the fatal signals runs on a stack of its own, so a plug-in that
// overflows its stack is reported too; `keep_previous` saves the handlers it replaces.
void install_fatal_handler(void (*handler)(int, siginfo_t*, void*), bool keep_previous) {
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  sigaltstack(&stack, nullptr);
  note_stack();
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
    sigaction(signal, &action, keep_previous ? &g_previous[signal] : nullptr);
  }
}

}  // namespace
#endif

void report_crashes(void (*last_words)(const FatalEnd&)) {
  last_line::set_last_words(last_words);
#if !defined(_WIN32)
  install_fatal_handler(on_fatal_signal, false);
  struct sigaction interrupt {};
  interrupt.sa_handler = on_interrupt;
  interrupt.sa_flags = SA_ONSTACK;
  for (const int signal : {SIGINT, SIGTERM}) {
    sigaction(signal, &interrupt, nullptr);
  }
#else
  // No error box, no debugger: the report below is all the user sees.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  ULONG reserve = 64 * 1024;  // room for the handler after a stack overflow
  SetThreadStackGuarantee(&reserve);
  start_overflow_reporter();
  AddVectoredExceptionHandler(1, &on_exception);
  SetUnhandledExceptionFilter(&on_unhandled);
  // The C runtime turns some faults into these signals.
  for (const int signal : {SIGSEGV, SIGILL, SIGFPE, SIGABRT}) {
    std::signal(signal, on_fatal_signal);
  }
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
#endif
  std::set_terminate(on_terminate);
  watch_call_deadlines();
}

void report_plugin_crashes(void (*last_words)(const FatalEnd&)) {
  last_line::set_last_words(last_words);
#if !defined(_WIN32)
  install_fatal_handler(on_fatal_signal_in_plugin, true);
#else
  g_plugin_faults_only = true;
  ULONG reserve = 64 * 1024;
  SetThreadStackGuarantee(&reserve);
  start_overflow_reporter();
  AddVectoredExceptionHandler(1, &on_exception);
  g_program_filter = SetUnhandledExceptionFilter(&on_unhandled_in_plugin);
#endif
  watch_call_deadlines();
}

void end_by_exit(const char* function, int status) {
  last_line::start();
  const std::string* ability = current_ability();
  if (ability != nullptr) {
    add_ability(ability);
  } else {
    add("the plug-in (outside any ability)");
  }
  add(" called ");
  add(function);
  add("(");
  if (status >= 0 || std::strcmp(function, "abort") != 0) {
    add_number(status);
  }
  add(")");
  add_step();
  finish(EndKind::exited, 1);
}

void note_plugin_module(const void* base, std::size_t size) noexcept {
#if defined(_WIN32)
  const int n = g_module_count.load();
  if (n < 16) {
    const auto begin = reinterpret_cast<std::uintptr_t>(base);
    g_modules[n] = {begin, begin + size};
    g_module_count = n + 1;
  }
#else
  (void)base;
  (void)size;
#endif
}

}  // namespace host_simulator
