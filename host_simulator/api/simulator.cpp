#include "mp64/simulator.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>

#include "host_program.h"
#include "host_simulator/bus/frame_pattern.h"
#include "host_simulator/bus/logs_so_far.h"
#include "host_simulator/bus/simulated_host.h"
#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/call_arguments.h"
#include "host_simulator/protocol/fault_report.h"
#include "host_simulator/protocol/plugin_library.h"
#include "host_simulator/protocol/session.h"
#include "host_simulator/protocol/user_file.h"
#include "host_simulator/report/run_record.h"
#include "host_simulator/report/run_report.h"
#include "host_simulator/validation/child_process.h"

namespace mp64 {
namespace hs = host_simulator;
namespace {

_TCAN to_record(const Frame& frame) {
  if (frame.data.size() > 8) {
    throw Error("a classic CAN frame has up to eight data bytes, not " +
                std::to_string(frame.data.size()));
  }
  if (frame.dlc < -1 || frame.dlc > 15) {
    throw Error("a DLC is 0 to 15, not " + std::to_string(frame.dlc));
  }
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
  record.set_is_std(!frame.extended);
  record.set_is_data(!frame.remote);
  std::copy(frame.data.begin(), frame.data.end(), record.data);
  return record;
}

Frame from_record(const _TCAN& record) {
  Frame frame;
  frame.id = static_cast<std::uint32_t>(record.id);
  frame.extended = hs::is_extended(record);
  frame.data.assign(record.data, record.data + std::min<int>(record.dlc, 8));
  frame.remote = !record.get_is_data();
  frame.dlc = record.dlc > 8 ? record.dlc : -1;
  return frame;
}

BusFrame bus_frame(const hs::TracedFrame& traced) {
  return {traced.time, traced.from_host, from_record(traced.frame)};
}

LogLine line_of(hs::BusTime time, const hs::LogRecord& r) {
  return {time, r.file, r.function, r.line, r.level, r.message};
}

std::vector<LogLine> lines_of(const hs::KeptLog& log) {
  std::vector<LogLine> lines;
  lines.reserve(log.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    lines.push_back(line_of(log[i].time, log[i].record));
  }
  return lines;
}

// The simulated host with a test's listeners, keeping no history when told so.
class ListenedHost : public hs::SimulatedHost {
 public:
  explicit ListenedHost(const Simulator::Options& options) : options_(options) {
    bus().keep_trace = options_.keep_history;
    if (options_.on_frame) {
      bus().trace_sink = [this](const hs::TracedFrame& traced) {
        options_.on_frame(bus_frame(traced));
      };
    }
  }

  using SimulatedHost::application_log;
  using SimulatedHost::test_log;

  void application_log(const hs::LogRecord& record) override {
    if (options_.keep_history) {
      SimulatedHost::application_log(record);
    }
    if (recorded_application != nullptr) {
      recorded_application->add({bus().now(), record});
    }
    if (options_.on_application_log) {
      options_.on_application_log(line_of(bus().now(), record));
    }
  }
  void test_log(const hs::LogRecord& record) override {
    if (options_.keep_history) {
      SimulatedHost::test_log(record);
    }
    if (recorded_test != nullptr) {
      recorded_test->add({bus().now(), record});
    }
    if (options_.on_test_log) {
      options_.on_test_log(line_of(bus().now(), record));
    }
  }
  void wait(std::int32_t time, const std::string& text) override {
    if (options_.keep_history) {
      SimulatedHost::wait(time, text);
    } else {
      bus().advance(static_cast<hs::BusTime>(time) * kWaitUnit);
    }
  }

  // The logs of a recording, when one runs.
  hs::KeptLog* recorded_application = nullptr;
  hs::KeptLog* recorded_test = nullptr;

 private:
  const Simulator::Options& options_;
};

// Runs one of the plug-in's abilities; an exception it lets out becomes an AbilityError.
template <class Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const hs::AbilityFault& fault) {
    throw AbilityError(hs::fault_line(fault), fault.ability());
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
  const auto dlc_of = [](const Frame& f) {
    return f.dlc < 0 ? static_cast<int>(f.data.size()) : f.dlc;
  };
  return id == other.id && extended == other.extended && data == other.data &&
         remote == other.remote && dlc_of(*this) == dlc_of(other);
}

std::ostream& operator<<(std::ostream& out, const Frame& frame) {
  out << hs::identifier_text(static_cast<std::int32_t>(frame.id), frame.extended) << '#';
  if (frame.remote) {
    return out << 'R';
  }
  return out << hs::hex_text(frame.data.data(), frame.data.size());
}

std::optional<std::vector<std::uint8_t>> hex_bytes(const std::string& text) {
  return hs::parse_hex_bytes(text);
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

Argument Argument::word(const std::string& word) {
  Argument a;
  a.words_ = {word};
  return a;
}

struct Simulator::State {
  explicit State(Options given) : options(std::move(given)), host(options) {}

  Options options;
  // Before the host, which may still send and log while it unloads.
  std::unique_ptr<hs::report::RunReport> recording;
  hs::KeptLog recorded_application;
  hs::KeptLog recorded_test;
  ListenedHost host;
  hs::HostServices bare_host;  // what a bare session runs against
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

  hs::report::RecordedStep call;  // the latest, kept until the next one or the page
  bool call_open = false;
  int calls_made = 0;

  void note(std::string text) {
    close_call();
    call = {};
    call.line = ++calls_made;
    call.text = std::move(text);
    call.started = host.bus().now();
    call_open = true;
  }
  // The call just noted is over (it returned or threw).
  void noted_done() {
    call.ended = host.bus().now();
    close_call();
  }
  // A host without history keeps a call only for a recording.
  void close_call() {
    if (!call_open) {
      return;
    }
    call_open = false;
    call.ended = std::max(call.ended, call.started);
    if (recording) {
      recording->after_call(call);
    }
    if (options.keep_history) {
      calls.push_back(call);
    }
  }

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

Simulator::Simulator(const std::string& plugin) : Simulator(plugin, Options{}) {}

Simulator::Simulator(const std::string& plugin, Options options)
    : state_(std::make_unique<State>(std::move(options))) {
  if (!faults_contained()) {  // a program of its own reports them its way
    static const bool reporting = (hs::report_plugin_crashes(write_live_logs), true);
    (void)reporting;
  }
  g_live_host = &state_->host;
  const bool bare = state_->options.bare;
  hs::HostServices& services = bare ? state_->bare_host : state_->host;
  std::string error;
  try {
    state_->session = guarded([&] { return hs::Session::open(plugin, services, error); });
    if (!state_->session) {
      throw Error(error);
    }
  } catch (const Error&) {
    const hs::SimulatedHost* self = &state_->host;  // no destructor runs to take it back
    g_live_host.compare_exchange_strong(self, nullptr);
    throw;
  }
  if (!bare) {
    state_->host.attach(*state_->session);
  }
  state_->plugin = plugin;
  auto attached = std::move(state_->session->variables().on_change);
  state_->session->variables().on_change = [state = state_.get(), attached](const hs::Variable& v) {
    if (state->options.keep_history) {
      state->changes.push_back({state->host.bus().now(), state->host.bus().trace().size(), v});
    }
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

bool Simulator::is_text(const std::string& variable) const {
  return state_->variable(variable).type_code != 0;
}

Abilities Simulator::abilities() const {
  const hs::PluginDescription& d = state_->session->description();
  Abilities abilities;
  for (const hs::CustomFunction& f : d.custom_functions) {
    abilities.functions.push_back({f.name, f.parameter_text});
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
  return abilities;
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

bool Simulator::advance_until(std::int64_t microseconds, const std::function<bool()>& stop) {
  if (microseconds < 0) {
    throw Error("advance_until takes a number of microseconds, 0 or more");
  }
  return guarded([&] { return state_->host.bus().advance_until(microseconds, stop); });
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

void Simulator::record(const std::vector<std::string>& databases) {
  if (state_->recording) {
    throw Error("the host is already recording");
  }
  if (state_->options.bare) {
    throw Error("a bare host has nothing to record");
  }
  auto recording = std::make_unique<hs::report::RunReport>("", databases);
  std::string error;
  if (!recording->prepare(state_->plugin, error)) {
    throw Error(error);
  }
  constexpr std::size_t kRecordedLogLines = 20000;  // as a run's page keeps
  state_->recorded_application.set_limit(kRecordedLogLines);
  state_->recorded_test.set_limit(kRecordedLogLines);
  recording->watch(state_->host.bus());
  recording->watch(state_->host, *state_->session);
  state_->host.recorded_application = &state_->recorded_application;
  state_->host.recorded_test = &state_->recorded_test;
  state_->recording = std::move(recording);
}

void Simulator::write_report(const std::string& path, const std::vector<std::string>& databases) {
  state_->close_call();
  if (!state_->recording && !state_->options.keep_history) {
    throw Error(
        "nothing recorded: a host without history keeps nothing for the page; record() "
        "starts keeping it");
  }
  if (state_->recording) {
    if (!databases.empty()) {
      throw Error(
          "the recording decodes with the databases given to record(); write_report "
          "takes none after it");
    }
    state_->recording->set_path(path);
    const hs::report::LogsForPage logs{&state_->recorded_application, &state_->recorded_test};
    std::string error;
    if (!state_->recording->write(state_->host, *state_->session, error, &logs)) {
      throw Error(error);
    }
    return;
  }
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

std::string beside_program(const std::string& file_name) {
  return hs::executable_directory() + file_name;
}

std::string running_program() { return hs::executable_path(); }

void check_readable_file(const std::string& path) {
  std::string error;
  if (!hs::check_readable_file(path, error)) {
    throw Error(error);
  }
}

void set_call_timeout(double seconds) {
  if (!(seconds >= 0)) {
    throw Error("a call timeout is 0 (none) or more seconds");
  }
  hs::set_call_timeout(seconds);
}

}  // namespace mp64
