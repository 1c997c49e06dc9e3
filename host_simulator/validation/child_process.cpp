/*
 * Starts another program, waits for it under a time limit and reports whether it started, ran out
 * of time, crashed or exited, with a one-line reason. On Windows it uses CreateProcessW; elsewhere
 * it uses fork and execv. Both run_child versions fill the same ChildOutcome, so callers read
 * crashes and time-outs the same way on either platform, and on Windows the crash text is worded
 * like a Linux signal. executable_path gives the running program's own path, read from the module
 * file name or from /proc/self/exe.
 */
#include "host_simulator/validation/child_process.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#endif

namespace host_simulator {

#if defined(_WIN32)

namespace {

// Quoting by the rules the C runtime uses to split a command line.
std::wstring quoted(const std::string& argument) {
  // The bytes widened one by one are used only when the UTF-8 conversion fails. The first call
  // passes no buffer to ask for the length, which counts the terminating null, so the resize
  // afterwards drops that null.
  std::wstring wide(argument.begin(), argument.end());
  const int n = MultiByteToWideChar(CP_UTF8, 0, argument.c_str(), -1, nullptr, 0);
  if (n > 0) {
    wide.assign(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, argument.c_str(), -1, wide.data(), n);
    wide.resize(wide.size() - 1);
  }
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  // Backslashes are counted and written only once the next character is known. Before a quote they
  // are doubled and one more escapes the quote; elsewhere they stay as they are. For example, a
  // backslash followed by a quote becomes three backslashes and the quote.
  for (wchar_t c : wide) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled so they do not escape the closing quote added next.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// A crash told as on Linux, where the fault has a signal of its own.
std::string exception_reason(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_IN_PAGE_ERROR:
      return "signal 11 (Segmentation fault)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
      return "signal 8 (Floating point exception)";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      return "signal 4 (Illegal instruction)";
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
      return text;
    }
  }
}

}  // namespace

ChildOutcome run_child(const std::vector<std::string>& argv, double timeout_seconds) {
  ChildOutcome outcome;
  std::wstring command;
  for (const std::string& a : argv) {
    // Arguments are joined by single spaces and each is quoted even when it has no space, so an
    // empty argument still reaches the child as one argument.
    command += (command.empty() ? L"" : L" ") + quoted(a);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A loaded machine (Wine's server above all) may refuse a start now and then: try again.
  bool started = false;
  // There are up to four attempts, with waits of 100, 200 and 300 ms before the second, third and
  // fourth.
  for (int attempt = 0; attempt < 4 && !started; ++attempt) {
    if (attempt > 0) {
      Sleep(static_cast<DWORD>(100 * attempt));
    }
    // CreateProcessW may write into its command-line buffer, which is why data() of the non-const
    // string is passed. No handles are inherited.
    started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process) != 0;
  }
  if (!started) {
    outcome.reason = "cannot start " + argv[0];
    return outcome;
  }
  outcome.started = true;
  // The limit is in milliseconds and truncated, so 2.5 s gives 2500.
  const auto limit = static_cast<DWORD>(timeout_seconds * 1000.0);
  if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 1);
    // Waiting after TerminateProcess makes sure the exit code read below is final. A timed-out
    // child therefore reports the code 1 given here, and the check below keeps it from counting as
    // a crash.
    WaitForSingleObject(process.hProcess, INFINITE);
    outcome.timed_out = true;
    outcome.reason = "timed out";
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  outcome.exit_code = static_cast<int>(code);
  // Exit codes from 0xC0000000 up are error-severity NTSTATUS values, the range in which unhandled
  // exceptions end a process, so they count as a crash.
  if (!outcome.timed_out && code >= 0xC0000000U) {
    outcome.crashed = true;
    outcome.reason = exception_reason(code);
  }
  return outcome;
}

std::string executable_path() {
  std::vector<char> buffer(32768);
  const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::string(buffer.data(), n);
}

#else

ChildOutcome run_child(const std::vector<std::string>& argv, double timeout_seconds) {
  ChildOutcome outcome;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    outcome.reason = "cannot fork";
    return outcome;
  }
  if (child == 0) {
    // Only execv runs in the child, and it uses the path as given without a PATH search. If it
    // returns, _exit(127) ends the copy without running the parent's atexit handlers or flushing
    // its stdio, so the parent sees exit code 127 rather than a failed start.
    execv(args[0], args.data());
    _exit(127);
  }
  outcome.started = true;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
  int status = 0;
  for (;;) {
    // The child is polled every 2 ms with WNOHANG instead of a blocking wait, so the deadline can
    // be checked between polls.
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // SIGKILL cannot be caught. The blocking waitpid then reaps the child so it does not linger
      // as a zombie.
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      outcome.timed_out = true;
      outcome.reason = "timed out";
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A child ended by a signal is a crash and leaves exit_code at its default; otherwise only the
  // exit status is kept.
  if (WIFSIGNALED(status)) {
    outcome.crashed = true;
    outcome.reason = std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" +
                     strsignal(WTERMSIG(status)) + ")";
  } else {
    outcome.exit_code = WEXITSTATUS(status);
  }
  return outcome;
}

std::string executable_path() {
  std::vector<char> buffer(4096);
  // readlink adds no terminating null, so the length it returns bounds the string. On failure the
  // result is empty.
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return std::string(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

#endif

}  // namespace host_simulator
