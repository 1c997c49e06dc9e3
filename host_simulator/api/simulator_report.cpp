// A Simulator's report page: written from its history, or from a recording.
#include <algorithm>
#include <string>
#include <vector>

#include "host_simulator/report/message_database.h"
#include "simulator_state.h"

namespace mp64 {

// Starts a live page that watches the bus and the host from now on; only one recording is allowed
// per host, and a bare host cannot record.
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
  // Each recorded log keeps up to 20000 lines, matching the page of a scenario run.
  constexpr std::size_t kRecordedLogLines = 20000;  // as a run's page keeps
  state_->recorded_application.set_limit(kRecordedLogLines);
  state_->recorded_test.set_limit(kRecordedLogLines);
  recording->watch(state_->host.bus());
  recording->watch(state_->host, state_->session());
  state_->host.recorded_application = &state_->recorded_application;
  state_->host.recorded_test = &state_->recorded_test;
  state_->recording = std::move(recording);
}

void Simulator::write_report(const std::string& path, const std::vector<std::string>& databases) {
  // Any pending call is closed first, so that it appears on the page.
  state_->close_call();
  if (!state_->recording && !state_->options.keep_history) {
    throw Error(
        "nothing recorded: a host without history keeps nothing for the page; record() "
        "starts keeping it");
  }
  // A recording writes its own page to the given path; because its decoding was fixed when
  // record() was called, passing databases here is refused.
  if (state_->recording) {
    if (!databases.empty()) {
      throw Error(
          "the recording decodes with the databases given to record(); write_report "
          "takes none after it");
    }
    state_->recording->set_path(path);
    const hs::report::LogsForPage logs{&state_->recorded_application, &state_->recorded_test};
    std::string error;
    if (!state_->recording->write(state_->host, state_->session(), error, &logs)) {
      throw Error(error);
    }
    return;
  }
  hs::report::MessageDatabase database;
  std::string error;
  for (const std::string& file : databases) {
    // Every file is loaded into one database, and the first one that fails to load throws.
    if (!hs::report::load_database(file, database, error)) {
      throw Error(error);
    }
  }
  hs::report::RunRecord record(database.empty() ? nullptr : &database);
  record.title = "mp64::Simulator";
  record.plugin = state_->plugin;
  record.databases = databases;
  record.describe(state_->loaded);
  for (const auto& session_variable : state_->session().variables().all()) {
    const hs::Variable& now = *session_variable.second;
    const bool changed =
        std::any_of(state_->changes.begin(), state_->changes.end(),
                    [&](const State::Change& change) { return change.variable.name == now.name; });
    // A variable with no recorded change is plotted from time 0 at its current value.
    if (!changed) {  // its plot: the value it has held throughout
      record.start_variable(0, now);
    }
  }
  // Frames and changes in the order they came.
  const auto& trace = state_->host.bus().trace();
  std::size_t next_frame = 0;
  // Merges the two histories: before each change, every frame whose index is below its
  // frames_before is written, so a change with frames_before 3 comes after frames 0 to 2.
  for (const State::Change& change : state_->changes) {
    for (; next_frame < change.frames_before; ++next_frame) {
      record.on_frame(trace[next_frame], false);
    }
    record.on_variable(change.time, change.variable, change.frames_before, 0);
  }
  // The frames that came after the last change are written here.
  for (; next_frame < trace.size(); ++next_frame) {
    record.on_frame(trace[next_frame], false);
  }
  for (hs::report::RecordedStep step : state_->calls) {
    // A step whose end precedes its start is given the start time as its end.
    step.ended = std::max(step.ended, step.started);
    record.on_step(step);
  }
  hs::report::PageState page;
  page.logs = {&state_->host.application_log(), &state_->host.test_log(), 0};
  page.session = &state_->session();
  page.terminate_requests = state_->host.terminate_requests();
  page.end_time = state_->host.bus().now();
  if (!hs::report::write_html_page(path, record, page, error)) {
    throw Error(error);
  }
}
}  // namespace mp64
