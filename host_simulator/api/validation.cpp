// The validation checks through the library: a whole run, one check in a
// child, and their names.
#include "host_simulator/validation/validation.h"

#include <cstdlib>

#include "host_simulator/validation/report_formats.h"
#include "mp64/simulator.h"

namespace mp64 {
namespace hs = host_simulator;
namespace {

// Copies the settings field by field. The isolation runner comes from the settings if they name
// one, otherwise from the MP64_HOST_SIMULATOR environment variable, otherwise it keeps the
// ValidationOptions default.
hs::ValidationOptions options_of(const ValidationSettings& settings) {
  hs::ValidationOptions options;
  options.seed = settings.seed;
  options.iterations = settings.iterations;
  options.timeout_seconds = settings.timeout_seconds;
  options.strict = settings.strict;
  options.include = settings.include;
  options.exclude = settings.exclude;
  if (!settings.runner.empty()) {
    options.isolation_runner = settings.runner;
  } else if (const char* runner = std::getenv("MP64_HOST_SIMULATOR")) {
    options.isolation_runner = runner;
  }
  // in_process overrides both sources. An empty runner makes the checks run inside this process.
  if (settings.in_process) {
    options.isolation_runner.clear();
  }
  return options;
}

}  // namespace

Validation validate(const std::string& plugin, const ValidationSettings& settings) {
  return validate(std::vector<std::string>{plugin}, settings);
}

// A failure that validate_plugins reports through the error string becomes an Error. Otherwise
// each check result is copied with its status as text, and the whole report is rendered three
// ways: as text, as JSON and as JUnit.
Validation validate(const std::vector<std::string>& plugins, const ValidationSettings& settings) {
  // An empty list is refused before anything runs.
  if (plugins.empty()) {
    throw Error("no plug-in to validate");
  }
  std::string error;
  const hs::ValidationReport report = hs::validate_plugins(plugins, options_of(settings), error);
  if (!error.empty()) {
    throw Error(error);
  }
  Validation validation;
  for (const hs::CheckResult& r : report.checks) {
    validation.checks.push_back({r.name, hs::status_text(r.status), r.details});
  }
  validation.passed = report.passed();
  validation.failed = report.failed();
  validation.report = hs::report_text(report);
  validation.json = hs::report_json(report);
  validation.junit = hs::report_junit(report);
  return validation;
}

// Runs the one named check as the child of an isolated run and writes its outcome to result_file.
// The returned int is whatever run_check_in_child returns.
int run_validation_check(const std::string& plugin, const std::string& check,
                         const ValidationSettings& settings, const std::string& result_file) {
  hs::ValidationOptions options = options_of(settings);
  options.isolation_runner.clear();  // this is the child
  return hs::run_check_in_child(plugin, check, options, result_file);
}

// The same for the check made over a whole set of plug-ins. It takes no settings at all.
int run_validation_set_check(const std::vector<std::string>& plugins,
                             const std::string& result_file) {
  return hs::run_set_check_in_child(plugins, result_file);
}

// Lists the name and description of each check, in the order hs::validation_checks yields them.
std::vector<CheckDescription> validation_checks() {
  std::vector<CheckDescription> checks;
  for (const hs::CheckInfo& check : hs::validation_checks()) {
    checks.push_back({check.name, check.description});
  }
  return checks;
}

}  // namespace mp64
