// The session's one record of host problems, as authors read it: the same line
// the scenario run, serve and Python tell, each line once with its count,
// bounded for a long session, and EXPECT_NO_HOST_PROBLEMS failing a test on it.
#include "host_simulator/protocol/host_problems.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <mp64/gtest.h>
#include <mp64/simulator.h>

#include <string>
#include <vector>

namespace {

std::string misfit(int value) {
  return "set_can_signal_value: " + std::to_string(value) +
         " does not fit the 4-bit unsigned field at bit 8 (0..15)";
}

// `frames` frames through the counter on 0x321.
void send_frames(mp64::Simulator& host, int frames) {
  for (int i = 0; i < frames; ++i) {
    host.send(mp64::Frame::standard(0x321, {0, 0, 0, 0, 0, 0, 0, 0}));
  }
}

TEST(HostProblems, AValueBeyondItsFieldIsOneOfThem) {
  struct Case {
    const char* plugin;
    int frames;
    std::vector<std::string> problems;
    std::vector<std::size_t> counts;
  };
  const Case cases[] = {
      {"counter_wraps.mp64", 40, {}, {}},
      {"counter_overflows.mp64", 16, {}, {}},
      {"counter_overflows.mp64", 17, {misfit(16)}, {1}},
      {"counter_overflows.mp64", 18, {misfit(16), misfit(17)}, {1, 1}},
  };
  for (const Case& c : cases) {
    mp64::Simulator host(mp64::beside_program(c.plugin));
    send_frames(host, c.frames);
    EXPECT_EQ(host.host_problems(), c.problems) << c.plugin << " " << c.frames;
    EXPECT_EQ(host.host_problem_counts(), c.counts) << c.plugin << " " << c.frames;
    EXPECT_EQ(host.host_problem_total(), c.problems.size());
    // And the host's own line in the application log, as before.
    std::vector<std::string> logged;
    for (const mp64::LogLine& line : host.application_log()) {
      logged.push_back(line.message);
    }
    EXPECT_EQ(logged, c.problems);
  }
}

// A host without history (serve's) keeps the record too.
TEST(HostProblems, AHostWithoutHistoryKeepsThem) {
  mp64::Simulator::Options options;
  options.keep_history = false;
  std::vector<std::string> heard;
  options.on_application_log = [&heard](const mp64::LogLine& line) {
    heard.push_back(line.message);
  };
  mp64::Simulator host(mp64::beside_program("counter_overflows.mp64"), options);
  send_frames(host, 17);
  EXPECT_EQ(host.host_problems(), std::vector<std::string>{misfit(16)});
  EXPECT_EQ(heard, std::vector<std::string>{misfit(16)});
}

TEST(HostProblems, TheGoogleTestLineFailsOnAWrongCounterOnly) {
  {
    mp64::Simulator right(mp64::beside_program("counter_wraps.mp64"));
    send_frames(right, 40);
    EXPECT_NO_HOST_PROBLEMS(right);
  }
  {
    mp64::Simulator wrong(mp64::beside_program("counter_overflows.mp64"));
    send_frames(wrong, 16);
    EXPECT_NO_HOST_PROBLEMS(wrong);
    send_frames(wrong, 3);
    EXPECT_NONFATAL_FAILURE(EXPECT_NO_HOST_PROBLEMS(wrong),
                            "wrong saw host problems:\n  host problem: " + misfit(16) +
                                "\n  host problem: " + misfit(17) +
                                "\n  host problem: " + misfit(18));
  }
  EXPECT_FATAL_FAILURE(
      {
        mp64::Simulator again(mp64::beside_program("counter_overflows.mp64"));
        for (int i = 0; i < 17; ++i) {
          again.send(mp64::Frame::standard(0x321, {0, 0, 0, 0, 0, 0, 0, 0}));
        }
        ASSERT_NO_HOST_PROBLEMS(again);
      },
      misfit(16));
}

// A session that runs for days: the first 100 different lines with their
// counts, and one line for how many more came.
TEST(HostProblems, TheRecordIsBounded) {
  host_simulator::HostProblems record;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 150; ++i) {
      record.add("problem " + std::to_string(i), i % 2 == 0);
    }
  }
  ASSERT_EQ(record.kept().size(), 100U);
  EXPECT_EQ(record.kept()[99].text, "problem 99");
  EXPECT_EQ(record.kept()[99].count, 3U);
  EXPECT_EQ(record.more(), 150U);
  EXPECT_EQ(record.total(), 450U);
  EXPECT_TRUE(record.failing());
  const std::vector<std::string> lines = record.lines();
  ASSERT_EQ(lines.size(), 101U);
  EXPECT_EQ(lines.back(), "... and 150 more host problems (the first 100 different ones are kept)");

  host_simulator::HostProblems warnings;
  warnings.add("a", true);
  warnings.add("a", true);
  EXPECT_FALSE(warnings.failing());
  EXPECT_EQ(warnings.lines(), std::vector<std::string>{"a"});
}

// run_scenario with strict: the step of the problem fails, naming it.
TEST(HostProblems, AStrictScenarioFailsAtTheStep) {
  for (const bool strict : {false, true}) {
    for (const char* plugin : {"counter_wraps.mp64", "counter_overflows.mp64"}) {
      mp64::ScenarioSettings settings;
      settings.strict = strict;
      std::string steps;
      for (int i = 0; i < 17; ++i) {
        steps += "send 321 00 00 00 00 00 00 00 00\n";
      }
      settings.sources.push_back({steps, ""});
      const mp64::ScenarioRun run = mp64::run_scenario(mp64::beside_program(plugin), settings);
      const bool wrong = std::string(plugin) == "counter_overflows.mp64";
      EXPECT_EQ(run.status, strict && wrong ? 1 : 0) << plugin;
      ASSERT_EQ(run.steps.size(), 17U);
      EXPECT_EQ(run.steps[16].failed, strict && wrong);
      EXPECT_EQ(run.steps[16].message, strict && wrong ? "host problem: " + misfit(16) : "");
      EXPECT_FALSE(run.steps[15].failed);
    }
  }
}

}  // namespace
