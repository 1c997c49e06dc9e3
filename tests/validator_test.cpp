// Each broken fixture fails validation, naming the check it breaks.
#include <gtest/gtest.h>

#include <algorithm>

#include "host_simulator/conformance.h"
#include "plugin_path.h"

namespace hs = host_simulator;

namespace {

std::vector<std::string> failed_checks(const std::string& plugin) {
  const hs::ConformanceReport report = hs::validate_plugin(plugin_path(plugin), 1);
  std::vector<std::string> failed;
  for (const hs::CheckResult& c : report.checks) {
    if (!c.passed) {
      failed.push_back(c.name);
    }
  }
  EXPECT_EQ(report.failed(), failed.size());
  return failed;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(Validator, EachBrokenFixtureFailsItsCheck) {
  struct Case {
    const char* plugin;
    const char* check;
  };
  const Case cases[] = {
      {"broken_wrong_count", "registration-transcript"},
      {"broken_null_sixth_text", "registration-transcript"},
      {"broken_call_after_refusal", "refusal-at-each-call"},
      {"broken_changing_text", "text-lifetime"},
      {"broken_no_exports", "load"},
      {"no_such_plugin", "load"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> failed = failed_checks(c.plugin);
    EXPECT_TRUE(contains(failed, c.check)) << c.plugin << " should fail " << c.check;
  }
}

TEST(Validator, MissingExportsAreNamed) {
  const hs::ConformanceReport report = hs::validate_plugin(plugin_path("broken_no_exports"), 1);
  ASSERT_EQ(report.checks.size(), 1U);
  ASSERT_FALSE(report.checks[0].details.empty());
  const std::string& detail = report.checks[0].details[0];
  for (const char* name : {"retrieve_mp_abilities", "initialize_miniprogram",
                           "write_api_document_auto", "finalize_miniprogram"}) {
    EXPECT_NE(detail.find(name), std::string::npos) << detail;
  }
}

TEST(Validator, SievantPassesEveryCheck) { EXPECT_TRUE(failed_checks("Sievant").empty()); }

}  // namespace
