#include "report_request.h"

#include <memory>
#include <string>
#include <vector>

#include "../run_output.h"
#include "../run_report.h"

namespace host_simulator::tool::serving {
namespace {

// The serve host passes its log lines on instead of keeping them: the page keeps its own.
struct Recording {
  std::unique_ptr<RunReport> report;
  KeptLog application;
  KeptLog test;
};

// One session per process.
Recording& recording() {
  static Recording kept;
  return kept;
}

std::vector<std::string> texts(const json& request, const char* key) {
  std::vector<std::string> found;
  const auto member = request.find(key);
  if (member == request.end()) {
    return found;
  }
  if (!member->is_array()) {
    throw RequestError(std::string(key) + " is an array of file names");
  }
  for (const json& item : *member) {
    if (!item.is_string()) {
      throw RequestError(std::string(key) + " is an array of file names");
    }
    found.push_back(item.get<std::string>());
  }
  return found;
}

}  // namespace

json op_record(Server& server, const json& request) {
  Recording& r = recording();
  if (r.report) {
    throw RequestError("the session is already recorded");
  }
  auto report = std::make_unique<RunReport>("", texts(request, "databases"));
  std::string error;
  if (!report->prepare(server.plugin, error)) {
    throw RequestError(error);
  }
  r.application.set_limit(kKeptLogLines);
  r.test.set_limit(kKeptLogLines);
  report->watch(server.host.bus());
  report->watch(server.host, *server.session);
  auto previous = std::move(server.host.log_sink);
  server.host.log_sink = [&r, previous](const TimedLogLine& line) {
    (std::string(line.kind) == "app" ? r.application : r.test).add(line.log);
    if (previous) {
      previous(line);
    }
  };
  r.report = std::move(report);
  return json::object();
}

json op_report(Server& server, const json& request) {
  Recording& r = recording();
  if (!r.report) {
    throw RequestError("nothing recorded: a record request starts keeping the session");
  }
  const auto path = request.find("path");
  if (path == request.end() || !path->is_string()) {
    throw RequestError("report needs a path");
  }
  r.report->set_path(path->get<std::string>());
  std::string error;
  const report::LogsForPage logs{&r.application, &r.test};
  if (!r.report->write(server.host, *server.session, error, &logs)) {
    throw RequestError(error);
  }
  return json::object();
}

}  // namespace host_simulator::tool::serving
