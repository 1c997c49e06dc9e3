/*
 * Registers the user-facing "validate" subcommand and two hidden ones, "validate-check" and
 * "validate-together", on a CLI11 app. Each callback only stores a closure into `action`, so
 * parsing and running happen in separate steps. The option storage is held in shared_ptr objects
 * that both the parser bindings and the closures capture, which keeps it alive after add_validate
 * returns. Running validate checks that the plug-in files are readable, fills in how checks are
 * run, calls mp64::validate, writes any JSON and JUnit reports, and then prints the text report.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

#include "commands.h"
#include "mp64/simulator.h"

namespace host_simulator::tool {
namespace {

// Holds everything the validate command line fills in; `validation` is handed on to
// mp64::validate, and `in_process` is copied into it there first.
struct ValidateOptions {
  std::vector<std::string> plugins;
  mp64::ValidationSettings validation;
  std::string json;
  std::string junit;
  bool in_process = false;
  bool list = false;
};

// The stream state is tested only after writing, so a file that cannot be opened and a write that
// fails both give the same message and false.
bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) {
    std::fprintf(stderr, "host-simulator: cannot write '%s'\n", path.c_str());
    return false;
  }
  return true;
}

// Prints one line per check, with the name left-aligned in 30 columns; it always exits with status
// 0.
int list_checks() {
  for (const mp64::CheckDescription& check : mp64::validation_checks()) {
    std::fprintf(mp64::tool_output(), "%-30s %s\n", check.name.c_str(), check.description.c_str());
  }
  return 0;
}

// Exit status is 1 for an unreadable plug-in file or any failed check, and 2 when mp64::validate
// throws or a report file cannot be written.
int validate(ValidateOptions& options) {
  try {
    for (const std::string& plugin : options.plugins) {
      mp64::check_readable_file(plugin);
    }
  } catch (const mp64::Error& e) {
    std::fprintf(stderr, "host-simulator: %s\n", e.what());
    return 1;
  }
  mp64::ValidationSettings& v = options.validation;
  v.in_process = options.in_process;
  // The runner stays empty for in-process runs and is set from mp64::running_program() only
  // otherwise.
  v.runner = options.in_process ? std::string() : mp64::running_program();
  mp64::Validation validation;
  try {
    validation = mp64::validate(options.plugins, v);
  } catch (const mp64::Error& e) {
    std::fprintf(stderr, "host-simulator: %s\n", e.what());
    return 2;
  }
  // The || short-circuits, so if the JSON report fails the JUnit file is not attempted. The text
  // report is printed only after both report files are written.
  if ((!options.json.empty() && !write_file(options.json, validation.json)) ||
      (!options.junit.empty() && !write_file(options.junit, validation.junit))) {
    return 2;
  }
  std::fputs(validation.report.c_str(), mp64::tool_output());
  return validation.failed == 0 ? 0 : 1;
}

// A seed is any 64-bit number, given in decimal or 0x-hexadecimal; never negative.
const CLI::Validator kSeed(
    [](std::string& text) {
      // errno must be cleared first because strtoull sets it only on overflow. Base 0 takes
      // decimal, 0x hexadecimal, and also treats a leading 0 as octal.
      errno = 0;
      char* end = nullptr;
      std::strtoull(text.c_str(), &end, 0);
      // strtoull accepts a minus sign and wraps the value, so '-' is refused from the text; an
      // empty text leaves `end` on its terminator, hence the empty test. For example "0x10"
      // passes, while "-1" and "12abc" (end stops on 'a') do not.
      const bool ok =
          !text.empty() && text.find('-') == std::string::npos && *end == '\0' && errno == 0;
      return ok ? std::string() : "a seed is a number from 0 to 2^64-1, got " + text;
    },
    "0..2^64-1");

// Seconds per check: above 0, and at most what a child's deadline can count.
const CLI::Validator kAboveZero(
    [](std::string& text) {
      // stod throws when there are no digits or the value is out of range; it stops at the first
      // character that is not part of a number, so "5s" reads as 5.
      try {
        const double seconds = std::stod(text);
        // Written as !(seconds > 0) so that NaN is refused too; a seconds <= 0 test would let it
        // through.
        if (!(seconds > 0)) {
          return "must be above 0, got " + text;
        }
        return seconds <= 1e6 ? std::string() : "must be at most 1000000, got " + text;
      } catch (const std::exception&) {
        return "needs a number of seconds, got " + text;
      }
    },
    "> 0");

// Shared by validate and validate-check, so a single check run on its own takes the same --seed
// and --iterations as a whole run.
void add_run_options(CLI::App& command, mp64::ValidationSettings& v) {
  command
      .add_option("--seed", v.seed,
                  "replays the random inputs of a run (printed in every "
                  "report; default: a new one)")
      ->check(kSeed);
  command.add_option("--iterations", v.iterations, "inputs per ability for ability-fuzz")
      ->check(CLI::Range(1, 100000000))
      ->capture_default_str();
}

}  // namespace

void add_validate(CLI::App& app, Action& action) {
  auto options = std::make_shared<ValidateOptions>();
  // The default seed is drawn once, when the options are registered; random_device yields an
  // unsigned int, so a default seed is narrower than the 64 bits --seed accepts.
  options->validation.seed = std::random_device{}();
  CLI::App* command =
      app.add_subcommand("validate",
                         "runs the validation checks, each in a child process; the last line is "
                         "\"N passed, M failed\", exit status 0 only when none failed");
  command->add_option("PLUGIN", options->plugins,
                      "the plug-in file (.mp64); several: each alone, then the check "
                      "\"plugins-together\" of them in one host");
  // PLUGIN is not marked required, so --list can stand alone; the callback enforces PLUGIN
  // otherwise.
  command->add_flag("--list", options->list, "names every check with a line on what it checks")
      ->excludes(command->get_option("PLUGIN"));
  add_run_options(*command, options->validation);
  command->add_option("--timeout", options->validation.timeout_seconds, "seconds per check")
      ->check(kAboveZero)
      ->capture_default_str();
  command->add_option("--include", options->validation.include, "runs only this check")
      ->type_name("NAME");
  command->add_option("--exclude", options->validation.exclude, "leaves this check out")
      ->type_name("NAME");
  command->add_option("--json", options->json, "writes a JSON report")->type_name("FILE");
  command->add_option("--junit", options->junit, "writes a JUnit XML report")->type_name("FILE");
  command->add_flag("--strict", options->validation.strict,
                    "every warning is a failure (exit status 1)");
  command->add_flag("--in-process", options->in_process,
                    "runs the checks in this process (a crashing plug-in then ends it)");
  // `action` is captured by reference, so the Action passed in must outlive parsing.
  command->callback([options, &action] {
    if (options->list) {
      action = [] { return list_checks(); };
      return;
    }
    if (options->plugins.empty()) {
      // The RequiredError names both ways of calling the command.
      throw CLI::RequiredError("PLUGIN (or --list)");
    }
    action = [options] { return validate(*options); };
  });

  // One check, run by validate in a child process; not for users.
  auto child = std::make_shared<ValidateOptions>();
  auto check = std::make_shared<std::string>();
  auto result_file = std::make_shared<std::string>();
  // group("") keeps the subcommand out of the help text.
  CLI::App* child_command = app.add_subcommand("validate-check", "")->group("");
  auto child_plugin = std::make_shared<std::string>();
  child_command->add_option("PLUGIN", *child_plugin)->required();
  child_command->add_option("CHECK", *check)->required();
  child_command->add_option("--result-file", *result_file)->required();
  // Only the seed and iterations are registered here, so the child's other validation settings
  // keep their defaults.
  add_run_options(*child_command, child->validation);
  child_command->callback([child, child_plugin, check, result_file, &action] {
    action = [child, child_plugin, check, result_file] {
      return mp64::run_validation_check(*child_plugin, *check, child->validation, *result_file);
    };
  });

  // The check of plug-ins together, in a child process likewise.
  auto set_plugins = std::make_shared<std::vector<std::string>>();
  auto set_result_file = std::make_shared<std::string>();
  CLI::App* set_command = app.add_subcommand("validate-together", "")->group("");
  set_command->add_option("PLUGIN", *set_plugins)->required();
  set_command->add_option("--result-file", *set_result_file)->required();
  set_command->callback([set_plugins, set_result_file, &action] {
    action = [set_plugins, set_result_file] {
      return mp64::run_validation_set_check(*set_plugins, *set_result_file);
    };
  });
}

}  // namespace host_simulator::tool
