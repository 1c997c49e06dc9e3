/*
 * Connects a running host to the report page. prepare loads the databases and creates the
 * RunRecord. open, when used, creates the file and writes the page head at once, so a crash can
 * still finish the page. The watch overloads chain onto the bus trace sink and the session's
 * variable hook, keeping earlier handlers; after_step and after_call add steps. A traced frame
 * waits in pending_ until the listener call marks it live, or any other event flushes it as
 * replayed. write ends a normal run, and write_ended seals the record through enter() before
 * writing from a fatal path.
 */
#include "host_simulator/report/run_report.h"

#include <fcntl.h>

#include <chrono>
#include <thread>
#include <utility>

#include "host_simulator/bus/candump_trace.h"
#include "host_simulator/protocol/fault_report.h"
#include "page_template.h"
#include "page_writer.h"

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace host_simulator::report {
namespace {

int create_file(const std::string& path) {
#if defined(_WIN32)
  // Creates or truncates the file for writing only.
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#endif
}

void close_file(int fd) {
#if defined(_WIN32)
  _close(fd);
#else
  ::close(fd);
#endif
}

const char* end_kind(EndKind kind) {
  switch (kind) {
    case EndKind::crashed:
      return "crashed";
    case EndKind::timed_out:
      return "timed out";
    case EndKind::exited:
      return "exited";
    case EndKind::interrupted:
      return "interrupted";
  }
  // An EndKind value outside the switch is shown as "ended".
  return "ended";
}

}  // namespace

RunReport::RunReport(std::string path, std::vector<std::string> databases)
    : path_(std::move(path)), database_paths_(std::move(databases)) {}

RunReport::~RunReport() {
  if (fd_ >= 0) {
    close_file(fd_);
  }
}

bool RunReport::prepare(const std::string& plugin, std::string& error, const std::string& shown) {
  // Every database loads into the same database_ in order, and the first failure stops with its
  // error.
  for (const std::string& path : database_paths_) {
    if (!load_database(path, database_, error)) {
      return false;
    }
  }
  // With no messages loaded the record gets no database, so on_frame skips decoding.
  record_ = std::make_unique<RunRecord>(database_.empty() ? nullptr : &database_);
  record_->plugin = shown.empty() ? plugin : shown;
  for (const std::string& path : database_paths_) {
    // Only file names are shown: "a/b\c.dbc" becomes "c.dbc".
    const std::size_t slash = path.find_last_of("/\\");
    record_->databases.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
  }
  return true;
}

bool RunReport::open(std::string& error) {
  fd_ = create_file(path_);
  if (fd_ < 0) {
    error = "cannot write the report " + path_;
    return false;
  }
  out_ = std::make_unique<PageOut>(fd_);
  // The head is on disk before the run starts, so a page finished from a crash already has its
  // start.
  out_->raw(kPageHead, sizeof kPageHead - 1);
  out_->flush();
  return true;
}

// The count is raised before sealed_ is read. Either write_ended sees this caller busy and waits,
// or the caller sees the seal and backs out. Each true result is paired with leave() by the
// callers here.
bool RunReport::enter() noexcept {
  busy_.fetch_add(1);
  if (sealed_.load()) {
    busy_.fetch_sub(1);
    return false;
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
  bus_ = &bus;
  // Frames traced before watching are subtracted from later counts, so the page counts from here.
  frames_base_ = bus.traced_count();
  auto previous = std::move(bus.trace_sink);
  bus.trace_sink = [this, previous](const TracedFrame& traced) {
    if (enter()) {
      // A still-pending frame got no listener call, so it is recorded as replayed. The previous
      // sink runs even after sealing.
      flush(true);
      pending_ = traced;
      leave();
    }
    if (previous) {
      previous(traced);
    }
  };
  bus.add_listener(*this);
}

// Records the frame held by the sink as a live, not replayed, one.
void RunReport::on_traced(const TracedFrame& /*traced*/) {
  if (enter()) {
    flush(false);
    leave();
  }
}

void RunReport::watch(SimulatedHost& host, Session& session) {
  host_ = &host;
  session_ = &session;
  // Abilities are recorded now so a page written at a crash still lists them.
  record_->describe_plugins(host.sessions().empty() ? std::vector<Session*>{&session}
                                                    : host.sessions());
  for (const auto& [name, v] : session.variables().all()) {
    if (v->type_code == 0) {
      record_->start_variable(host.bus().now(), *v);
    }
  }
  auto previous = std::move(session.variables().on_change);
  session.variables().on_change = [this, &host, previous](const Variable& v) {
    if (enter()) {
      flush(true);
      CanBus& bus = host.bus();
      // The frame count since watching and the bus mark let the page place the change among the
      // frames.
      record_->on_variable(bus.now(), v, bus.traced_count() - frames_base_, bus.next_mark());
      leave();
    }
    if (previous) {
      previous(v);
    }
  };
}

void RunReport::after_step(const StepOutcome& outcome) {
  if (!enter()) {
    return;
  }
  flush(true);
  RecordedStep step;
  if (outcome.step != nullptr) {
    step.line = outcome.step->line;
    step.text = outcome.step->text;
    step.custom_call = outcome.step->kind == StepKind::call;
  }
  step.failed = outcome.failed;
  step.plugin_fault = outcome.plugin_fault;
  step.message = outcome.message;
  step.started = outcome.started;
  step.ended = outcome.ended;
  // Without a watched bus the mark is 0.
  step.mark = bus_ != nullptr ? bus_->next_mark() : 0;
  record_->on_step(step);
  // steps_done_ indexes the step in progress for a crash page, and that step's start is taken as
  // the last step's end.
  ++steps_done_;
  last_step_end_ = outcome.ended;
  leave();
}

void RunReport::after_call(const RecordedStep& call) {
  if (enter()) {
    flush(true);
    RecordedStep step = call;
    step.mark = bus_ != nullptr ? bus_->next_mark() : 0;
    record_->on_step(step);
    leave();
  }
}

bool RunReport::write(SimulatedHost& host, Session& session, std::string& error,
                      const LogsForPage* logs) {
  flush(true);
  record_->describe(host.sessions().empty() ? std::vector<Session*>{&session} : host.sessions());
  PageState state;
  state.logs = logs != nullptr ? *logs : LogsForPage{&host.application_log(), &host.test_log()};
  state.logs.frames_base = frames_base_;
  state.session = &session;
  state.replays = &host.replays();
  state.terminate_requests = host.terminate_requests();
  state.end_time = host.bus().now();
  // Without an opened file, write_html_page writes the whole page to path_.
  if (fd_ < 0) {
    return write_html_page(path_, *record_, state, error);
  }
  write_page_data(*out_, *record_, state);
  out_->raw(kPageTail, sizeof kPageTail - 1);
  out_->flush();
  const int fd = fd_;
  // fd_ is cleared before closing so the destructor never closes it a second time.
  fd_ = -1;
#if defined(_WIN32)
  const bool closed = _close(fd) == 0;
#else
  const bool closed = ::close(fd) == 0;
#endif
  if (!closed) {
    error = "cannot write the report " + path_;
    return false;
  }
  return true;
}

void RunReport::write_at_fatal_end(const FatalEnd& end) noexcept {
  RunEnd ended;
  ended.kind = end_kind(end.kind);
  ended.ability = end.ability != nullptr ? end.ability : "";
  ended.what = end.line;
  write_ended(ended);
}

void RunReport::write_ended(RunEnd ended) noexcept {
  // Does nothing unless open and prepare both succeeded.
  if (fd_ < 0 || out_ == nullptr || record_ == nullptr) {
    return;
  }
  // The run's own thread may be changing the record (a plug-in that hangs calling
  // the host): its change in hand is finished, the next one not begun.
  sealed_.store(true);
  // Waits at most about 200 ms for an update in progress, then writes regardless.
  for (int i = 0; i < 200 && busy_.load() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ended.step_started = last_step_end_;
  // The step after the last finished one is the one the run died in.
  if (session_ != nullptr && steps_ != nullptr && steps_done_ < steps_->size()) {
    ended.step_line = (*steps_)[steps_done_].line;
    ended.step_text = &(*steps_)[steps_done_].text;
  }
  PageState state;
  if (host_ != nullptr) {
    state.logs = {&host_->application_log(), &host_->test_log(), frames_base_};
    state.replays = &host_->replays();
    state.terminate_requests = host_->terminate_requests();
  }
  state.session = session_;
  state.end_time = bus_ != nullptr ? bus_->now() : 0;
  RecordedFrame newest;
  if (pending_) {  // not seen by the listeners: a replayed frame
    // Numbered after every frame recorded, so it follows the kept frames.
    newest = {record_->frame_count(), *pending_, true};
    state.pending = &newest;
  }
  state.end = &ended;
  write_page_data(*out_, *record_, state);
  out_->raw(kPageTail, sizeof kPageTail - 1);
  out_->flush();
  close_file(fd_);
  fd_ = -1;
}

}  // namespace host_simulator::report
