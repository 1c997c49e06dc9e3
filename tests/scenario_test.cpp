/*
 * Checks that scenario text is turned into typed steps and that running those steps on a simulated
 * host gives one outcome per step. `parse_scenario` yields either steps, each carrying its kind,
 * source line number and decoded fields, or an error that names the offending line. A run first
 * builds a `SimulatedHost`, then opens a `Session` on a plug-in against that host, attaches the
 * session, and passes both to `run_scenario`. The last outcome in the result carries the final
 * expectation's verdict and message. Frame expectations are checked both on a bus that keeps its
 * trace and on one that does not, where a `FrameExpectations` watch built before the plug-in loads
 * supplies the frames instead.
 */
#include "host_simulator/bus/scenario.h"

#include <gtest/gtest.h>

#include <optional>

#include "plugin_path.h"

namespace hs = host_simulator;

namespace {

TEST(Scenario, ParsesEveryKindOfStep) {
  const char* text =
      "# a comment\n"
      "press Ctrl+R\n"
      "\n"
      "set MCUVersion \"1 2 3\"\n"
      "send 0F8 5A 11 22 33 44 55 66 77\n"
      "send 18DAF110 0102\n"
      "call MakeCheckSum --hex 0000000000000000\n"
      "advance 100\n"
      "ecu-record 1052024071000000\n"
      "expect var DSPVersion 2024071\n"
      "expect frame 0F8 XX112233\n"
      "expect result 0x10\n"
      "receive 7C9 1013\n"
      "ecu-ids 18DA10F1 18DAF110\n";
  std::string error;
  const auto steps = hs::parse_scenario(text, error);
  ASSERT_TRUE(steps) << error;
  ASSERT_EQ(steps->size(), 12U);
  EXPECT_EQ((*steps)[0].kind, hs::StepKind::press);
  EXPECT_EQ((*steps)[0].line, 2);
  // The quoted word comes through as one word, without its quotes and with its inner spaces kept.
  EXPECT_EQ((*steps)[1].words[1], "1 2 3");
  const _TCAN& f = (*steps)[2].frame;
  EXPECT_EQ(f.id, 0xF8);
  EXPECT_EQ(f.dlc, 8);
  EXPECT_EQ(f.data[0], 0x5A);
  EXPECT_EQ(f.data[7], 0x77);
  // An eight-digit identifier marks the frame as extended, and the two data bytes give a length of
  // 2.
  EXPECT_TRUE((*steps)[3].frame.frame_flags & _TCAN::kExtendedBit);
  EXPECT_EQ((*steps)[3].frame.dlc, 2);
  EXPECT_EQ((*steps)[5].number, 100);
  EXPECT_EQ((*steps)[6].record[0], '1');
  // `XX` in an expected frame stands for any byte and is stored as -1, followed by the bytes
  // given.
  EXPECT_EQ((*steps)[8].expected.bytes, (std::vector<int>{-1, 0x11, 0x22, 0x33}));
  // The expected result accepts hexadecimal, so 0x10 becomes 16.
  EXPECT_EQ((*steps)[9].number, 16);
  EXPECT_EQ((*steps)[10].kind, hs::StepKind::receive);
  EXPECT_EQ((*steps)[10].frame.id, 0x7C9);
  // A `receive` step builds a frame that reads as not transmitted, unlike the frames of `send`
  // steps.
  EXPECT_FALSE((*steps)[10].frame.get_is_tx());
  EXPECT_EQ((*steps)[11].request_id, 0x18DA10F1);
  EXPECT_EQ((*steps)[11].response_id, 0x18DAF110);
}

TEST(Scenario, RefusesBadLinesNamingThem) {
  // The line built here holds `call`, F and 63 ones. It parses, and one more argument makes it
  // fail.
  std::string call_of_64_words = "call F";
  for (int i = 1; i < 64; ++i) {
    call_of_64_words += " 1";
  }
  std::string error;
  EXPECT_TRUE(hs::parse_scenario(call_of_64_words, error)) << error;
  const std::string call_of_65_words = call_of_64_words + " 1";
  // Each of these lines breaks one rule: an unknown step, missing arguments, more than eight data
  // bytes, a non-hexadecimal identifier, an identifier above 0x1FFFFFFF, a missing second
  // identifier, a negative or non-numeric time, an odd number of hex digits, an unclosed quote, or
  // an extra or malformed `within` clause.
  for (const std::string& line : std::vector<std::string>{call_of_65_words,
                                                          "jump",
                                                          "press",
                                                          "send 0F8 0102030405060708090A",
                                                          "send XYZ 00",
                                                          "send 20000000 00",
                                                          "receive",
                                                          "receive 7C9 0102030405060708090A",
                                                          "ecu-ids 7C1",
                                                          "ecu-ids 7C1 20000000",
                                                          "advance -5",
                                                          "advance soon",
                                                          "expect var A",
                                                          "expect frame 0F8 1",
                                                          "expect result many",
                                                          "ecu-record short",
                                                          "set A \"unclosed",
                                                          "expect log",
                                                          "expect log a b",
                                                          "expect log a within soon",
                                                          "expect no log \"\"",
                                                          "expect no log a within 5 more",
                                                          "expect logs a"}) {
    EXPECT_FALSE(hs::parse_scenario("press Ctrl+R\n" + line, error)) << line;
    EXPECT_NE(error.find("line 2"), std::string::npos) << line << ": " << error;
  }
}

// Each frame expectation on a bus with frames of known identifiers, kinds,
// lengths and times: it passes on the right frames and fails, naming what it
// saw nearest, on a wrong length, kind, a missing, late, unwanted or extra one.
// The same with a bus that keeps no trace, as `run` has it: the expectations
// then read only what their watches gathered from before the plug-in loaded.
TEST(Scenario, FrameExpectationsAreExact) {
  const std::string request = "send 7C1 03 22 F1 94 00 00 00 00\n";  // answered 1 ms later
  struct Case {
    std::string steps;
    bool holds;
    const char* says;  // part of the failure
  };
  // Expected and seen frames must match in identifier, length and every byte not given as `XX`. A
  // 3-digit identifier and its 8-digit form are different frames. Without an `advance`, the answer
  // arrives at 1 ms, so `within 0` fails and `within 1` holds. `expect frames` counts every
  // matching frame seen so far, which is why the last case holds for 1 and then for 2.
  const Case cases[] = {
      {"send 123 01 02 03 04\nexpect frame 123 01 02 03 04", true, ""},
      {"send 123 01 02 03 04\nexpect frame 123 01 XX 03 XX", true, ""},
      {"send 123 01 02 03 04\nexpect frame 123 01 02", false, "closest seen: 123 [01 02 03 04]"},
      {"send 123 01 02\nexpect frame 123 01 02 00 00", false, "no frame 123 [01 02 00 00]"},
      {"send 123 01\nexpect frame 00000123 01", false, "closest seen: 123 [01]"},
      {"send 00000123 01\nexpect frame 00000123 01", true, ""},
      {"send 00000123 01\nexpect frame 123 01", false, "closest seen: 00000123 [01]"},
      {"send 123 01\nexpect frame 456 01", false, "no frame 456 [01] went over the bus"},
      {"send 456 01 02\nsend 123 03 04\nexpect frame 123 01 02", false,
       "closest seen: 123 [03 04] at"},
      {"expect frame 456 01", false, "no frame went over the bus"},
      {request + "expect frame 7C9 10 13 XX XX XX XX XX XX", false, "closest seen: 7C1"},
      {request + "expect frame 7C9 10 13 XX XX XX XX XX XX within 0", false, "within 0 ms"},
      {request + "expect frame 7C9 10 13 XX XX XX XX XX XX within 1", true, ""},
      {request + "advance 5\nexpect frame 7C9 10 13 XX XX XX XX XX XX within 0", true, ""},
      {"send 123 01\nexpect no frame 123", false, "at 0.000000 s, expected none"},
      {"send 123 01\nexpect no frame 123 02", true, ""},
      {"send 123 01\nexpect no frame 00000123", true, ""},
      {request + "expect no frame 7C9 within 5", false, "at 0.001000 s within 5 ms"},
      {"send 123 01\nexpect no frame 123 within 5", true, ""},
      {"send 123 01\nsend 123 02\nexpect frames 123 2", true, ""},
      {"send 123 01\nsend 123 02\nexpect frames 123 1", false, "2 frames 123 went over"},
      {"send 123 01\nexpect frames 00000123 0", true, ""},
      {"send 123 01\nsend 124 01\nsend 123 02\nsend 123 01 02\nexpect frame 123 09", false,
       "closest seen: 123 [01] at 0.000000 s, 123 [02] at 0.000000 s, 123 [01 02] at"},
      {"send 123 01\nexpect frames 123 1\nsend 123 01\nexpect frames 123 2", true, ""},
  };
  // Every case runs twice: once with the bus keeping its trace, and once without a trace, relying
  // on a watch instead.
  for (const bool kept : {true, false}) {
    for (const Case& c : cases) {
      std::string error;
      const auto steps = hs::parse_scenario(c.steps, error);
      ASSERT_TRUE(steps) << c.steps << ": " << error;
      hs::SimulatedHost host;
      host.bus().keep_trace = kept;
      // The watch is built from the steps before the session opens, so it gathers frames from
      // before the plug-in loads.
      std::optional<hs::FrameExpectations> watched;
      if (!kept) {
        watched.emplace(host.bus(), *steps);
      }
      auto session = hs::Session::open(plugin_path("Sievant"), host, error);
      ASSERT_TRUE(session) << error;
      host.attach(*session);
      // The watch pointer stays null when the trace is kept, and the expectations then read the
      // bus's trace.
      const std::vector<hs::StepOutcome> outcomes =
          hs::run_scenario(host, *session, *steps, watched ? &*watched : nullptr);
      const hs::StepOutcome& last = outcomes.back();
      EXPECT_EQ(!last.failed, c.holds) << c.steps << ": " << last.message;
      // For cases that hold, `says` is empty, and an empty string is always found, so this check
      // only constrains the failing cases.
      EXPECT_NE(last.message.find(c.says), std::string::npos) << c.steps << ": " << last.message;
      if (!kept) {
        // Without a kept trace the bus must store nothing, so everything the expectations saw came
        // through the watch.
        EXPECT_TRUE(host.bus().trace().empty()) << c.steps;
      }
    }
  }
}

// Each log expectation on the counter fixtures: a whole line of either log,
// '*' for any text, so far or within a time; the host's own line of a value
// that does not fit its signal is one of them. Each holds on the right lines
// and fails, naming what it saw, on a prefix, a missing, late or unwanted one.
TEST(Scenario, LogExpectationsAreExact) {
  // Answered 1 ms later on 0x7C9: "answer 10" in the application log, "counter at 0" in the test
  // log.
  const std::string request = "send 7C1 03 22 F1 94 00 00 00 00\n";
  // Seventeen frames on 0x321 drive the fixture's counter through the values 0 to 16. Only 16
  // falls outside the 4-bit field, and only `counter_overflows` reports it.
  std::string seventeen;
  for (int i = 0; i < 17; ++i) {
    seventeen += "send 321 00 00 00 00 00 00 00 00\n";
  }
  const std::string misfit =
      "set_can_signal_value: 16 does not fit the 4-bit unsigned field at bit 8 (0..15)";
  struct Case {
    const char* plugin;
    std::string steps;
    bool holds;
    std::string says;  // part of the failure
  };
  // A log expectation matches a whole line, so "answer 1" fails against "answer 10" unless `*`
  // stands for the rest. A failure reports how many lines were read. A line may come from either
  // the application log or the test log, and the failure names which one. As with frames, `within
  // 0` fails before the 1 ms answer arrives and holds after `advance 5`.
  const Case cases[] = {
      {"counter_wraps", request + "advance 5\nexpect log \"answer 10\"", true, ""},
      {"counter_wraps", request + "advance 5\nexpect log \"answer 1\"", false,
       "no log line \"answer 1\" was written (2 lines read)"},
      {"counter_wraps", request + "advance 5\nexpect log answer*", true, ""},
      {"counter_wraps", request + "advance 5\nexpect log \"*swer 1*\"", true, ""},
      {"counter_wraps", request + "advance 5\nexpect log \"counter at 0\"", true, ""},
      {"counter_wraps", "expect log \"answer 10\"", false, "(0 lines read)"},
      {"counter_wraps", request + "expect log \"answer 10\" within 0", false, "within 0 ms"},
      {"counter_wraps", request + "expect log \"answer 10\" within 1", true, ""},
      {"counter_wraps", request + "advance 5\nexpect log \"answer 10\" within 0", true, ""},
      {"counter_wraps", request + "advance 5\nexpect no log \"answer 10\"", false,
       "the application log has \"answer 10\" at 0.001000 s, expected no line \"answer 10\""},
      {"counter_wraps", request + "advance 5\nexpect no log \"counter*\"", false,
       "the test log has \"counter at 0\""},
      {"counter_wraps", request + "advance 5\nexpect no log \"answer 10\" within 5", true, ""},
      {"counter_wraps", request + "expect no log answer* within 5", false,
       "at 0.001000 s within 5 ms"},
      {"counter_wraps", request + "expect no log \"answer 1\"", true, ""},
      {"counter_wraps", seventeen + "expect no log \"*does not fit*\"", true, ""},
      {"counter_overflows", seventeen + "expect no log \"*does not fit*\"", false,
       "the application log has \"" + misfit + "\" at 0.000000 s"},
      {"counter_overflows", seventeen + "expect log \"" + misfit + "\"", true, ""},
      {"counter_wraps", seventeen + "expect log \"" + misfit + "\"", false, "no log line"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto steps = hs::parse_scenario(c.steps, error);
    ASSERT_TRUE(steps) << c.steps << ": " << error;
    hs::SimulatedHost host;
    auto session = hs::Session::open(plugin_path(c.plugin), host, error);
    ASSERT_TRUE(session) << error;
    host.attach(*session);
    const std::vector<hs::StepOutcome> outcomes = hs::run_scenario(host, *session, *steps);
    const hs::StepOutcome& last = outcomes.back();
    EXPECT_EQ(!last.failed, c.holds) << c.plugin << ": " << c.steps << ": " << last.message;
    EXPECT_NE(last.message.find(c.says), std::string::npos) << c.steps << ": " << last.message;
  }
}

// A strict run fails the step in which a host problem came, naming the problem;
// the other steps, and every step of a plug-in without problems, pass.
TEST(Scenario, StrictFailsTheStepOfAHostProblem) {
  std::string steps_text;
  // Eighteen sends push the counter up to 17, so `counter_overflows` hits a misfit on the last two
  // steps.
  for (int i = 0; i < 18; ++i) {
    steps_text += "send 321 00 00 00 00 00 00 00 00\n";
  }
  std::string error;
  const auto steps = hs::parse_scenario(steps_text, error);
  ASSERT_TRUE(steps) << error;
  for (const char* plugin : {"counter_wraps", "counter_overflows"}) {
    for (const bool strict : {false, true}) {
      hs::SimulatedHost host;
      auto session = hs::Session::open(plugin_path(plugin), host, error);
      ASSERT_TRUE(session) << error;
      host.attach(*session);
      // The watch is null and the flag is `strict`, so only the strict runs may turn host problems
      // into step failures.
      const auto outcomes = hs::run_scenario(host, *session, *steps, nullptr, nullptr, strict);
      ASSERT_EQ(outcomes.size(), 18U);
      const bool wrong = std::string(plugin) == "counter_overflows";
      for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // The step index `i` is zero-based and equals the counter value it sends, so indices 16
        // and 17 are the steps whose values 16 and 17 do not fit 0..15.
        const bool fails = strict && wrong && i >= 16;
        EXPECT_EQ(outcomes[i].failed, fails) << plugin << " step " << i + 1;
        if (fails) {
          EXPECT_EQ(outcomes[i].message,
                    "host problem: set_can_signal_value: " + std::to_string(i) +
                        " does not fit the 4-bit unsigned field at bit 8 (0..15)");
        }
      }
      // Problems are recorded in the session's tables whether or not the run is strict: 2 for the
      // overflowing plug-in and none for the other.
      EXPECT_EQ(session->tables().problems().size(), wrong ? 2U : 0U);
    }
  }
}

}  // namespace
