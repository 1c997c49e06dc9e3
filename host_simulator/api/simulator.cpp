#include "mp64/simulator.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>

#include "host_simulator/bus/frame_pattern.h"
#include "host_simulator/bus/logs_so_far.h"
#include "host_simulator/bus/simulated_host.h"
#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/call_arguments.h"
#include "host_simulator/protocol/fault_report.h"
#include "host_simulator/protocol/plugin_library.h"
#include "host_simulator/protocol/session.h"
#include "host_simulator/report/run_record.h"
#include "host_simulator/validation/report_formats.h"
#include "host_simulator/validation/validation.h"

namespace mp64 {
namespace hs = host_simulator;
namespace {

_TCAN to_record(const Frame& frame) {
  if (frame.data.size() > 8) {
    throw Error("a classic CAN frame has up to eight data bytes, not " +
                std::to_string(frame.data.size()));
  }
  if (frame.id > (frame.extended ? 0x1FFFFFFFU : 0x7FFU)) {
    throw Error("identifier " +
                hs::identifier_text(static_cast<std::int32_t>(frame.id), frame.extended) +
                " is out of range for " + (frame.extended ? "a 29" : "an 11") + "-bit identifier");
  }
  _TCAN record{};
  record.init_w_std_id(static_cast<int>(frame.id), static_cast<int>(frame.data.size()));
  record.set_is_std(!frame.extended);
  std::copy(frame.data.begin(), frame.data.end(), record.data);
  return record;
}

Frame from_record(const _TCAN& record) {
  Frame frame;
  frame.id = static_cast<std::uint32_t>(record.id);
  frame.extended = hs::is_extended(record);
  frame.data.assign(record.data, record.data + std::min<int>(record.dlc, 8));
  return frame;
}

std::vector<LogLine> lines_of(const hs::KeptLog& log) {
  std::vector<LogLine> lines;
  lines.reserve(log.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    const hs::TimedLog& entry = log[i];
    const hs::LogRecord& r = entry.record;
    lines.push_back({entry.time, r.file, r.function, r.line, r.level, r.message});
  }
  return lines;
}

// Runs one of the plug-in's abilities; an exception it lets out becomes an Error.
template <class Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const hs::AbilityFault& fault) {
    throw Error(hs::fault_line(fault));
  }
}

}  // namespace

Frame Frame::standard(std::uint32_t id, std::vector<std::uint8_t> data) {
  return {id, false, std::move(data)};
}

Frame Frame::extended_id(std::uint32_t id, std::vector<std::uint8_t> data) {
  return {id, true, std::move(data)};
}

bool Frame::operator==(const Frame& other) const {
  return id == other.id && extended == other.extended && data == other.data;
}

std::ostream& operator<<(std::ostream& out, const Frame& frame) {
  return out << hs::identifier_text(static_cast<std::int32_t>(frame.id), frame.extended) << '#'
             << hs::hex_text(frame.data.data(), frame.data.size());
}

Argument::Argument(std::int32_t number) : words_{std::to_string(number)} {}

Argument Argument::bytes(const std::vector<std::uint8_t>& bytes) {
  Argument a;
  a.words_ = {"--hex", hs::hex_text(bytes.data(), bytes.size())};
  return a;
}

Argument Argument::text(const std::string& text) {
  Argument a;
  a.words_ = {"--text", text};
  return a;
}

Argument Argument::null() {
  Argument a;
  a.words_ = {"--null"};
  return a;
}

struct Simulator::State {
  hs::SimulatedHost host;
  std::unique_ptr<hs::Session> session;
  std::size_t taken = 0;  // frames handed out by take_frames
  // For write_report: the plug-in's file, the calls made and the variables' changes.
  std::string plugin;
  std::vector<hs::report::RecordedStep> calls;
  struct Change {
    hs::BusTime time;
    std::size_t frames_before;
    hs::Variable variable;
  };
  std::vector<Change> changes;

  void note(std::string text) {
    hs::report::RecordedStep step;
    step.line = static_cast<int>(calls.size()) + 1;
    step.text = std::move(text);
    step.started = host.bus().now();
    calls.push_back(std::move(step));
  }
  // The call just noted is over (it returned or threw).
  void noted_done() { calls.back().ended = host.bus().now(); }

  hs::Variable& variable(const std::string& name) const {
    hs::Variable* v = session->variables().find(name);
    if (v == nullptr) {
      throw Error("no variable " + name + " is registered");
    }
    return *v;
  }
};

namespace {

// The host whose logs a test program's last words show when its plug-in ends it.
std::atomic<const hs::SimulatedHost*> g_live_host{nullptr};

void write_live_logs(const hs::FatalEnd& /*end*/) {
  if (const hs::SimulatedHost* host = g_live_host.load()) {
    hs::write_logs_so_far(2, *host);
  }
}

}  // namespace

Simulator::Simulator(const std::string& plugin) : state_(std::make_unique<State>()) {
  static const bool reporting = (hs::report_plugin_crashes(write_live_logs), true);
  (void)reporting;
  g_live_host = &state_->host;
  std::string error;
  state_->session = guarded([&] { return hs::Session::open(plugin, state_->host, error); });
  if (!state_->session) {
    throw Error(error);
  }
  state_->host.attach(*state_->session);
  state_->plugin = plugin;
  auto attached = std::move(state_->session->variables().on_change);
  state_->session->variables().on_change = [state = state_.get(), attached](const hs::Variable& v) {
    state->changes.push_back({state->host.bus().now(), state->host.bus().trace().size(), v});
    if (attached) {
      attached(v);
    }
  };
}

Simulator::~Simulator() {
  const hs::SimulatedHost* self = &state_->host;
  g_live_host.compare_exchange_strong(self, nullptr);
}

std::vector<std::string> Simulator::registration_problems() const {
  return state_->session->registration_problems();
}

std::vector<std::string> Simulator::host_problems() const {
  return state_->session->tables().problems();
}

std::vector<std::string> Simulator::variable_names() const {
  std::vector<std::string> names;
  for (const auto& entry : state_->session->variables().all()) {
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

std::string Simulator::text(const std::string& variable) const {
  const hs::Variable& v = state_->variable(variable);
  return v.type_code == 0 ? std::to_string(v.integer) : v.text;
}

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
  std::string error;
  const auto result = guarded([&] { return state_->session->call(function, words, error); });
  if (!result) {
    throw Error(error);
  }
  return *result;
}

void Simulator::send(const Frame& frame) {
  _TCAN record = to_record(frame);
  record.set_is_tx(true);
  std::ostringstream note;
  note << "send " << frame;
  state_->note(note.str());
  guarded([&] { state_->host.transmit(record); });
}

void Simulator::receive(const Frame& frame) {
  const _TCAN record = to_record(frame);
  std::ostringstream note;
  note << "receive " << frame;
  state_->note(note.str());
  guarded([&] { state_->host.receive(record); });
}

void Simulator::advance(std::int64_t milliseconds) {
  if (milliseconds < 0) {
    throw Error("advance takes a number of milliseconds, 0 or more");
  }
  state_->note("advance " + std::to_string(milliseconds));
  guarded([&] { state_->host.bus().advance(milliseconds * hs::kMillisecond); });
  state_->noted_done();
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

std::size_t Simulator::mark() const { return state_->host.bus().trace().size(); }

std::vector<BusFrame> Simulator::frames_since(std::size_t mark) const {
  const auto& trace = state_->host.bus().trace();
  std::vector<BusFrame> frames;
  for (std::size_t i = mark; i < trace.size(); ++i) {
    frames.push_back({trace[i].time, trace[i].from_host, from_record(trace[i].frame)});
  }
  return frames;
}

std::vector<BusFrame> Simulator::frames_since(std::size_t mark, std::uint32_t id) const {
  std::vector<BusFrame> frames = frames_since(mark);
  frames.erase(std::remove_if(frames.begin(), frames.end(),
                              [id](const BusFrame& f) { return f.frame.id != id; }),
               frames.end());
  return frames;
}

std::vector<BusFrame> Simulator::take_frames() {
  std::vector<BusFrame> frames = frames_since(state_->taken);
  state_->taken = mark();
  return frames;
}

std::vector<LogLine> Simulator::application_log() const {
  return lines_of(state_->host.application_log());
}

std::vector<LogLine> Simulator::test_log() const { return lines_of(state_->host.test_log()); }

int Simulator::terminate_requests() const { return state_->host.terminate_requests(); }

void Simulator::write_report(const std::string& path, const std::vector<std::string>& databases) {
  hs::report::MessageDatabase database;
  std::string error;
  for (const std::string& file : databases) {
    if (!hs::report::load_database(file, database, error)) {
      throw Error(error);
    }
  }
  hs::report::RunRecord record(database.empty() ? nullptr : &database);
  record.title = "mp64::Simulator";
  record.plugin = state_->plugin;
  record.databases = databases;
  record.describe(*state_->session);
  for (const auto& session_variable : state_->session->variables().all()) {
    const hs::Variable& now = *session_variable.second;
    const bool changed =
        std::any_of(state_->changes.begin(), state_->changes.end(),
                    [&](const State::Change& change) { return change.variable.name == now.name; });
    if (!changed) {  // its plot: the value it has held throughout
      record.start_variable(0, now);
    }
  }
  // Frames and changes in the order they came.
  const auto& trace = state_->host.bus().trace();
  std::size_t next_frame = 0;
  for (const State::Change& change : state_->changes) {
    for (; next_frame < change.frames_before; ++next_frame) {
      record.on_frame(trace[next_frame], false);
    }
    record.on_variable(change.time, change.variable);
  }
  for (; next_frame < trace.size(); ++next_frame) {
    record.on_frame(trace[next_frame], false);
  }
  for (hs::report::RecordedStep step : state_->calls) {
    step.ended = std::max(step.ended, step.started);
    record.on_step(step);
  }
  record.replays.clear();
  record.terminate_requests = state_->host.terminate_requests();
  record.end_time = state_->host.bus().now();
  if (!hs::report::write_html_page(
          path, record, {&state_->host.application_log(), &state_->host.test_log()}, error)) {
    throw Error(error);
  }
}

Validation validate(const std::string& plugin, const ValidationSettings& settings) {
  hs::ValidationOptions options;
  options.seed = settings.seed;
  options.iterations = settings.iterations;
  options.timeout_seconds = settings.timeout_seconds;
  options.strict = settings.strict;
  options.include = settings.include;
  options.exclude = settings.exclude;
  if (const char* runner = std::getenv("MP64_HOST_SIMULATOR")) {
    options.isolation_runner = runner;
  }
  std::string error;
  const hs::ValidationReport report = hs::validate_plugin(plugin, options, error);
  if (!error.empty()) {
    throw Error(error);
  }
  Validation validation;
  for (const hs::CheckResult& r : report.checks) {
    validation.checks.push_back({r.name, hs::status_text(r.status), r.details});
  }
  validation.passed = report.passed();
  validation.failed = report.failed();
  validation.report = hs::report_text(report);
  return validation;
}

std::string beside_program(const std::string& file_name) {
  return hs::executable_directory() + file_name;
}

void set_call_timeout(double seconds) {
  if (!(seconds >= 0)) {
    throw Error("a call timeout is 0 (none) or more seconds");
  }
  hs::set_call_timeout(seconds);
}

}  // namespace mp64
