// Several plug-ins in one simulated host: one bus and one set of variables,
// every callback in load order, functions by name or as "Plugin:Name", faults
// naming the plug-in, and the conflicts that validating them together finds.
#include <gtest/gtest.h>
#include <mp64/simulator.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Plug-in builds for these tests sit beside the test program as set_<name>.mp64; the stem, such as
// set_base, is the name the host uses in messages, reports and qualified calls.
std::string member(const std::string& name) {
  return mp64::beside_program("set_" + name + ".mp64");
}

// Keeps only each log line's message text, so expectations compare what the plug-ins wrote and in
// what order.
std::vector<std::string> messages(const std::vector<mp64::LogLine>& log) {
  std::vector<std::string> texts;
  for (const mp64::LogLine& line : log) {
    texts.push_back(line.message);
  }
  return texts;
}

TEST(PluginSet, ReceiveCallbacksRunInLoadOrderAndSentFramesAreNotReceived) {
  mp64::Simulator host(std::vector<std::string>{member("base"), member("clean")});
  EXPECT_TRUE(host.registration_problems().empty());
  // The variables of both plug-ins share one list, in load order: set_base's SetLevel, then
  // set_clean's cleanLevel.
  EXPECT_EQ(host.variable_names(), (std::vector<std::string>{"SetLevel", "cleanLevel"}));
  // One received frame runs each plug-in's receive callback, the earlier-loaded one first.
  host.receive(mp64::Frame::standard(0x100, {1}));
  EXPECT_EQ(messages(host.application_log()),
            (std::vector<std::string>{"base received", "clean received"}));
  host.send(mp64::Frame::standard(0x100, {1}));  // a transmitted frame reaches no receive callback
  EXPECT_EQ(host.application_log().size(), 2U);
  EXPECT_TRUE(host.host_problems().empty());  // both logged with the one handle of the host
}

TEST(PluginSet, AHostProblemNamesThePlugInAndTheAbility) {
  mp64::Simulator host(
      std::vector<std::string>{member("base"), mp64::beside_program("broken_wrong_handle.mp64")});
  // Calling the function "send" must leave exactly one host problem, prefixed with the plug-in's
  // stem and the ability it was running.
  host.call("send");
  const std::vector<std::string> problems = host.host_problems();
  ASSERT_EQ(problems.size(), 1U);
  // rfind from position 0 can match only at the very start, so this is a starts-with check.
  EXPECT_EQ(problems[0].rfind("broken_wrong_handle (in send): ", 0), 0U) << problems[0];
}

// base writes bytes 6 and 7; clean writes byte 0 from byte 7 as it finds it.
TEST(PluginSet, PreTransmitCallbacksChainInLoadOrder) {
  struct Case {
    std::vector<std::string> order;
    std::vector<std::uint8_t> sent;
  };
  // base puts 0x11 and 0x22 in bytes 6 and 7; clean puts in byte 0 one more than the byte 7 it
  // finds. Loaded after base, clean sees 0x22 and writes 0x23. Loaded first, it sees 0 and writes
  // 0x01, and base then fills bytes 6 and 7.
  const Case cases[] = {
      {{"base", "clean"}, {0x23, 0, 0, 0, 0, 0, 0x11, 0x22}},  // clean saw base's 0x22
      {{"clean", "base"}, {0x01, 0, 0, 0, 0, 0, 0x11, 0x22}},  // clean saw the 0 sent
  };
  for (const Case& c : cases) {
    mp64::Simulator host(std::vector<std::string>{member(c.order[0]), member(c.order[1])});
    host.send(mp64::Frame::standard(0x321, {0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(host.frames().size(), 1U);
    EXPECT_EQ(host.frames()[0].frame, mp64::Frame::standard(0x321, c.sent)) << c.order[0];
  }
}

TEST(PluginSet, TheReportPageListsTheAbilitiesByPlugIn) {
  const std::string path = testing::TempDir() + "plugin_set_report.html";
  {
    mp64::Simulator host(std::vector<std::string>{member("base"), member("clean")});
    host.write_report(path);
  }
  std::ifstream in(path, std::ios::binary);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  // The page lists each ability with the stem of the plug-in that registered it.
  EXPECT_NE(page.find("\"set_base: custom function Answer("), std::string::npos);
  EXPECT_NE(page.find("\"set_clean: shortcut callback on_shortcut_Key (Ctrl+U)\""),
            std::string::npos);
}

TEST(PluginSet, AShortcutReachesEveryPlugInThatRegisteredIt) {
  mp64::Simulator host(std::vector<std::string>{member("base"), member("same_shortcut")});
  // A shortcut that both plug-ins registered runs each one's callback in load order, not only the
  // first one's.
  host.press("Ctrl+J");
  EXPECT_EQ(messages(host.application_log()),
            (std::vector<std::string>{"base pressed", "same_shortcut pressed"}));
}

TEST(PluginSet, FunctionsByNameOrQualifiedWhereTwoOfferOne) {
  mp64::Simulator host(std::vector<std::string>{member("base"), member("same_function")});
  EXPECT_EQ(host.call("set_base:Answer"), 1);
  EXPECT_EQ(host.call("set_same_function:Answer"), 2);
  // A bare name that two plug-ins offer is refused with an Error listing the qualified names to
  // call instead.
  try {
    host.call("Answer");
    ADD_FAILURE() << "an ambiguous name was called";
  } catch (const mp64::Error& e) {
    EXPECT_STREQ(e.what(),
                 "\"Answer\" is offered by more than one plug-in; call one of: set_base:Answer "
                 "set_same_function:Answer");
  }
  // A qualified name is refused too when that plug-in offers no such function.
  EXPECT_THROW(host.call("set_base:Nothing"), mp64::Error);

  mp64::Simulator apart(std::vector<std::string>{member("base"), member("clean")});
  // Without a clash, bare names resolve; abilities() lists functions in load order, so the second
  // belongs to set_clean.
  EXPECT_EQ(apart.call("Answer"), 1);
  EXPECT_EQ(apart.call("cleanAnswer"), 2);
  const mp64::Abilities abilities = apart.abilities();
  ASSERT_EQ(abilities.functions.size(), 2U);
  EXPECT_EQ(abilities.functions[1].plugin, "set_clean");
}

TEST(PluginSet, AFaultNamesThePlugIn) {
  mp64::Simulator host(
      std::vector<std::string>{member("base"), mp64::beside_program("probe.mp64")});
  try {
    // An exception that escapes a plug-in's shortcut callback arrives as AbilityError, naming the
    // ability as stem:callback.
    host.press("Ctrl+T");
    ADD_FAILURE() << "the exception did not come through";
  } catch (const mp64::AbilityError& e) {
    EXPECT_EQ(e.ability(), "probe:on_shortcut_Throw");
    EXPECT_EQ(std::string(e.what()), "probe:on_shortcut_Throw let an exception out: probe fault");
  }
}

TEST(PluginSetDeathTest, ACrashNamesThePlugIn) {
  // The threadsafe style runs the death statement in a freshly started copy of the test program,
  // so only that child dies; its output must name the plug-in and the callback.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        mp64::Simulator host(
            std::vector<std::string>{member("base"), mp64::beside_program("probe.mp64")});
        host.press("Ctrl+K");
      },
      "the plug-in crashed in probe:on_shortcut_Crash");
}

// Each build clashes with set_base in one way; set_clean in none.
TEST(PluginSet, ValidatingTogetherFindsEachConflict) {
  struct Case {
    const char* other;
    const char* status;
    const char* detail;
  };
  const Case cases[] = {
      {"clean", "passed", ""},
      {"kind_clash", "failed",
       "system variable SetLevel is registered as different kinds by set_base (integer) and "
       "set_kind_clash (text); the host keeps it as the first one's"},
      {"same_kind", "warning",
       "system variable SetLevel is registered by set_base (integer) and set_same_kind (integer); "
       "they share it"},
      {"same_function", "warning",
       "custom function Answer is registered by set_base and set_same_function; a bare call is "
       "refused: call set_base:Answer or set_same_function:Answer"},
      {"same_shortcut", "warning",
       "shortcut Ctrl+J is registered by set_base and set_same_shortcut; a press runs each "
       "plug-in's callback, in load order"},
      {"same_bytes", "warning",
       "pre-transmit callbacks of set_base and set_same_bytes both write data byte 7 of "
       "identifier 0x321; set_same_bytes's, loaded later, have the last word"},
  };
  mp64::ValidationSettings settings;
  settings.include = {"plugins-together"};
  // Only the plugins-together check runs, so each case yields one check whose status is passed,
  // warning or failed.
  for (const Case& c : cases) {
    const mp64::Validation v = mp64::validate({member("base"), member(c.other)}, settings);
    ASSERT_EQ(v.checks.size(), 1U) << c.other;
    EXPECT_EQ(v.checks[0].name, "plugins-together");
    EXPECT_EQ(v.checks[0].status, c.status) << c.other;
    // An empty detail marks the pair that has no conflict; if details do appear, the full report
    // is printed.
    if (*c.detail == '\0') {
      EXPECT_TRUE(v.checks[0].details.empty()) << c.other << ": " << v.report;
    } else {
      EXPECT_EQ(v.checks[0].details, std::vector<std::string>{c.detail}) << c.other;
    }
  }
}

// Each passes alone; only the check of the two together finds the clash.
TEST(PluginSet, ValidationChecksEachAloneThenTheSet) {
  mp64::ValidationSettings settings;
  settings.iterations = 10;
  // With no include list, the checks of each plug-in alone come first, named with its stem, and
  // the combined check last; only the kind clash fails.
  const mp64::Validation v = mp64::validate({member("base"), member("kind_clash")}, settings);
  ASSERT_FALSE(v.checks.empty());
  EXPECT_EQ(v.checks.front().name, "set_base/exports-in-file");
  EXPECT_EQ(v.checks.back().name, "plugins-together");
  EXPECT_EQ(v.checks.back().status, "failed");
  EXPECT_EQ(v.failed, 1U) << v.report;
  EXPECT_NE(v.report.find("set_kind_clash/ability-fuzz"), std::string::npos) << v.report;
  // Searching back for a newline from the character before the last skips the report's trailing
  // newline, which leaves its final line: the passed and failed summary.
  EXPECT_EQ(v.report.substr(v.report.rfind('\n', v.report.size() - 2) + 1),
            std::to_string(v.passed) + " passed, 1 failed\n");
}

}  // namespace
