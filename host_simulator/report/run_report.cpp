#include "host_simulator/report/run_report.h"

#include <utility>

#include "host_simulator/bus/candump_trace.h"

namespace host_simulator::report {

bool RunReport::prepare(const std::string& plugin, std::string& error) {
  for (const std::string& path : database_paths_) {
    if (!load_database(path, database_, error)) {
      return false;
    }
  }
  record_ = std::make_unique<RunRecord>(database_.empty() ? nullptr : &database_);
  record_->plugin = plugin;
  for (const std::string& path : database_paths_) {
    const std::size_t slash = path.find_last_of("/\\");
    record_->databases.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
  }
  return true;
}

void RunReport::flush(bool replayed) {
  if (pending_) {
    record_->on_frame(*pending_, replayed);
    pending_.reset();
  }
}

void RunReport::watch(CanBus& bus) {
  auto previous = std::move(bus.trace_sink);
  bus.trace_sink = [this, previous](const TracedFrame& traced) {
    flush(true);
    pending_ = traced;
    if (previous) {
      previous(traced);
    }
  };
  bus.add_listener(*this);
}

void RunReport::on_traced(const TracedFrame& /*traced*/) { flush(false); }

void RunReport::watch(SimulatedHost& host, Session& session) {
  for (const auto& [name, v] : session.variables().all()) {
    if (v->type_code == 0) {
      record_->start_variable(host.bus().now(), *v);
    }
  }
  auto previous = std::move(session.variables().on_change);
  session.variables().on_change = [this, &host, previous](const Variable& v) {
    record_->on_variable(host.bus().now(), v);
    if (previous) {
      previous(v);
    }
  };
}

void RunReport::after_step(const StepOutcome& outcome) {
  flush(true);
  RecordedStep step;
  if (outcome.step != nullptr) {
    step.line = outcome.step->line;
    step.text = outcome.step->text;
  }
  step.failed = outcome.failed;
  step.plugin_fault = outcome.plugin_fault;
  step.message = outcome.message;
  step.started = outcome.started;
  step.ended = outcome.ended;
  record_->on_step(step);
}

void RunReport::after_call(const RecordedStep& call) {
  flush(true);
  record_->on_step(call);
}

bool RunReport::write(SimulatedHost& host, Session& session, std::string& error,
                      const LogsForPage* logs) {
  flush(true);
  record_->describe(host.sessions().empty() ? std::vector<Session*>{&session} : host.sessions());
  record_->terminate_requests = host.terminate_requests();
  record_->end_time = host.bus().now();
  record_->replays.clear();
  for (const auto& replay : host.replays()) {
    record_->replays.push_back(std::to_string(replay->sent()) + " frames replayed from " +
                               replay->path());
  }
  return write_html_page(
      path_, *record_,
      logs != nullptr ? *logs : LogsForPage{&host.application_log(), &host.test_log()}, error);
}

}  // namespace host_simulator::report
