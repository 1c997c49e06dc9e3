#include <cstdio>
#include <fstream>
#include <random>

#include "commands.h"
#include "host_simulator/validation/child_process.h"
#include "host_simulator/validation/report_formats.h"
#include "host_simulator/validation/validation.h"

namespace host_simulator::tool {
namespace {

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) {
    std::fprintf(stderr, "host-simulator: cannot write '%s'\n", path.c_str());
    return false;
  }
  return true;
}

// Reads the options shared by validate and validate-check; false on a bad one.
bool read_options(const std::vector<std::string>& options, ValidationOptions& v, std::string& json,
                  std::string& junit, std::string& result_file, bool& in_process) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& o = options[i];
    if (o == "--in-process") {
      in_process = true;
      continue;
    }
    if (i + 1 >= options.size()) {
      std::fprintf(stderr, "host-simulator: %s needs a value\n", o.c_str());
      return false;
    }
    const std::string& value = options[++i];
    try {
      if (o == "--seed") {
        v.seed = std::stoull(value, nullptr, 0);
      } else if (o == "--iterations") {
        v.iterations = std::stoi(value);
      } else if (o == "--timeout") {
        v.timeout_seconds = std::stod(value);
      } else if (o == "--include") {
        v.include.push_back(value);
      } else if (o == "--exclude") {
        v.exclude.push_back(value);
      } else if (o == "--json") {
        json = value;
      } else if (o == "--junit") {
        junit = value;
      } else if (o == "--result-file") {
        result_file = value;
      } else {
        std::fprintf(stderr, "host-simulator: unknown option '%s' for validate\n", o.c_str());
        return false;
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "host-simulator: %s needs a number, got '%s'\n", o.c_str(),
                   value.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int list_checks() {
  for (const CheckInfo& check : validation_checks()) {
    std::printf("%-30s %s\n", check.name, check.description);
  }
  return 0;
}

int validate(const std::string& plugin, const std::vector<std::string>& options) {
  ValidationOptions v;
  v.seed = std::random_device{}();
  std::string json;
  std::string junit;
  std::string result_file;
  bool in_process = false;
  if (!read_options(options, v, json, junit, result_file, in_process)) {
    return 2;
  }
  if (!in_process) {
    v.isolation_runner = executable_path();
  }
  std::string error;
  const ValidationReport report = validate_plugin(plugin, v, error);
  if (!error.empty()) {
    std::fprintf(stderr, "host-simulator: %s\n", error.c_str());
    return 2;
  }
  if ((!json.empty() && !write_file(json, report_json(report))) ||
      (!junit.empty() && !write_file(junit, report_junit(report)))) {
    return 2;
  }
  std::fputs(report_text(report).c_str(), stdout);
  return report.failed() == 0 ? 0 : 1;
}

int validate_check(const std::string& plugin, const std::vector<std::string>& options) {
  if (options.empty()) {
    std::fputs("host-simulator: validate-check needs a check name\n", stderr);
    return 2;
  }
  ValidationOptions v;
  std::string json;
  std::string junit;
  std::string result_file;
  bool in_process = false;
  const std::vector<std::string> rest(options.begin() + 1, options.end());
  if (!read_options(rest, v, json, junit, result_file, in_process) || result_file.empty()) {
    return 2;
  }
  return run_check_in_child(plugin, options[0], v, result_file);
}

}  // namespace host_simulator::tool
