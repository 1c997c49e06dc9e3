// Each broken fixture fails exactly its check, run the way users run the
// validator: every check in a child process of host-simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "checks/probing_host.h"
#include "host_simulator/validation/report_formats.h"
#include "host_simulator/validation/validation.h"
#include "plugin_path.h"

namespace hs = host_simulator;

namespace {

// Options shared by every test here: each check runs in a child process of the host-simulator
// binary beside this test executable, with a fixed seed so fuzzing repeats, 50 iterations to keep
// runs short, and a 60-second timeout. Tests that need more iterations or fewer checks change the
// returned copy.
hs::ValidationOptions isolated(std::uint64_t seed = 1) {
  hs::ValidationOptions options;
  options.seed = seed;
  options.iterations = 50;
  options.timeout_seconds = 60;
#if defined(_WIN32)
  // The runner path is the executable directory string followed directly by the binary name; only
  // the .exe suffix differs between Windows and other systems.
  options.isolation_runner = hs::executable_directory() + "host-simulator.exe";
#else
  options.isolation_runner = hs::executable_directory() + "host-simulator";
#endif
  return options;
}

// Collects the names of checks that failed or crashed, in report order; warnings, passes and skips
// are left out, so a fixture that only warns gives an empty list. Callers compare the whole
// vector, so both order and duplicates matter.
std::vector<std::string> not_passed(const hs::ValidationReport& report) {
  std::vector<std::string> names;
  for (const hs::CheckResult& c : report.checks) {
    if (c.status == hs::CheckStatus::failed || c.status == hs::CheckStatus::crashed) {
      names.push_back(c.name);
    }
  }
  return names;
}

// A fixture for every check: it fails (or, where the finding is a warning by
// design, warns in) exactly that check and no other.
TEST(Validator, EachBrokenFixtureFailsExactlyItsCheck) {
  // One row per fixture: the check it must break, the status that check must end with, and text
  // the first detail must contain. An empty detail matches any first detail, because
  // std::string::find of an empty string returns 0.
  struct Case {
    const char* plugin;
    const char* check;
    hs::CheckStatus status;
    const char* detail;  // part of the first detail
    bool alone = false;  // with this check only: its fault would crash the others
  };
  // Registration-transcript, text-lifetime and host-entries each get two fixtures and the
  // remaining checks one each; the loop after the table demands that every check has at least one.
  const Case cases[] = {
      {"broken_fifth_export", "exports-in-file", hs::CheckStatus::failed, "fifth_export"},
      {"broken_load_fails", "load", hs::CheckStatus::failed, "broken_load_fails"},
      {"broken_code_at_load", "no-code-at-load", hs::CheckStatus::failed, "nonzero bytes"},
      {"broken_wrong_count", "registration-transcript", hs::CheckStatus::failed, ""},
      {"broken_null_sixth_text", "registration-transcript", hs::CheckStatus::failed, ""},
      {"broken_call_after_refusal", "refusal-at-each-call", hs::CheckStatus::failed, ""},
      {"broken_repeat_registration", "repeat-registration", hs::CheckStatus::failed,
       "call 16 differs"},
      {"broken_changing_text", "text-lifetime", hs::CheckStatus::failed, ""},
      {"broken_stack_text", "text-lifetime", hs::CheckStatus::failed, ""},
      {"broken_finalize_first", "finalize-first", hs::CheckStatus::failed, "answered -1"},
      {"broken_initialize_once", "initialize-copies-tables", hs::CheckStatus::failed,
       "second initialize_miniprogram"},
      {"broken_registration_after_initialize", "registration-after-initialize",
       hs::CheckStatus::failed, "call 16 differs"},
      {"broken_shuffled_order", "shuffled-order", hs::CheckStatus::failed,
       "the documentation changed"},
      {"broken_documentation", "documentation", hs::CheckStatus::failed,
       "\"not_registered\", which is not a custom function"},
      {"broken_crash_on_null", "filters-accept", hs::CheckStatus::crashed, ""},
      {"broken_writes_const_input", "const-inputs", hs::CheckStatus::crashed, ""},
      {"broken_reads_past_end", "reads-within-bounds", hs::CheckStatus::warning,
       "read past the end of a 80-byte ACAN (first at byte 1 past it"},
      {"broken_kept_table_pointer", "table-block-released", hs::CheckStatus::crashed, ""},
      {"broken_late_changing_text", "text-lifetime-until-unload", hs::CheckStatus::failed, ""},
      {"broken_unnamed_slot", "host-entries", hs::CheckStatus::failed, "unexpected call of app+8"},
      {"broken_wrong_handle", "host-entries", hs::CheckStatus::failed,
       "app.wait called with a wrong handle"},
      {"broken_unchecked_entry", "missing-host-entries", hs::CheckStatus::crashed,
       "while calling custom function send"},
      {"broken_escaping_exception", "throwing-host-entries", hs::CheckStatus::failed, ""},
      {"broken_tampering_pretx", "ability-fuzz", hs::CheckStatus::warning,
       "on_can_pretx_Tamper changed data byte 5"},
      {"threads_left_running", "threads", hs::CheckStatus::failed,
       "com.transmit_can called from a thread the host did not start", true},
  };
  // Names of checks whose result was found in some report, so the loop after the table can tell
  // which registered checks no fixture reached.
  std::set<std::string> shown;
  for (const Case& c : cases) {
    std::string error;
    hs::ValidationOptions options = isolated();
    // Warning rows run alone as well as those marked alone; every other row runs the full set, so
    // not_passed also proves that no other check fails.
    if (c.status == hs::CheckStatus::warning || c.alone) {
      // Alone: a read past a buffer is what sanitizers stop in the other checks.
      options.include = {c.check};
    }
    // error receives setup problems; it must stay empty for every row, since each row expects a
    // report that contains its check.
    const hs::ValidationReport report = hs::validate_plugin(plugin_path(c.plugin), options, error);
    ASSERT_TRUE(error.empty()) << error;
    // A warning never shows up in not_passed, so for warning rows the expected list is empty and
    // the status is checked in the loop below instead.
    const std::vector<std::string> expected_failures = c.status == hs::CheckStatus::warning
                                                           ? std::vector<std::string>{}
                                                           : std::vector<std::string>{c.check};
    // Exact equality: the fixture's check must be the only one that failed or crashed, and it must
    // have done so.
    EXPECT_EQ(not_passed(report), expected_failures) << c.plugin << "\n" << hs::report_text(report);
    for (const hs::CheckResult& r : report.checks) {
      if (r.name == c.check) {
        EXPECT_EQ(r.status, c.status) << c.plugin;
        ASSERT_FALSE(r.details.empty()) << c.plugin;
        // Only the first detail is searched, so the expected finding must be the check's first.
        EXPECT_NE(r.details[0].find(c.detail), std::string::npos)
            << c.plugin << ": " << r.details[0];
        shown.insert(c.check);
      } else if (r.status == hs::CheckStatus::warning) {
        ADD_FAILURE() << c.plugin << " also warns in " << r.name;
      }
    }
  }
  // shown is a set, so count is 0 or 1; each check the validator lists must have been matched by
  // some row above.
  for (const hs::CheckInfo& check : hs::validation_checks()) {
    EXPECT_EQ(shown.count(check.name), 1U) << "no fixture makes " << check.name << " fail";
  }
}

// One cause, one failure: a plug-in that does not load skips every check that needs it.
TEST(Validator, APlugInThatDoesNotLoadSkipsTheRest) {
  // Each row lists, in report order, the checks that must fail for a plug-in that never loads.
  struct Case {
    const char* plugin;
    std::vector<std::string> failed;
  };
  // A missing file and a file without exports fail both exports-in-file and load; a file that has
  // exports but refuses to load fails only load.
  const Case cases[] = {
      {"broken_no_exports", {"exports-in-file", "load"}},
      {"broken_load_fails", {"load"}},
      {"no_such_plugin", {"exports-in-file", "load"}},
  };
  for (const Case& c : cases) {
    std::string error;
    const hs::ValidationReport report =
        hs::validate_plugin(plugin_path(c.plugin), isolated(), error);
    EXPECT_EQ(not_passed(report), c.failed) << c.plugin;
    // "load" and "exports-in-file" ran; everything else was skipped.
    EXPECT_EQ(report.count(hs::CheckStatus::skipped), hs::validation_checks().size() - 2)
        << c.plugin;
    // Every skipped check carries exactly one detail, pointing the reader to the load check.
    for (const hs::CheckResult& r : report.checks) {
      if (r.status == hs::CheckStatus::skipped) {
        EXPECT_EQ(r.details, std::vector<std::string>{"the plug-in does not load (see \"load\")"});
      }
    }
  }
  // Without the load check selected, the others still learn that it does not load.
  hs::ValidationOptions options = isolated();
  // The report holds only the selected check, and it comes back skipped rather than failed, for
  // the same reason as in the full runs above.
  options.include = {"documentation"};
  std::string error;
  const hs::ValidationReport report =
      hs::validate_plugin(plugin_path("broken_load_fails"), options, error);
  ASSERT_EQ(report.checks.size(), 1U);
  EXPECT_EQ(report.checks[0].status, hs::CheckStatus::skipped);
}

// A plug-in that changes frame bytes behind the host gets a warning with one detail and no
// failure, since strict is off.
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

// Every call that changes a frame byte behind the setter counts, named by the
// byte; the setter's own writes, in this callback or another ability, hide none.
TEST(Validator, TheFuzzingCheckCountsEveryWriteBehindTheSetter) {
  std::string error;
  hs::ValidationOptions options = isolated();
  options.include = {"ability-fuzz"};
  const hs::ValidationReport report =
      hs::validate_plugin(plugin_path("pretx_writes"), options, error);
  ASSERT_EQ(report.checks.size(), 1U) << error;
  const hs::CheckResult& check = report.checks[0];
  EXPECT_EQ(check.status, hs::CheckStatus::warning);
  const std::vector<std::string> expected = {
      "on_can_pretx_Header changed header byte 2 (dlc) (50 times) of 50 random frames",
      "on_can_pretx_Hidden changed data byte 2 (50 times) of 50 random frames",
      "on_can_pretx_Overwrite changed data byte 0 (",
  };
  // Exactly three details, so no further ability and no second finding for these three is
  // reported; each is matched as a prefix, in the order given.
  ASSERT_EQ(check.details.size(), expected.size()) << hs::report_text(report);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // rfind with position 0 can only match at the start, so this tests that the detail begins with
    // the expected text. The third expectation stops at its opening parenthesis, leaving its count
    // unpinned.
    EXPECT_EQ(check.details[i].rfind(expected[i], 0), 0U) << check.details[i];
  }
}

// Unlike a changed byte, an exception escaping an ability fails the check, and the first detail
// must match the full text exactly.
TEST(Validator, AnExceptionOutOfAnAbilityFailsTheFuzzingCheck) {
  std::string error;
  hs::ValidationOptions options = isolated();
  options.include = {"ability-fuzz"};
  const hs::ValidationReport report =
      hs::validate_plugin(plugin_path("pretx_writes_throw"), options, error);
  ASSERT_EQ(report.checks.size(), 1U) << error;
  EXPECT_EQ(report.checks[0].status, hs::CheckStatus::failed);
  ASSERT_FALSE(report.checks[0].details.empty());
  EXPECT_EQ(report.checks[0].details[0],
            "an exception left an ability: Throw let an exception out: thrown on purpose");
}

// Host calls from a thread the plug-in started fail, as does such a thread
// still running after finalize_miniprogram; both name the ability that
// started the thread. The host's state stays whole (no crash, no lost line).
TEST(Validator, ThreadsOfThePlugInFailNamingTheAbilityThatStartedThem) {
  struct Case {
    const char* plugin;
    std::vector<std::string> details;  // each the start of a detail, in order
  };
  // Shared start of the detail for a host call from a foreign thread; it names Start as the
  // ability that started the thread.
  const std::string calls =
      "com.transmit_can called from a thread the host did not start; the call was ignored "
      "(a thread started during Start)";
  // A thread that was joined still fails for its host call; one left running after finalize adds a
  // second detail; guarded_counter_wraps must pass with no details at all.
  const Case cases[] = {
      {"threads_joined", {calls}},
      {"threads_left_running",
       {calls,
        "1 thread(s) the plug-in started during Start still run 1 s after "
        "finalize_miniprogram returned, and called the host "}},
      {"guarded_counter_wraps", {}},
  };
  for (const Case& c : cases) {
    std::string error;
    hs::ValidationOptions options = isolated();
    options.include = {"threads"};
    const hs::ValidationReport report = hs::validate_plugin(plugin_path(c.plugin), options, error);
    ASSERT_EQ(report.checks.size(), 1U) << error;
    const hs::CheckResult& threads = report.checks[0];
    // The expected status follows from the row: no expected details means passed, any means
    // failed.
    EXPECT_EQ(threads.status, c.details.empty() ? hs::CheckStatus::passed : hs::CheckStatus::failed)
        << c.plugin << "\n"
        << hs::report_text(report);
    ASSERT_EQ(threads.details.size(), c.details.size()) << c.plugin << "\n"
                                                        << hs::report_text(report);
    for (std::size_t i = 0; i < c.details.size(); ++i) {
      EXPECT_EQ(threads.details[i].rfind(c.details[i], 0), 0U)
          << c.plugin << ": " << threads.details[i];
    }
  }
}

// The fuzzing sends what the host would send, so it gets past a callback's
// guard: at the default iterations it finds a counter that does not wrap.
TEST(Validator, TheFuzzingCheckReachesPastACallbacksGuard) {
  struct Case {
    const char* plugin;
    hs::CheckStatus status;
  };
  const Case cases[] = {
      {"guarded_counter", hs::CheckStatus::failed},
      {"guarded_counter_wraps", hs::CheckStatus::passed},
  };
  for (const Case& c : cases) {
    std::string error;
    hs::ValidationOptions options = isolated();
    // isolated() cuts iterations to 50; a default-constructed ValidationOptions supplies the
    // default count back.
    options.iterations = hs::ValidationOptions{}.iterations;
    // With strict set, a warning from the fuzzing check is reported as failed too, as the
    // read-past-end test below shows.
    options.strict = true;
    options.include = {"ability-fuzz"};
    const hs::ValidationReport report = hs::validate_plugin(plugin_path(c.plugin), options, error);
    ASSERT_EQ(report.checks.size(), 1U) << error;
    EXPECT_EQ(report.checks[0].status, c.status) << c.plugin << "\n" << hs::report_text(report);
    if (c.status == hs::CheckStatus::failed) {
      // A 4-bit unsigned field holds 0..15, so a counter that goes from 15 to 16 instead of
      // wrapping to 0 is what the fuzzing must report.
      EXPECT_NE(hs::report_text(report).find("set_can_signal_value: 16 does not fit the 4-bit "
                                             "unsigned field at bit 8 (0..15)"),
                std::string::npos)
          << hs::report_text(report);
    }
  }
}

// What the validation host's signal setter was asked to write is exactly the
// field, also when the physical value carries a factor and an offset.
TEST(Validator, TheHostsSignalWritesCoverExactlyTheField) {
  // Each row: a signal layout, the physical value to write, and the eight-byte mask of bits the
  // setter must have been asked to cover.
  struct Case {
    TMPSignalLayout layout;
    double value;
    std::uint8_t mask[8];
  };
  // Intel start bit 12, length 8 covers bits 12..19, the high nibble of byte 1 and the low nibble
  // of byte 2, hence F0 0F; start 0, length 3 gives 07; the Motorola field from bit 7, length 12
  // takes all of byte 0 and the top nibble of byte 1, hence FF F0.
  const Case cases[] = {
      {{0, 1, 12, 8, 0.5, -40.0}, 0.0, {0x00, 0xF0, 0x0F, 0, 0, 0, 0, 0}},
      {{0, 1, 0, 3, 1.0, 0.0}, 1.0, {0x07, 0, 0, 0, 0, 0, 0, 0}},
      {{0, 0, 7, 12, 2.0, 100.0}, 100.0, {0xFF, 0xF0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The ProbingHost is used directly, without a plug-in: its setter leaves in signal_bits the
    // bits a write touched, and that record is compared with the mask.
    hs::ProbingHost host;
    std::uint8_t data[8] = {};
    host.set_can_signal_value(c.layout, data, c.value);
    EXPECT_EQ(0, std::memcmp(host.signal_bits, c.mask, 8)) << "start bit " << c.layout.start_bit;
  }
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
  // Without strict the warning leaves failed() at zero.
  EXPECT_EQ(report.failed(), 0U);
  // Strict: the same warning fails the run.
  options.strict = true;
  // Same options except strict; the single check must now be failed and counted once by failed().
  const hs::ValidationReport strict =
      hs::validate_plugin(plugin_path("broken_reads_past_end"), options, error);
  ASSERT_EQ(strict.checks.size(), 1U);
  EXPECT_EQ(strict.checks[0].status, hs::CheckStatus::failed);
  EXPECT_EQ(strict.failed(), 1U);
}

// Both plug-ins must pass every check, and the report must hold one result per registered check,
// none left out by selection.
TEST(Validator, TheFaultFreeFixtureAndSievantPass) {
  for (const char* plugin : {"broken_none", "Sievant"}) {
    std::string error;
    const hs::ValidationReport report = hs::validate_plugin(plugin_path(plugin), isolated(), error);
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
  // The load detail must name all four entry points the file lacks, in any order.
  for (const char* name : {"retrieve_mp_abilities", "initialize_miniprogram",
                           "write_api_document_auto", "finalize_miniprogram"}) {
    EXPECT_NE(detail.find(name), std::string::npos) << detail;
  }
  // Same options, load only: a file that does not exist fails exactly that one check.
  const hs::ValidationReport missing =
      hs::validate_plugin(plugin_path("no_such_plugin"), options, error);
  EXPECT_EQ(missing.failed(), 1U);
}

TEST(Validator, IncludeExcludeAndUnknownNames) {
  std::string error;
  hs::ValidationOptions options = isolated();
  // Exclude wins over include: ability-fuzz is named in both and does not run.
  options.include = {"load", "exports-in-file", "ability-fuzz"};
  options.exclude = {"ability-fuzz"};
  const hs::ValidationReport report = hs::validate_plugin(plugin_path("Sievant"), options, error);
  ASSERT_EQ(report.checks.size(), 2U);
  // The report lists exports-in-file before load although include names them the other way round,
  // so include does not set the order.
  EXPECT_EQ(report.checks[0].name, "exports-in-file");
  EXPECT_EQ(report.checks[1].name, "load");
  // An unknown name yields an empty report and an error that names it.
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
  // text.size() - 2 skips the final newline, so rfind finds the one before the last line; if there
  // is none, npos + 1 wraps to 0 and the whole text is taken.
  const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
  // The summary counts agree with report.passed(); broken_wrong_count contributes exactly one
  // failure.
  EXPECT_EQ(last, std::to_string(report.passed()) + " passed, 1 failed\n");
  // The seed passed in through isolated(7) is echoed in the text.
  EXPECT_NE(text.find("seed 7"), std::string::npos);
}

}  // namespace
