// How a run ends when the plug-in will not let it go on: a crash, a call that
// does not return, an exit from inside the plug-in, or a signal from outside.
// Each ends the process with one line on standard error naming the ability and
// the user's step, after the command's last words (its trace, logs, a last
// answer) are written.
#pragma once

#include <cstddef>

namespace host_simulator {

enum class EndKind { crashed, timed_out, exited, interrupted };

// What the last words are about. The texts live until the process ends.
struct FatalEnd {
  EndKind kind;
  const char* ability;  // the innermost ability running, or null
  const char* line;     // the line written on standard error, without the tool's name
  int status;           // the process's exit status
};

// Installs the reports for this process: fatal signals (and, on Windows,
// structured exceptions and the stack's guard page), SIGINT and SIGTERM, and
// deadlines of calls into abilities. `last_words` runs first; it may run on
// another thread or in a signal handler, so it must not allocate or lock.
void report_crashes(void (*last_words)(const FatalEnd&) = nullptr);

// For a process that is not ours (a test program using the library): faults
// inside an ability are reported as above, with the deadlines of calls; a fault
// anywhere else goes to whatever handled it before, and SIGINT, SIGTERM and
// uncaught exceptions stay the program's own.
void report_plugin_crashes(void (*last_words)(const FatalEnd&) = nullptr);

// Deadlines alone: a call past its deadline ends the process with its line.
void watch_call_deadlines();

// The deadline of each call into an ability, in seconds (0: none); 10 unless set.
void set_call_timeout(double seconds);
[[nodiscard]] double call_timeout();

// Marks the outermost call into an ability, for its deadline.
void call_started() noexcept;
void call_finished() noexcept;

// The plug-in called exit (or _exit, abort, ...): `status` is its argument, -1 for abort.
[[noreturn]] void end_by_exit(const char* function, int status);

// A plug-in module's address range: a fault there is the plug-in's own (Windows).
void note_plugin_module(const void* base, std::size_t size) noexcept;

// Writes all of `text` to a file descriptor by plain system calls: safe in a crash handler.
void write_all(int fd, const char* text, std::size_t n) noexcept;

}  // namespace host_simulator
