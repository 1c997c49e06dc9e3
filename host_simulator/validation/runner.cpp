// Runs the selected validation checks, each in a child process when asked,
// and turns a crash or a time-out of the child into the check's result.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "host_simulator/protocol/plugin_names.h"
#include "host_simulator/protocol/session.h"
#include "host_simulator/validation/child_process.h"
#include "host_simulator/validation/validation.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace host_simulator {
namespace {

// This file is opened only in a child by write_child_result. Elsewhere it is null, and
// write_progress then writes nothing.
std::FILE* g_result_file = nullptr;

void write_progress(const std::string& line) {
  if (g_result_file != nullptr) {
    std::fprintf(g_result_file, "progress %s\n", line.c_str());
    std::fflush(g_result_file);  // the next step may end the process
  }
}

// The name combines the calling process's id and the check, so runs from different processes do
// not share a file. The directory is the system temp path, or TMPDIR with /tmp as the fallback.
std::string result_file_path(const std::string& check) {
#if defined(_WIN32)
  char directory[MAX_PATH + 1] = {};
  GetTempPathA(sizeof directory, directory);
  return std::string(directory) + "host-simulator-" + std::to_string(_getpid()) + "-" + check +
         ".result";
#else
  const char* directory = std::getenv("TMPDIR");
  return std::string(directory != nullptr ? directory : "/tmp") + "/host-simulator-" +
         std::to_string(getpid()) + "-" + check + ".result";
#endif
}

// Reads back what status_text wrote. Any other text returns false and leaves status unchanged.
bool status_from_text(const std::string& text, CheckStatus& status) {
  for (CheckStatus s : {CheckStatus::passed, CheckStatus::warning, CheckStatus::skipped,
                        CheckStatus::failed, CheckStatus::crashed}) {
    if (text == status_text(s)) {
      status = s;
      return true;
    }
  }
  return false;
}

// The check in a child started with `arguments` after the program and before "--result-file FILE".
CheckResult run_isolated(std::vector<std::string> arguments, const CheckInfo& check,
                         const ValidationOptions& options) {
  CheckResult result;
  result.name = check.name;
  result.description = check.description;
  const std::string file = result_file_path(check.name);
  // A file left from an earlier run is removed first, so only this child's lines are read.
  std::remove(file.c_str());
  // The runner program becomes the first argument and the result file goes last: runner, the given
  // arguments, --result-file, then the file.
  arguments.insert(arguments.begin(), options.isolation_runner);
  arguments.insert(arguments.end(), {"--result-file", file});
  const ChildOutcome child = run_child(arguments, options.timeout_seconds);
  std::ifstream in(file);
  std::string line;
  std::string last_progress;
  bool finished = false;
  // Each line is a key, a space and a value. Progress lines replace one another, so only the
  // latest is kept; a status line marks the result finished only if its text is known; detail
  // lines are added in order. Lines with other keys are ignored.
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "progress") {
      last_progress = value;
    } else if (key == "status") {
      finished = status_from_text(value, result.status);
    } else if (key == "detail") {
      result.details.push_back(value);
    }
  }
  in.close();
  std::remove(file.c_str());
  // If the child never started, the reason from run_child is the only detail added. A started
  // child counts as finished only with a readable status, and its exit code is used only when
  // there is none.
  if (!child.started) {
    result.status = CheckStatus::crashed;
    result.details.push_back(child.reason);
  } else if (child.timed_out || child.crashed || !finished) {
    result.status = CheckStatus::crashed;
    // The cause goes before the child's own details. For example, a 10 s limit that runs out
    // during probing gives "timed out after 10.000000 s, while probing …", because std::to_string
    // prints six decimals.
    std::string why = child.timed_out
                          ? "timed out after " + std::to_string(options.timeout_seconds) + " s"
                      : child.crashed ? "the plug-in crashed the host: " + child.reason
                                      : "the check ended with status " +
                                            std::to_string(child.exit_code) + " before its result";
    if (!last_progress.empty()) {
      why += ", while " + last_progress;
    }
    result.details.insert(result.details.begin(), why);
  }
  return result;
}

// Run on its own with an empty description, only to learn whether the plug-in loads.
const CheckInfo kLoadCheck = {"load", ""};

// Every check but the reading of the export table works on the loaded plug-in.
bool needs_loaded_plugin(const char* check) {
  return std::string(check) != "exports-in-file" && std::string(check) != kLoadCheck.name;
}

// A warning still counts as loaded.
bool loaded(const CheckResult& load) {
  return load.status == CheckStatus::passed || load.status == CheckStatus::warning;
}

CheckResult skipped_unloadable(const CheckInfo& check) {
  CheckResult result;
  result.name = check.name;
  result.description = check.description;
  result.status = CheckStatus::skipped;
  result.details.emplace_back("the plug-in does not load (see \"load\")");
  return result;
}

CheckResult run_one(const std::string& path, const CheckInfo& check,
                    const ValidationOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  // With no isolation runner the check runs in this process without progress; otherwise it runs in
  // a child. The measured seconds include starting the child and reading its file.
  CheckResult result = options.isolation_runner.empty()
                           ? run_check(path, check.name, options, nullptr)
                           : run_isolated({"validate-check", path, check.name, "--seed",
                                           std::to_string(options.seed), "--iterations",
                                           std::to_string(options.iterations)},
                                          check, options);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace

const char* status_text(CheckStatus status) {
  switch (status) {
    case CheckStatus::passed:
      return "passed";
    case CheckStatus::warning:
      return "warning";
    case CheckStatus::skipped:
      return "skipped";
    case CheckStatus::failed:
      return "failed";
    case CheckStatus::crashed:
      return "crashed";
  }
  // Reached only for a value outside the enumerators.
  return "failed";
}

std::size_t ValidationReport::count(CheckStatus status) const {
  return static_cast<std::size_t>(std::count_if(
      checks.begin(), checks.end(), [status](const CheckResult& c) { return c.status == status; }));
}
std::size_t ValidationReport::passed() const {
  // passed counts warnings too and failed counts crashes, which is how the report formats total
  // them.
  return count(CheckStatus::passed) + count(CheckStatus::warning);
}
std::size_t ValidationReport::failed() const {
  return count(CheckStatus::failed) + count(CheckStatus::crashed);
}

ValidationReport validate_plugin(const std::string& path, const ValidationOptions& options,
                                 std::string& error) {
  ValidationReport report;
  report.plugin = path;
  report.seed = options.seed;
  const auto& checks = validation_checks();
  auto known = [&](const std::string& name) {
    return std::any_of(checks.begin(), checks.end(),
                       [&](const CheckInfo& c) { return name == c.name; });
  };
  // Every name in --include and --exclude must be known before any check runs. The first unknown
  // one returns an empty report with the error set.
  for (const auto* list : {&options.include, &options.exclude}) {
    for (const std::string& name : *list) {
      if (!known(name)) {
        error = "no check is named \"" + name + "\" (see --list)";
        return report;
      }
    }
  }
  auto listed = [](const std::vector<std::string>& list, const char* name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  std::optional<bool> loads;  // known once the load check ran
  for (const CheckInfo& check : checks) {
    // A check runs if --include is empty or names it, and --exclude does not name it.
    if ((!options.include.empty() && !listed(options.include, check.name)) ||
        listed(options.exclude, check.name)) {
      continue;
    }
    if (needs_loaded_plugin(check.name)) {
      // The first check that needs a loaded plug-in runs the load check once, without adding its
      // result to the report. After that, every such check is skipped if the plug-in did not load.
      if (!loads) {
        loads = loaded(run_one(path, kLoadCheck, options));
      }
      if (!*loads) {
        report.checks.push_back(skipped_unloadable(check));
        continue;
      }
    }
    CheckResult result = run_one(path, check, options);
    // A selected load check sets loads itself, so later checks reuse its result instead of running
    // it again.
    if (std::string(check.name) == kLoadCheck.name) {
      loads = loaded(result);
    }
    // Under --strict a warning becomes a failure, marked by a new first detail line.
    if (options.strict && result.status == CheckStatus::warning) {
      result.status = CheckStatus::failed;
      result.details.insert(result.details.begin(), "a warning, failed by --strict:");
    }
    report.checks.push_back(std::move(result));
  }
  return report;
}

namespace {

// The child's side: the check's progress and result in `result_file`.
int write_child_result(const std::string& result_file,
                       const std::function<CheckResult(void (*)(const std::string&))>& check) {
#if defined(_WIN32)
  // A crash ends this process at once with its exception code, without an error box
  // or a debugger's dump in anyone's output.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // Ending with the exception code makes run_child in the parent see a code from 0xC0000000 up and
  // report it as a crash with its signal-style reason.
  SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* info) -> LONG {
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
  });
  // What the plug-in prints goes to standard error: the parent's output (serve's
  // answers) is never the child's to write.
  _dup2(2, 1);
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
#else
  dup2(2, 1);
#endif
  g_result_file = std::fopen(result_file.c_str(), "w");
  // Without a result file the child returns 2. The parent then finds no status and reports the
  // check as ended with status 2 before its result.
  if (g_result_file == nullptr) {
    std::fprintf(stderr, "host-simulator: cannot write '%s'\n", result_file.c_str());
    return 2;
  }
  // Progress lines are written and flushed while the check runs, but the status and details only
  // once it returns, so a crash leaves progress lines and no status.
  const CheckResult result = check(&write_progress);
  std::fprintf(g_result_file, "status %s\n", status_text(result.status));
  for (const std::string& detail : result.details) {
    std::string one_line = detail;
    // Newlines in a detail become spaces, since the parent reads one detail per line.
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    std::fprintf(g_result_file, "detail %s\n", one_line.c_str());
  }
  std::fclose(g_result_file);
  g_result_file = nullptr;
  // The return is 0 even for a failed check, because the outcome is in the file.
  return 0;
}

}  // namespace

int run_check_in_child(const std::string& path, const std::string& name,
                       const ValidationOptions& options, const std::string& result_file) {
  return write_child_result(result_file, [&](void (*progress)(const std::string&)) {
    return run_check(path, name, options, progress);
  });
}

int run_set_check_in_child(const std::vector<std::string>& paths, const std::string& result_file) {
  return write_child_result(result_file, [&](void (*progress)(const std::string&)) {
    return check_plugin_set(paths, progress);
  });
}

ValidationReport validate_plugins(const std::vector<std::string>& paths,
                                  const ValidationOptions& options, std::string& error) {
  // A single path is validated alone, with no set check and no label prefix on check names.
  if (paths.size() == 1) {
    return validate_plugin(paths.front(), options, error);
  }
  // A path given twice is refused before any check runs, with an empty report.
  if (const std::string twice = repeated_plugin(paths); !twice.empty()) {
    error = repeated_plugin_text(twice);
    return {};
  }
  const std::string together = plugin_set_check().name;
  auto listed = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), together) != list.end();
  };
  // The check of the set is named like the others in --include and --exclude.
  ValidationOptions alone = options;
  for (auto* list : {&alone.include, &alone.exclude}) {
    list->erase(std::remove(list->begin(), list->end(), together), list->end());
  }
  // An --include that names only the set check skips every per-plug-in check. Without this, the
  // emptied include list would let validate_plugin run all of them.
  const bool only_together = !options.include.empty() && alone.include.empty();
  ValidationReport report;
  report.seed = options.seed;
  const std::vector<std::string> labels = plugin_labels(paths);
  bool each_loads = true;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // report.plugin lists every path, even when the per-plug-in checks are skipped.
    report.plugin += (i == 0 ? "" : " ") + paths[i];
    if (only_together) {
      continue;
    }
    const ValidationReport one = validate_plugin(paths[i], alone, error);
    // An error from one plug-in, such as an unknown check name, ends the run with the checks
    // gathered so far.
    if (!error.empty()) {
      return report;
    }
    for (CheckResult check : one.checks) {
      // Only a load check present in the plug-in's results is looked at, so a load run only lazily
      // inside validate_plugin does not count here.
      if (check.name == kLoadCheck.name && !loaded(check)) {
        each_loads = false;
      }
      // Names get the plug-in's label as a prefix: label A and check load give A/load.
      check.name = labels[i] + "/" + check.name;
      report.checks.push_back(std::move(check));
    }
  }
  // The set check follows the same include and exclude rule as the other checks.
  if ((!options.include.empty() && !listed(options.include)) || listed(options.exclude)) {
    return report;
  }
  const CheckInfo& check = plugin_set_check();
  CheckResult result;
  if (!each_loads) {
    result.name = check.name;
    result.description = check.description;
    result.status = CheckStatus::skipped;
    result.details.emplace_back("a plug-in does not load alone (see its \"load\")");
  } else {
    const auto start = std::chrono::steady_clock::now();
    // run_isolated puts the runner in front and --result-file after the paths.
    std::vector<std::string> arguments{"validate-together"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    result = options.isolation_runner.empty() ? check_plugin_set(paths, nullptr)
                                              : run_isolated(arguments, check, options);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (options.strict && result.status == CheckStatus::warning) {
    result.status = CheckStatus::failed;
    result.details.insert(result.details.begin(), "a warning, failed by --strict:");
  }
  report.checks.push_back(std::move(result));
  return report;
}

}  // namespace host_simulator
