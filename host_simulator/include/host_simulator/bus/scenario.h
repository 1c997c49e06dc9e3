// Scenarios: what a user does to a running plug-in, one step per line, and
// what must then hold. '#' starts a comment; words are separated by blanks,
// and "double quotes" keep blanks in a word.
//
//   press KEYS                    call the shortcut callbacks of KEYS (Ctrl+R)
//   set NAME VALUE                change a system variable (its change callbacks run)
//   send ID BYTES                 transmit a frame (hex identifier: eight digits are
//                                 extended, up to three standard; above 7FF extended)
//   receive ID BYTES              a frame from another node reaches the receive callbacks
//   replay FILE                   a candump log from now on, as frames from other nodes
//                                 (FILE relative to the scenario file's folder)
//   call FUNCTION [ARG...]        call a custom function (arguments as for `call`)
//   advance MS                    let MS milliseconds of virtual time pass
//   ecu-record TEXT | --hex HEX   the 16-byte record the control unit answers with
//   ecu-ids REQUEST RESPONSE      the control unit's identifiers (default 7C1 7C9)
//   expect var NAME VALUE         the variable holds VALUE
//   expect frame ID BYTES [within MS]
//                                 a frame of exactly these bytes (XX: any byte) and this
//                                 kind of identifier went over the bus, or does within MS
//   expect no frame ID [BYTES] [within MS]
//                                 no such frame went over the bus so far, or does within MS
//   expect frames ID N            exactly N frames with this identifier so far
//   expect result VALUE           the last call answered VALUE
//   expect log TEXT [within MS]   a line of the application or test log is exactly TEXT
//                                 ('*': any text), so far or within MS
//   expect no log TEXT [within MS]
//                                 no such line was written so far, or is within MS
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_simulator/bus/frame_expectations.h"
#include "host_simulator/bus/frame_pattern.h"
#include "host_simulator/bus/log_expectations.h"
#include "host_simulator/bus/simulated_host.h"

namespace host_simulator {

enum class StepKind {
  press,
  set,
  send,
  receive,
  replay,
  call,
  advance,
  ecu_record,
  ecu_ids,
  expect_var,
  expect_frame,
  expect_no_frame,
  expect_frames,
  expect_result,
  expect_log,
  expect_no_log
};

struct ScenarioStep {
  int line = 0;
  std::string text;  // as written, for messages
  StepKind kind = StepKind::advance;
  std::vector<std::string> words;  // the step's arguments
  _TCAN frame{};                   // send, receive
  int channel = 0;                 // "on channel N" of a frame's step
  std::int32_t request_id = 0;     // ecu-ids
  std::int32_t response_id = 0;
  FramePattern expected;           // expect frame, expect no frame, expect frames
  std::int64_t within_ms = -1;     // expect (no) frame/log ... within MS; -1: so far
  std::int64_t number = 0;         // advance (ms), expect result, expect frames
  DiagnosticEcu::Record record{};  // ecu-record
  // replay: its log, opened (and so checked) before the run; null: opened when the step runs.
  std::shared_ptr<Replay> opened;
};

// Splits a line into words (blanks separate, double quotes group, \" and \\ escape).
std::optional<std::vector<std::string>> split_words(const std::string& line, std::string& error);

// One line; nullopt for a blank or comment line (error empty) or a bad one (error set).
std::optional<ScenarioStep> parse_step(const std::string& line, int number, std::string& error);

// A whole scenario; nullopt with `error` naming the first bad line. A relative
// `replay` file is taken from `base_directory` (the scenario file's folder;
// empty: the folder the program runs in). Lines count from `first_line`.
std::optional<std::vector<ScenarioStep>> parse_scenario(const std::string& text, std::string& error,
                                                        const std::string& base_directory = "",
                                                        int first_line = 1);

struct StepOutcome {
  const ScenarioStep* step = nullptr;  // null: after the last step (a replay going on)
  bool failed = false;
  bool plugin_fault = false;  // an ability let an exception out; the run stopped there
  std::string message;        // why it failed, or what it showed (a call's result)
  BusTime started = 0;        // virtual time when the step began and when it ended
  BusTime ended = 0;
};

// Runs every step, also after a failed one, so that one run shows every problem;
// only an exception that escapes the plug-in stops the run, as its last outcome.
// The frame expectations read `expectations` (made for these steps before the
// plug-in was loaded, so that the bus need keep no trace), or else the bus's trace.
// `after_step`, when given, sees each outcome as soon as its step is done.
// `strict`: a step in which a host problem came fails, naming it.
std::vector<StepOutcome> run_scenario(
    SimulatedHost& host, Session& session, const std::vector<ScenarioStep>& steps,
    FrameExpectations* expectations = nullptr,
    const std::function<void(const StepOutcome&)>& after_step = nullptr, bool strict = false);

}  // namespace host_simulator
