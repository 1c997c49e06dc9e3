#include "host_simulator/protocol/fault_report.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/console_capture.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace host_simulator {
namespace {

void (*g_last_words)(const FatalEnd&) = nullptr;
#if defined(_WIN32)
bool g_plugin_faults_only = false;  // the library: faults outside abilities are the program's
#endif
std::atomic<bool> g_ending{false};

// ---- one line, built without allocating ----

char g_line[2048];
std::size_t g_length = 0;

void add(const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n && g_length + 1 < sizeof g_line; ++i) {
    g_line[g_length++] = text[i];
  }
  g_line[g_length] = '\0';
}
void add(const char* text) { add(text, std::strlen(text)); }
void add(const std::string* text) { add(text->data(), text->size()); }
void add_number(long long value) {
  char digits[24];
  std::size_t n = 0;
  const bool negative = value < 0;
  auto magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                            : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) {
    add("-");
  }
  while (n > 0) {
    add(&digits[--n], 1);
  }
}

void add_step() {
  if (const std::string* step = current_step()) {
    add(" ");
    add(step);
  }
}

// Writes the last words and the line, then leaves without running anything of the plug-in.
[[noreturn]] void finish(EndKind kind, int status) {
  // A second fault while ending (a plug-in thread, the last words themselves) just ends.
  if (g_ending.exchange(true)) {
    std::_Exit(status);
  }
  const std::string* ability = current_ability();
  drain_plugin_console();
  if (g_last_words != nullptr) {
    g_last_words({kind, ability != nullptr ? ability->c_str() : nullptr, g_line, status});
  }
  write_all(2, "host-simulator: ", 16);
  write_all(2, g_line, g_length);
  write_all(2, "\n", 1);
  std::_Exit(status);
}

[[noreturn]] void end_by_crash(const char* what) {
  g_length = 0;
  if (const std::string* ability = current_ability()) {
    add("the plug-in crashed in ");
    add(ability);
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
  g_length = 0;
  add(signal == SIGINT ? "interrupted (SIGINT)" : "terminated (SIGTERM)");
  if (const std::string* ability = current_ability()) {
    add(" in ");
    add(ability);
  }
  add_step();
  finish(EndKind::interrupted, 128 + signal);
}

void on_terminate() { end_by_crash("an exception that nothing caught"); }

// ---- deadlines of calls into abilities ----

// The watchdog sleeps until a call starts, then until that call's deadline; a
// call that ends in time costs two atomic stores and a clock read, nothing more.
class Watchdog {
 public:
  void started() noexcept {
    deadline_.store(now() + limit_.load(), std::memory_order_relaxed);
    generation_.fetch_add(1);  // odd: a call runs
    if (idle_.load()) {
      const std::lock_guard<std::mutex> lock(mutex_);
      wake_.notify_one();
    }
  }
  void finished() noexcept { generation_.fetch_add(1); }
  void set_limit(std::int64_t ns) {
    limit_ = ns;
    const std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_one();
  }
  [[nodiscard]] std::int64_t limit() const { return limit_; }
  void start_thread() {
    std::call_once(started_, [this] { std::thread([this] { watch(); }).detach(); });
  }
  [[nodiscard]] bool running() const { return limit_ > 0; }

 private:
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // While calls come and go, it looks again once per time limit instead of
  // being woken by each: a call that starts meanwhile has its deadline later.
  [[noreturn]] void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::uint64_t seen = generation_.load();
    for (;;) {
      const std::uint64_t generation = generation_.load();
      const std::int64_t limit = limit_.load();
      if (generation % 2 == 1 && limit > 0) {
        const std::int64_t deadline = deadline_.load(std::memory_order_relaxed);
        if (now() < deadline) {
          wake_.wait_for(lock, std::chrono::nanoseconds(deadline - now()));
        } else if (generation_.load() == generation) {
          expired();
        }
      } else if (generation != seen && limit > 0) {
        seen = generation;
        wake_.wait_for(lock, std::chrono::nanoseconds(limit));
      } else {
        idle_ = true;
        wake_.wait(lock, [&] { return generation_.load() != generation && limit_.load() > 0; });
        idle_ = false;
      }
    }
  }

  [[noreturn]] void expired() {
    g_length = 0;
    const std::string* ability = current_ability();
    add(ability != nullptr ? ability->c_str() : "an ability");
    add(" did not return within ");
    const std::int64_t ms = limit_.load() / 1000000;
    add_number(ms / 1000);
    if (ms % 1000 != 0) {
      const char fraction[4] = {'.', static_cast<char>('0' + ms % 1000 / 100),
                                static_cast<char>('0' + ms % 100 / 10), '\0'};
      add(fraction);
    }
    add(" s");
    add_step();
    finish(EndKind::timed_out, 1);
  }

  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::int64_t> deadline_{0};
  std::atomic<std::int64_t> limit_{10'000'000'000};
  std::atomic<bool> idle_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::once_flag started_;
};

Watchdog& watchdog() {
  static Watchdog* dog = new Watchdog;  // never destroyed: it may outlive main's statics
  return *dog;
}
std::atomic<bool> g_watching{false};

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
  g_last_words = last_words;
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
  g_last_words = last_words;
#if !defined(_WIN32)
  install_fatal_handler(on_fatal_signal_in_plugin, true);
#else
  g_plugin_faults_only = true;
  ULONG reserve = 64 * 1024;
  SetThreadStackGuarantee(&reserve);
  start_overflow_reporter();
  AddVectoredExceptionHandler(1, &on_exception);
#endif
  watch_call_deadlines();
}

void watch_call_deadlines() {
  g_watching = true;
  if (watchdog().running()) {
    watchdog().start_thread();
  }
}

void set_call_timeout(double seconds) {
  const double ns = seconds * 1e9;
  watchdog().set_limit(ns > 0 && ns < 9e18 ? static_cast<std::int64_t>(ns) : 0);
  if (g_watching && watchdog().running()) {
    watchdog().start_thread();
  }
}

double call_timeout() { return static_cast<double>(watchdog().limit()) / 1e9; }

void call_started() noexcept {
  if (g_watching.load(std::memory_order_relaxed)) {
    watchdog().started();
  }
}

void call_finished() noexcept {
  if (g_watching.load(std::memory_order_relaxed)) {
    watchdog().finished();
  }
}

void end_by_exit(const char* function, int status) {
  g_length = 0;
  const std::string* ability = current_ability();
  add(ability != nullptr ? ability->c_str() : "the plug-in (outside any ability)");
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
