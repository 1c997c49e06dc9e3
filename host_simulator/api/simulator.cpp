/*
 * Implements mp64::Simulator, which loads one or more plug-ins into a simulated host and lets a
 * test drive it by setting variables, pressing keys, calling custom functions, sending or
 * receiving frames and advancing virtual time. Most driving methods first note themselves in the
 * state's history and then run the host work through guarded, so a plug-in's fault reaches the
 * caller as an AbilityError. Variable and host-problem queries go through state_->session(). A
 * process-wide pointer to the live host lets fatal-end last words print its logs; the constructor
 * sets it and the destructor clears it only while it still names this host.
 */
#include "mp64/simulator.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "host_program.h"
#include "host_simulator/bus/frame_pattern.h"
#include "host_simulator/bus/logs_so_far.h"
#include "host_simulator/bus/simulated_host.h"
#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/call_arguments.h"
#include "host_simulator/protocol/fault_report.h"
#include "host_simulator/protocol/plugin_library.h"
#include "host_simulator/protocol/plugin_names.h"
#include "host_simulator/protocol/session.h"
#include "host_simulator/protocol/user_file.h"
#include "host_simulator/report/run_record.h"
#include "host_simulator/report/run_report.h"
#include "host_simulator/validation/child_process.h"
#include "simulator_state.h"

namespace mp64 {
namespace hs = host_simulator;
using namespace detail;  // NOLINT(google-build-using-namespace): this file's own helpers
namespace {

// Refuses anything a classic CAN record cannot carry before building it: for example, nine data
// bytes, a DLC of 16, or id 0x800 without the extended flag all throw Error.
_TCAN to_record(const Frame& frame) {
  if (frame.data.size() > 8) {
    throw Error("a classic CAN frame has up to eight data bytes, not " +
                std::to_string(frame.data.size()));
  }
  // A DLC of -1 is accepted and leaves the record's DLC as init_w_std_id set it from the data
  // size; 0 to 15 overrides it, so three data bytes may be sent with DLC 8.
  if (frame.dlc < -1 || frame.dlc > 15) {
    throw Error("a DLC is 0 to 15, not " + std::to_string(frame.dlc));
  }
  // The limit follows the extended flag: 0x7FF for 11-bit ids and 0x1FFFFFFF for 29-bit ones, so
  // 0x800 passes only when extended.
  if (frame.id > (frame.extended ? 0x1FFFFFFFU : 0x7FFU)) {
    throw Error("identifier " +
                hs::identifier_text(static_cast<std::int32_t>(frame.id), frame.extended) +
                " is out of range for " + (frame.extended ? "a 29" : "an 11") + "-bit identifier");
  }
  _TCAN record{};
  record.init_w_std_id(static_cast<int>(frame.id), static_cast<int>(frame.data.size()));
  if (frame.dlc >= 0) {
    record.dlc = static_cast<std::uint8_t>(frame.dlc);
  }
  // The standard and data flags are set after init_w_std_id, so an extended or remote frame ends
  // with those flags cleared.
  record.set_is_std(!frame.extended);
  record.set_is_data(!frame.remote);
  std::copy(frame.data.begin(), frame.data.end(), record.data);
  record.channel = frame.channel;
  return record;
}

// Runs one of the plug-in's abilities; an exception it lets out becomes an AbilityError.
template <class Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
  // Only AbilityFault is translated; any other exception passes through unchanged, and the result
  // is fn's own return type.
  try {
    return fn();
  } catch (const hs::AbilityFault& fault) {
    throw AbilityError(hs::fault_line(fault), fault.ability());
  }
}

}  // namespace

namespace {

// The host whose logs a test program's last words show when its plug-in ends it.
std::atomic<const hs::SimulatedHost*> g_live_host{nullptr};

// The fatal end itself is ignored; whichever host is live at that moment has its logs written to
// descriptor 2, standard error.
void write_live_logs(const hs::FatalEnd& /*end*/) {
  if (const hs::SimulatedHost* host = g_live_host.load()) {
    hs::write_logs_so_far(2, *host);
  }
}

}  // namespace

Simulator::Simulator(const std::string& plugin) : Simulator(plugin, Options{}) {}

Simulator::Simulator(const std::string& plugin, Options options)
    : Simulator(std::vector<std::string>{plugin}, std::move(options)) {}

Simulator::Simulator(const std::vector<std::string>& plugins) : Simulator(plugins, Options{}) {}

Simulator::Simulator(const std::vector<std::string>& plugins, Options options)
    : state_(std::make_unique<State>(std::move(options))) {
  // An empty list would leave no first session for the later steps to use.
  if (plugins.empty()) {
    throw Error("no plug-in to load");
  }
  if (const std::string twice = hs::repeated_plugin(plugins); !twice.empty()) {
    throw Error(hs::repeated_plugin_text(twice));
  }
  if (!faults_contained()) {  // a program of its own reports them its way
    set_live_logs_writer(write_live_logs);
    report_library_faults();
  }
  // Set before any plug-in loads, so that a plug-in ending the process during loading still gets
  // this host's logs shown.
  g_live_host = &state_->host;
  const bool bare = state_->options.bare;
  // A bare simulator gives the plug-ins bare_host as their services and never attaches its
  // sessions to the simulated host.
  hs::HostServices& services = bare ? state_->bare_host : state_->host;
  const std::vector<std::string> labels = hs::plugin_labels(plugins);
  std::string error;
  try {
    for (std::size_t i = 0; i < plugins.size(); ++i) {
      // Each plug-in after the first opens beside the first session.
      const hs::Session* beside = i == 0 ? nullptr : state_->sessions.front().get();
      auto session = guarded(
          [&] { return hs::Session::open(plugins[i], services, error, beside, labels[i]); });
      if (!session) {
        throw Error(error);
      }
      if (!bare) {
        state_->host.attach(*session);
      }
      state_->loaded.push_back(session.get());
      state_->sessions.push_back(std::move(session));
    }
  } catch (const Error&) {
    // When the constructor throws, ~Simulator never runs, so the pointer is taken back here;
    // compare_exchange leaves it alone if another Simulator has since replaced it.
    const hs::SimulatedHost* self = &state_->host;  // no destructor runs to take it back
    g_live_host.compare_exchange_strong(self, nullptr);
    throw;
  }
  // The labels are joined with single spaces, for example "a.so b.so"; record() and write_report
  // put this text on the page.
  for (const std::string& plugin : plugins) {
    state_->plugin += (state_->plugin.empty() ? "" : " ") + plugin;
  }
  // Any on_change handler that was already attached is kept and still runs, after the history
  // entry and the user's callback.
  auto attached = std::move(state_->session().variables().on_change);
  state_->session().variables().on_change = [state = state_.get(),
                                             attached](const hs::Variable& v) {
    if (state->options.keep_history) {
      // The trace size at the moment of the change lets write_report place the change between the
      // right frames.
      state->changes.push_back({state->host.bus().now(), state->host.bus().trace().size(), v});
    }
    if (state->options.on_variable_change) {
      VariableChange change;
      change.time_us = state->host.bus().now();
      change.name = v.name;
      // A type_code of 0 means an integer variable; any other value means text, which matches
      // integer() and is_text().
      change.is_text = v.type_code != 0;
      change.integer = v.integer;
      change.text = v.text;
      state->options.on_variable_change(change);
    }
    if (attached) {
      attached(v);
    }
  };
}

Simulator::~Simulator() {
  const hs::SimulatedHost* self = &state_->host;
  // Only clears the pointer when it still names this host, so destroying an older Simulator does
  // not hide a newer one's logs.
  g_live_host.compare_exchange_strong(self, nullptr);
}

// Concatenates the problems of every session, in load order.
std::vector<std::string> Simulator::registration_problems() const {
  std::vector<std::string> problems;
  for (const auto& session : state_->sessions) {
    const auto& more = session->registration_problems();
    problems.insert(problems.end(), more.begin(), more.end());
  }
  return problems;
}

std::vector<std::string> Simulator::host_problems() const {
  return state_->session().tables().problems();
}

// One count per kept problem, then, when some were not kept, a final entry giving how many were
// left out.
std::vector<std::size_t> Simulator::host_problem_counts() const {
  const hs::HostProblems record = state_->session().tables().record();
  std::vector<std::size_t> counts;
  for (const hs::HostProblem& p : record.kept()) {
    counts.push_back(p.count);
  }
  if (record.more() > 0) {
    counts.push_back(record.more());
  }
  return counts;
}

std::size_t Simulator::host_problem_total() const {
  return state_->session().tables().problem_total();
}

std::vector<std::string> Simulator::variable_names() const {
  std::vector<std::string> names;
  for (const auto& entry : state_->session().variables().all()) {
    names.push_back(entry.first);
  }
  return names;
}

std::int32_t Simulator::integer(const std::string& variable) const {
  const hs::Variable& v = state_->variable(variable);
  if (v.type_code != 0) {
    throw Error(variable + " is a text variable");
  }
  return v.integer;
}

// An integer variable is answered in decimal, so 42 reads back as "42".
std::string Simulator::text(const std::string& variable) const {
  const hs::Variable& v = state_->variable(variable);
  return v.type_code == 0 ? std::to_string(v.integer) : v.text;
}

bool Simulator::is_text(const std::string& variable) const {
  return state_->variable(variable).type_code != 0;
}

// Gathered across every session; each function carries its session's label, so two plug-ins
// offering the same name remain distinguishable.
Abilities Simulator::abilities() const {
  Abilities abilities;
  for (const auto& session : state_->sessions) {
    const hs::PluginDescription& d = session->description();
    for (const hs::CustomFunction& f : d.custom_functions) {
      abilities.functions.push_back({f.name, f.parameter_text, session->label()});
    }
    for (const hs::ShortcutCallback& s : d.shortcuts) {
      abilities.shortcuts.push_back(s.keys);
    }
    for (const hs::FrameCallback& c : d.can_rx) {
      abilities.receive_ids.push_back(c.can_id);
    }
    for (const hs::FrameCallback& c : d.can_pretx) {
      abilities.pretransmit_ids.push_back(c.can_id);
    }
  }
  return abilities;
}

// Forwards the value as decimal text, so both overloads go through host.set_variable.
void Simulator::set(const std::string& variable, std::int32_t value) {
  set(variable, std::to_string(value));
}

void Simulator::set(const std::string& variable, const std::string& value) {
  state_->note("set " + variable + " " + value);
  std::string error;
  if (!guarded([&] { return state_->host.set_variable(variable, value, error); })) {
    throw Error(error);
  }
}

void Simulator::press(const std::string& keys) {
  state_->note("press " + keys);
  std::string error;
  if (!guarded([&] { return state_->host.press(keys, error); })) {
    throw Error(error);
  }
}

// The arguments are flattened into one list of words, which is used both for the note and for
// call_custom; the call's message ends up holding either the error or the result.
std::int32_t Simulator::call(const std::string& function, const std::vector<Argument>& arguments) {
  std::vector<std::string> words;
  for (const Argument& a : arguments) {
    words.insert(words.end(), a.words().begin(), a.words().end());
  }
  std::string note = "call " + function;
  for (const std::string& word : words) {
    note += " " + word;
  }
  state_->note(note);
  state_->call.custom_call = true;
  std::string error;
  const auto result =
      guarded([&] { return hs::call_custom(state_->loaded, function, words, error); });
  if (!result) {
    state_->call.message = error;
    throw Error(error);
  }
  // The result beside the call on the page, as a scenario's call step shows it.
  char text[32];
  // For example, a result of -1 gives " = -1 (0xFFFFFFFF)"; the longest possible text, " =
  // -2147483648 (0x80000000)", is 27 characters, so 32 bytes is enough.
  std::snprintf(text, sizeof text, " = %d (0x%X)", static_cast<int>(*result),
                static_cast<unsigned>(*result));
  state_->call.message = function + text;
  return *result;
}

void Simulator::send(const Frame& frame) {
  _TCAN record = to_record(frame);
  // Marked as transmitted before the host's transmit path handles it; receive leaves this flag
  // alone.
  record.set_is_tx(true);
  state_->note("send " + frame_text(frame));  // no stream: a round trip's hot path
  guarded([&] { state_->host.transmit(record); });
}

void Simulator::receive(const Frame& frame) {
  const _TCAN record = to_record(frame);
  state_->note("receive " + frame_text(frame));
  guarded([&] { state_->host.receive(record); });
}

void Simulator::advance(std::int64_t milliseconds) {
  if (milliseconds < 0) {
    throw Error("advance takes a number of milliseconds, 0 or more");
  }
  state_->note("advance " + std::to_string(milliseconds));
  // Milliseconds are scaled to bus microseconds through kMillisecond; noted_done then closes the
  // history entry for this advance.
  guarded([&] { state_->host.advance(milliseconds * hs::kMillisecond); });
  state_->noted_done();
}

// Answers true when stop ended the wait early; only a wait that ran the full time gives the step
// functions their turn.
bool Simulator::advance_until(std::int64_t microseconds, const std::function<bool()>& stop) {
  if (microseconds < 0) {
    throw Error("advance_until takes a number of microseconds, 0 or more");
  }
  return guarded([&] {
    const bool stopped = state_->host.bus().advance_until(microseconds, stop);
    if (!stopped) {  // the whole time passed: the step functions' turn, as after an advance
      state_->host.call_step_functions();
    }
    return stopped;
  });
}

void Simulator::replay(const std::string& candump_log) {
  state_->note("replay " + candump_log);
  std::string error;
  if (!state_->host.replay(candump_log, error)) {
    throw Error(error);
  }
}

std::int64_t Simulator::now_us() const { return state_->host.bus().now(); }

std::vector<BusFrame> Simulator::frames() const { return frames_since(0); }

// The current trace length; passing it to frames_since later yields only the frames that came
// after this point.
std::size_t Simulator::mark() const { return state_->host.bus().trace().size(); }

std::vector<BusFrame> Simulator::frames_since(std::size_t mark) const {
  const auto& trace = state_->host.bus().trace();
  std::vector<BusFrame> frames;
  // A mark at or beyond the trace's end yields an empty list.
  for (std::size_t i = mark; i < trace.size(); ++i) {
    frames.push_back({trace[i].time, trace[i].from_host, from_record(trace[i].frame)});
  }
  return frames;
}

std::vector<BusFrame> Simulator::frames_since(std::size_t mark, std::uint32_t id) const {
  std::vector<BusFrame> frames = frames_since(mark);
  // Only the id is compared, so a standard and an extended frame with equal numbers both match.
  frames.erase(std::remove_if(frames.begin(), frames.end(),
                              [id](const BusFrame& f) { return f.frame.id != id; }),
               frames.end());
  return frames;
}

std::vector<BusFrame> Simulator::take_frames() {
  std::vector<BusFrame> frames = frames_since(state_->taken);
  // The next take starts where this one ended, so each frame is returned by take_frames at most
  // once.
  state_->taken = mark();
  return frames;
}

std::vector<LogLine> Simulator::application_log() const {
  return lines_of(state_->host.application_log());
}

std::vector<LogLine> Simulator::test_log() const { return lines_of(state_->host.test_log()); }

int Simulator::terminate_requests() const { return state_->host.terminate_requests(); }

}  // namespace mp64
