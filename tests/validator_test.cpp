// Each broken fixture fails exactly its check, run the way users run the
// validator: every check in a child process of host-simulator.
#include <gtest/gtest.h>

#include <algorithm>

#include "host_simulator/validation/validation.h"
#include "host_simulator/validation/report_formats.h"
#include "plugin_path.h"

namespace hs = host_simulator;

namespace {

hs::ValidationOptions isolated(std::uint64_t seed = 1) {
  hs::ValidationOptions options;
  options.seed = seed;
  options.iterations = 50;
  options.timeout_seconds = 60;
#if defined(_WIN32)
  options.isolation_runner = hs::executable_directory() + "host-simulator.exe";
#else
  options.isolation_runner = hs::executable_directory() + "host-simulator";
#endif
  return options;
}

std::vector<std::string> not_passed(const hs::ValidationReport& report) {
  std::vector<std::string> names;
  for (const hs::CheckResult& c : report.checks) {
    if (c.status == hs::CheckStatus::failed || c.status == hs::CheckStatus::crashed) {
      names.push_back(c.name);
    }
  }
  return names;
}

TEST(Validator, EachBrokenFixtureFailsExactlyItsCheck) {
  struct Case {
    const char* plugin;
    const char* check;
    hs::CheckStatus status;
  };
  const Case cases[] = {
      {"broken_wrong_count", "registration-transcript", hs::CheckStatus::failed},
      {"broken_null_sixth_text", "registration-transcript", hs::CheckStatus::failed},
      {"broken_call_after_refusal", "refusal-at-each-call", hs::CheckStatus::failed},
      {"broken_changing_text", "text-lifetime", hs::CheckStatus::failed},
      {"broken_late_changing_text", "text-lifetime-until-unload", hs::CheckStatus::failed},
      {"broken_stack_text", "text-lifetime", hs::CheckStatus::failed},
      {"broken_fifth_export", "exports-in-file", hs::CheckStatus::failed},
      {"broken_crash_on_null", "filters-accept", hs::CheckStatus::crashed},
      {"broken_writes_const_input", "const-inputs", hs::CheckStatus::crashed},
      {"broken_kept_table_pointer", "table-block-released", hs::CheckStatus::crashed},
      {"broken_escaping_exception", "throwing-host-entries", hs::CheckStatus::failed},
  };
  for (const Case& c : cases) {
    std::string error;
    const hs::ValidationReport report =
        hs::validate_plugin(plugin_path(c.plugin), isolated(), error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(not_passed(report), std::vector<std::string>{c.check}) << c.plugin << "\n"
                                                                     << hs::report_text(report);
    for (const hs::CheckResult& r : report.checks) {
      if (r.name == c.check) {
        EXPECT_EQ(r.status, c.status) << c.plugin;
        EXPECT_FALSE(r.details.empty()) << c.plugin;
      }
    }
  }
}

TEST(Validator, BytesChangedBehindTheHostsBackAreAWarning) {
  std::string error;
  hs::ValidationOptions options = isolated();
  options.include = {"ability-fuzz"};
  const hs::ValidationReport report =
      hs::validate_plugin(plugin_path("broken_tampering_pretx"), options, error);
  ASSERT_EQ(report.checks.size(), 1U);
  EXPECT_EQ(report.checks[0].status, hs::CheckStatus::warning);
  ASSERT_EQ(report.checks[0].details.size(), 1U);
  EXPECT_NE(report.checks[0].details[0].find("on_can_pretx_Tamper changed data byte 5"),
            std::string::npos)
      << report.checks[0].details[0];
  EXPECT_EQ(report.failed(), 0U);
}

TEST(Validator, AReadPastTheEndIsNotedAsAWarning) {
  std::string error;
  hs::ValidationOptions options = isolated();
  options.include = {"reads-within-bounds"};
  const hs::ValidationReport report =
      hs::validate_plugin(plugin_path("broken_reads_past_end"), options, error);
  ASSERT_EQ(report.checks.size(), 1U);
  EXPECT_EQ(report.checks[0].status, hs::CheckStatus::warning);
  ASSERT_EQ(report.checks[0].details.size(), 1U);
  EXPECT_NE(report.checks[0].details[0].find(
                "read past the end of a 80-byte ACAN (first at byte 1 past it"),
            std::string::npos)
      << report.checks[0].details[0];
}

TEST(Validator, TheFaultFreeFixtureAndSievantPass) {
  for (const char* plugin : {"broken_none", "Sievant"}) {
    std::string error;
    const hs::ValidationReport report =
        hs::validate_plugin(plugin_path(plugin), isolated(), error);
    EXPECT_EQ(report.failed(), 0U) << hs::report_text(report);
    EXPECT_EQ(report.checks.size(), hs::validation_checks().size());
  }
}

TEST(Validator, MissingFileAndMissingExportsAreNamed) {
  std::string error;
  hs::ValidationOptions options = isolated();
  options.include = {"load"};
  const hs::ValidationReport report =
      hs::validate_plugin(plugin_path("broken_no_exports"), options, error);
  ASSERT_EQ(report.checks.size(), 1U);
  ASSERT_FALSE(report.checks[0].details.empty());
  const std::string& detail = report.checks[0].details[0];
  for (const char* name : {"retrieve_mp_abilities", "initialize_miniprogram",
                           "write_api_document_auto", "finalize_miniprogram"}) {
    EXPECT_NE(detail.find(name), std::string::npos) << detail;
  }
  const hs::ValidationReport missing =
      hs::validate_plugin(plugin_path("no_such_plugin"), options, error);
  EXPECT_EQ(missing.failed(), 1U);
}

TEST(Validator, IncludeExcludeAndUnknownNames) {
  std::string error;
  hs::ValidationOptions options = isolated();
  options.include = {"load", "exports-in-file", "ability-fuzz"};
  options.exclude = {"ability-fuzz"};
  const hs::ValidationReport report = hs::validate_plugin(plugin_path("Sievant"), options, error);
  ASSERT_EQ(report.checks.size(), 2U);
  EXPECT_EQ(report.checks[0].name, "exports-in-file");
  EXPECT_EQ(report.checks[1].name, "load");
  options.include = {"no-such-check"};
  const hs::ValidationReport none = hs::validate_plugin(plugin_path("Sievant"), options, error);
  EXPECT_TRUE(none.checks.empty());
  EXPECT_NE(error.find("no-such-check"), std::string::npos);
}

TEST(Validator, TheLastLineAndTheCountsAgree) {
  std::string error;
  const hs::ValidationReport report =
      hs::validate_plugin(plugin_path("broken_wrong_count"), isolated(7), error);
  const std::string text = hs::report_text(report);
  const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
  EXPECT_EQ(last, std::to_string(report.passed()) + " passed, 1 failed\n");
  EXPECT_NE(text.find("seed 7"), std::string::npos);
}

}  // namespace
