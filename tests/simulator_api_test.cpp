// The simulated host as authors link it (mp64::simulator): each call does what
// the tool's step does, and every error is an mp64::Error with the tool's text.
#include <gtest/gtest.h>
#include <mp64/simulator.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "test.h"  // generated from messages/test.dbc, with setters

namespace {

TEST(SimulatorApi, VariablesLogsAndFramesOfAPlugIn) {
  mp64::Simulator host(mp64::beside_program("probe.mp64"));
  EXPECT_TRUE(host.registration_problems().empty());
  EXPECT_EQ(host.variable_names(), (std::vector<std::string>{"ProbeCount", "ProbeText"}));
  host.set("ProbeText", "two words");
  host.advance(5);
  host.press("Ctrl+L");
  EXPECT_EQ(host.integer("ProbeCount"), 1);
  EXPECT_EQ(host.text("ProbeText"), "two words");
  ASSERT_EQ(host.application_log().size(), 1U);
  const mp64::LogLine line = host.application_log()[0];
  EXPECT_EQ(line.time_us, 5000);
  EXPECT_EQ(line.function, "on_shortcut_Log");
  EXPECT_EQ(line.level, 3);
  EXPECT_EQ(line.message, "key 76");
  ASSERT_EQ(host.test_log().size(), 1U);
  EXPECT_EQ(host.test_log()[0].message, "count 1");
  host.press("Ctrl+E");  // the plug-in reads its text variable
  ASSERT_EQ(host.application_log().size(), 2U);
  EXPECT_EQ(host.application_log()[1].message, "text two words");

  host.send(mp64::Frame::extended_id(0x123, {1, 2}));
  host.receive(mp64::Frame::standard(0x7C1, {}));
  ASSERT_EQ(host.frames().size(), 2U);
  EXPECT_EQ(host.frames()[0].frame, mp64::Frame::extended_id(0x123, {1, 2}));
  EXPECT_NE(host.frames()[0].frame, mp64::Frame::standard(0x123, {1, 2}));
  EXPECT_TRUE(host.frames()[0].from_host);
  EXPECT_FALSE(host.frames()[1].from_host);
  std::ostringstream text;
  text << host.frames()[0].frame << ' ' << host.frames()[1].frame;
  EXPECT_EQ(text.str(), "00000123#0102 7C1#");
}

// The page of what a test ran: its calls as steps, the frames decoded with a
// database export (written here by hand), the variables' changes.
TEST(SimulatorApi, WritesTheReportPageOfWhatRan) {
  const std::string dir = ::testing::TempDir();
  {
    std::ofstream database(dir + "level.json");
    database << R"({"format":"mp64-database","version":1,"messages":[{"id":291,"extended":true,
      "name":"Tank","size":2,"signals":[{"name":"Level","start_bit":0,"length":16,"intel":true,
      "signed":false,"factor":0.5,"offset":-10,"unit":"°C","multiplexer":false}]}]})";
  }
  mp64::Simulator host(mp64::beside_program("probe.mp64"));
  host.press("Ctrl+L");
  host.advance(5);
  host.send(mp64::Frame::extended_id(0x123, {0x34, 0x12}));
  host.write_report(dir + "probe.html", {dir + "level.json"});
  std::ifstream file(dir + "probe.html");
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Steps: [line, text, failed, fault, message, started, ended, custom call, ...]; a
  // frame ends with its message's index and its values: 0x1234 * 0.5 - 10.
  for (const char* wanted :
       {"[1,\"press Ctrl+L\",0,0,\"\",0,", "[2,\"advance 5\",0,0,\"\",0,5000,0,",
        "[3,\"send 00000123#3412\",0,0,\"\",5000,", ",5000,291,1,1,2,\"3412\",0,0,[2320]]",
        "[\"Tank\",[[\"Level\",\"°C\",1]]]", "[0,\"ProbeCount\",1,0,0]"}) {
    EXPECT_NE(page.find(wanted), std::string::npos) << wanted;
  }
  EXPECT_THROW(host.write_report(dir + "x.html", {dir + "no-such.json"}), mp64::Error);
}

// Frames after a mark, of one identifier, and taken as Python's Host.frames() gives them.
// A scenario as `run` runs it: each step's result, the status, the trace file.
TEST(SimulatorApi, RunsAScenarioAsTheToolDoes) {
  const std::string trace = ::testing::TempDir() + "scenario-trace.log";
  mp64::ScenarioSettings settings;
  settings.sources.push_back({"press Ctrl+L\nexpect var ProbeCount 1\n", ""});
  settings.sources.push_back({"send 123 01 02\nexpect var ProbeCount 2\n", ""});
  settings.trace_file = trace;
  settings.trace_start_us = 0;
  const mp64::ScenarioRun run = mp64::run_scenario(mp64::beside_program("probe.mp64"), settings);
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.steps.size(), 4U);
  EXPECT_EQ(run.steps[1].line, 2);
  EXPECT_FALSE(run.steps[1].failed) << run.steps[1].message;
  EXPECT_EQ(run.steps[3].line, 4);
  EXPECT_EQ(run.steps[3].text, "expect var ProbeCount 2");
  EXPECT_TRUE(run.steps[3].failed);
  EXPECT_NE(run.steps[3].message.find("ProbeCount"), std::string::npos) << run.steps[3].message;
  std::ifstream file(trace);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("123#0102"), std::string::npos) << text;

  settings.sources = {{"frobnicate\n", ""}};
  EXPECT_EQ(mp64::run_scenario(mp64::beside_program("probe.mp64"), settings).status, 2);
}

TEST(SimulatorApi, FramesSinceAMarkAndTaken) {
  mp64::Simulator host(mp64::beside_program("probe.mp64"));
  host.send(mp64::Frame::standard(0x123, {1}));
  EXPECT_EQ(host.take_frames().size(), 1U);
  const std::size_t before = host.mark();
  host.send(mp64::Frame::standard(0x124, {2}));
  host.receive(mp64::Frame::extended_id(0x300, {3}));
  host.advance(1);
  host.send(mp64::Frame::standard(0x300, {4}));
  const auto since = host.frames_since(before);
  ASSERT_EQ(since.size(), 3U);
  EXPECT_EQ(since[0].frame, mp64::Frame::standard(0x124, {2}));
  const auto of_300 = host.frames_since(before, 0x300);
  ASSERT_EQ(of_300.size(), 2U);
  EXPECT_EQ(of_300[0].frame, mp64::Frame::extended_id(0x300, {3}));
  EXPECT_EQ(of_300[1].frame, mp64::Frame::standard(0x300, {4}));
  EXPECT_EQ(of_300[1].time_us, 1000);
  const auto taken = host.take_frames();
  ASSERT_EQ(taken.size(), 3U);  // the first went with the first take
  EXPECT_EQ(taken[2].frame, mp64::Frame::standard(0x300, {4}));
  EXPECT_TRUE(host.take_frames().empty());
  EXPECT_EQ(host.frames().size(), 4U);  // frames() keeps them all
  EXPECT_TRUE(host.frames_since(host.mark()).empty());
}

TEST(SimulatorApi, ErrorsCarryTheToolsTexts) {
  mp64::Simulator host(mp64::beside_program("probe.mp64"));
  struct Case {
    std::function<void()> call;
    const char* says;
  };
  const Case cases[] = {
      {[&] { host.press("Ctrl+T"); }, "on_shortcut_Throw let an exception out: probe fault"},
      {[&] { host.call("Throw"); }, "Throw let an exception out: custom function fault"},
      {[&] { host.send(mp64::Frame::standard(0x321, {1})); },
       "on_can_pretx_Throw let an exception out"},
      {[&] { host.press("Ctrl+Q"); }, "no shortcut callback is registered for Ctrl+Q"},
      {[&] { host.set("Nothing", 1); }, "no variable Nothing is registered"},
      {[&] { host.set("ProbeCount", "many"); }, "is not a 32-bit integer"},
      {[&] { host.call("Add", {1}); }, "\"Add\" is not a custom function of this plug-in"},
      {[&] { host.call("Throw", {1}); }, "Throw"},
      {[&] { host.send(mp64::Frame::standard(0x800, {})); },
       "identifier 800 is out of range for an 11-bit identifier"},
      {[&] { host.send(mp64::Frame::extended_id(0x20000000, {})); },
       "identifier 20000000 is out of range for a 29-bit identifier"},
      {[&] { host.send(mp64::Frame::standard(0x1, std::vector<std::uint8_t>(9))); },
       "up to eight data bytes"},
      {[&] { host.replay("no-such.log"); }, "no such file"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no error; expected " << c.says;
    } catch (const mp64::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(mp64::Simulator(mp64::beside_program("no-such.mp64")), mp64::Error);
}

// A host without history, as serve runs one: frames (remote ones and a DLC
// above 8 kept as sent) and log lines go only to the listeners, and an advance
// stops where its question says so.
TEST(SimulatorApi, AHostWithoutHistoryTellsItsListeners) {
  std::vector<mp64::BusFrame> frames;
  std::vector<std::string> logs;
  mp64::Simulator::Options options;
  options.keep_history = false;
  options.on_frame = [&](const mp64::BusFrame& f) { frames.push_back(f); };
  options.on_application_log = [&](const mp64::LogLine& l) { logs.push_back("app " + l.message); };
  options.on_test_log = [&](const mp64::LogLine& l) { logs.push_back("test " + l.message); };
  mp64::Simulator host(mp64::beside_program("probe.mp64"), options);
  host.press("Ctrl+L");
  mp64::Frame remote = mp64::Frame::extended_id(0x18DAF110, {});
  remote.remote = true;
  remote.dlc = 4;
  mp64::Frame long_dlc = mp64::Frame::standard(0x7C1, std::vector<std::uint8_t>(8, 0xAB));
  long_dlc.dlc = 12;
  host.send(remote);
  host.receive(long_dlc);
  EXPECT_EQ(logs, (std::vector<std::string>{"app key 76", "test count 1"}));
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_TRUE(frames[0].frame.remote);
  EXPECT_EQ(::testing::PrintToString(frames[0].frame), "18DAF110#R");
  EXPECT_EQ(frames[0].frame.data, std::vector<std::uint8_t>(4, 0));  // the DLC's bytes
  EXPECT_EQ(frames[1].frame, long_dlc);
  EXPECT_TRUE(host.frames().empty());
  EXPECT_TRUE(host.application_log().empty());

  const std::string log = ::testing::TempDir() + "listened.log";
  std::ofstream(log) << "(0.010000) can0 100#01\n(0.020000) can0 101#02\n";
  host.replay(log);  // from now on: its first frame now, the second 10 ms later
  EXPECT_TRUE(host.advance_until(1000000, [&] { return frames.size() == 3; }));
  EXPECT_EQ(host.now_us(), 0);
  EXPECT_FALSE(host.advance_until(5000, [] { return false; }));
  EXPECT_EQ(host.now_us(), 5000);
  EXPECT_TRUE(host.advance_until(1000000, [&] { return frames.size() == 4; }));
  EXPECT_EQ(host.now_us(), 10000);
  std::remove(log.c_str());
}

// Every change of a system variable reaches the listener as it happens, whoever made it
// (the plug-in in a callback, or the host's user), with the virtual time it came at.
TEST(SimulatorApi, TheListenerHearsEveryVariableChange) {
  std::vector<std::string> heard;
  mp64::Simulator::Options options;
  options.keep_history = false;
  options.on_variable_change = [&heard](const mp64::VariableChange& c) {
    heard.push_back(std::to_string(c.time_us) + " " + c.name + "=" +
                    (c.is_text ? "'" + c.text + "'" : std::to_string(c.integer)));
  };
  mp64::Simulator host(mp64::beside_program("echo_counting.mp64"), options);
  host.receive(mp64::Frame::standard(0x100, {1}));
  host.advance(3);
  host.set("EchoInput", "abc");
  host.receive(mp64::Frame::standard(0x100, {2}));
  host.receive(mp64::Frame::standard(0x102, {}));
  EXPECT_EQ(heard, (std::vector<std::string>{"0 Echoes=1", "3000 EchoInput='abc'", "3000 Echoes=2",
                                             "3000 EchoText='[abc]'", "3000 Echoes=3"}));
}

// A frame keeps its bus channel: from a recording, and as a test receives it.
TEST(SimulatorApi, FramesKeepTheirChannel) {
  std::vector<std::string> seen;  // a replay's frames reach the listeners, not the history
  mp64::Simulator::Options options;
  options.on_frame = [&seen](const mp64::BusFrame& f) {
    if (!f.from_host) {
      seen.push_back(::testing::PrintToString(f.frame));
    }
  };
  mp64::Simulator host(mp64::beside_program("probe.mp64"), options);
  const std::string log = ::testing::TempDir() + "channels.log";
  std::ofstream(log) << "(0.000000) can1 100#01\n(0.001000) can0 101#02\n";
  host.replay(log);
  host.advance(2);
  mp64::Frame received = mp64::Frame::standard(0x7C1, {3});
  received.channel = 3;
  host.receive(received);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"100#01 on channel 1", "101#02", "7C1#03 on channel 3"}));
  EXPECT_EQ(host.take_frames().back().frame, received);
  EXPECT_NE(received, mp64::Frame::standard(0x7C1, {3}));  // the channel counts
  std::remove(log.c_str());
}

// What serve's info and the info command read, and the ability an escaped exception names.
TEST(SimulatorApi, AbilitiesRegistrationAndTheFaultingAbility) {
  mp64::Simulator host(mp64::beside_program("probe.mp64"));
  const mp64::Abilities abilities = host.abilities();
  EXPECT_EQ(abilities.shortcuts,
            (std::vector<std::string>{"Ctrl+L", "Ctrl+E", "Ctrl+T", "Ctrl+K"}));
  EXPECT_EQ(abilities.receive_ids, std::vector<std::int32_t>{0x123});
  EXPECT_EQ(abilities.pretransmit_ids, std::vector<std::int32_t>{0x321});
  ASSERT_EQ(abilities.functions.size(), 2U);
  EXPECT_EQ(abilities.functions[1].name, "Crash");
  EXPECT_EQ(abilities.functions[1].parameters, "void");
  EXPECT_TRUE(host.is_text("ProbeText"));
  EXPECT_FALSE(host.is_text("ProbeCount"));
  try {
    host.press("Ctrl+T");
    ADD_FAILURE() << "no error";
  } catch (const mp64::AbilityError& e) {
    EXPECT_EQ(e.ability(), "on_shortcut_Throw");
  }

  mp64::PluginFile file(mp64::beside_program("probe.mp64"));
  const mp64::Registration registration = file.registration();
  ASSERT_EQ(registration.calls.size(), 28U);
  EXPECT_EQ(registration.calls[18].kind.text, "var");
  EXPECT_EQ(registration.calls[18].name.text, "ProbeCount");
  EXPECT_FALSE(registration.calls[18].data.null);
  EXPECT_TRUE(file.documentation().empty());
  EXPECT_THROW(mp64::PluginFile(mp64::beside_program("no-such.mp64")), mp64::Error);
}

// A test program's own generated setters write through the simulator's signal
// setter: frames encode with no plug-in loaded. Bytes worked out by hand.
TEST(SimulatorApi, GeneratedSettersEncodeWithoutAPlugIn) {
  _Delta_1 delta{kDelta_1_template};
  delta.set_Slope(-12.5);  // Motorola, signed, 10 bits from bit 15: raw -21, 11 1110 1011
  delta.set_Trim(-3);      // Intel, signed, 6 bits from bit 26: raw 11 1101
  EXPECT_EQ(std::vector<std::uint8_t>(delta.frame.data, delta.frame.data + 8),
            (std::vector<std::uint8_t>{0x00, 0xFA, 0xC0, 0xF4, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_DOUBLE_EQ(delta.get_Slope(), -12.5);
  EXPECT_DOUBLE_EQ(delta.get_Trim(), -3.0);

  _Mux_1 mux{kMux_1_template};
  mux.set_Page(1);
  mux.set_Angle(-1.5);  // on page 1: Motorola, signed, 16 bits from bit 15: raw FF6A
  EXPECT_EQ(std::vector<std::uint8_t>(mux.frame.data, mux.frame.data + 8),
            (std::vector<std::uint8_t>{0x01, 0xFF, 0x6A, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_DOUBLE_EQ(mux.get_Angle(), -1.5);
}

// The validation checks, in child processes of host-simulator, with the tool's report.
TEST(SimulatorApi, ValidationGivesTheChecksAndTheReport) {
  mp64::ValidationSettings settings;
  settings.iterations = 5;
  settings.include = {"load", "ability-fuzz"};
  const mp64::Validation probe = mp64::validate(mp64::beside_program("probe.mp64"), settings);
  ASSERT_EQ(probe.checks.size(), 2U);
  EXPECT_EQ(probe.checks[0].status, "passed");
  EXPECT_EQ(probe.checks[1].status, "failed") << probe.report;
  ASSERT_FALSE(probe.checks[1].details.empty());
  EXPECT_NE(probe.checks[1].details[0].find("Throw let an exception out"), std::string::npos);
  EXPECT_EQ(probe.failed, 1U);
  EXPECT_NE(probe.report.find("1 passed, 1 failed"), std::string::npos) << probe.report;
}

// A plug-in that ends the test program (a crash, exit(), abort(), a hang) is
// named with the fault, and the log lines it wrote before are shown.
TEST(SimulatorApiDeathTest, APlugInThatEndsTheProgramIsNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int kind;
    const char* says;
  };
  const Case cases[] = {
      {4, "Fault did not return within 1 s"},
      {6, "Fault called exit\\(3\\)"},
      {7, "Fault called abort\\(\\)"},
      {8, "the plug-in crashed in Fault.*bad memory access"},
      {9, "the plug-in crashed in Fault"},
      {10, "the plug-in crashed in Fault.*arithmetic fault"},
      {12, "level 3: about to crash"},  // the log line written before the crash
      {18, "the plug-in crashed in Fault.*bad memory access"},  // in the C runtime's code
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          mp64::set_call_timeout(1);
          mp64::Simulator host(mp64::beside_program("misbehave.mp64"));
          host.call("Fault", {c.kind});
        },
        testing::ExitedWithCode(1), c.says)
        << "kind " << c.kind;
  }
}

}  // namespace
