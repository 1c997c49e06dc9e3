// host-simulator serve: one simulated host kept alive and driven by requests
// on standard input, one JSON object per line, each answered by one line on
// standard output. Every answer carries the frames and log lines that went by
// since the previous one, so a request that makes the plug-in send needs no
// second round trip to fetch what it sent. A session keeps nothing beyond the
// next answer's news, and those are bounded: a long advance pauses at a page.
// The session's state is in serve/session.h, the wire format in serve/wire.cpp,
// the requests in serve/operations.cpp.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "call_timeout.h"
#include "commands.h"
#include "mp64/simulator.h"
#include "serve/last_answer.h"
#include "serve/operations.h"
#include "serve/session.h"
#include "serve/short_request.h"
#include "serve/wire.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace host_simulator::tool {
namespace {

using namespace serving;  // NOLINT(google-build-using-namespace): serve's own parts

int serve(const std::vector<std::string>& plugins, double call_timeout) {
#if defined(_WIN32)
  // Lines stay as they are: no CR added or taken away.
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
#else
  // A client that closes its end shows as a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  mp64::contain_faults(call_timeout, write_last_answer);
  Server server;
  answering(server, "null");
  if (plugins.size() == 1) {
    write_answer(server, answer_to(server, {{"id", 0}, {"op", "load"}, {"path", plugins[0]}}));
  } else if (!plugins.empty()) {
    write_answer(server, answer_to(server, {{"id", 0}, {"op", "load"}, {"paths", plugins}}));
  }
  RequestReader reader;
  std::string line;
  bool too_long = false;
  while (!server.quit && reader.next(line, too_long)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!too_long && answer_short_request(server, line)) {
      continue;
    }
    if (!too_long && line.find_first_not_of(" \t") == std::string::npos) {
      continue;
    }
    std::string error;
    const json request = parse_request(line, too_long, error);
    if (!error.empty()) {
      write_answer(server, {{"id", nullptr}, {"ok", false}, {"error", error}});
      continue;
    }
    write_answer(server, answer_to(server, request));
  }
  return 0;
}

}  // namespace

void add_serve(CLI::App& app, Action& action) {
  auto plugin = std::make_shared<std::vector<std::string>>();
  auto call_timeout = std::make_shared<double>(10);
  CLI::App* command = app.add_subcommand(
      "serve",
      "keeps one simulated host running and answers requests on standard input, one "
      "JSON object per line, with one JSON line each on standard output");
  command->add_option("PLUGIN", *plugin,
                      "the plug-in file (.mp64), loaded at once (request 0); several load into "
                      "one host, in this order");
  command->footer(
      "requests: {\"id\":1,\"op\":OP,...}; OP: load path (or paths, a list) | info | get [name] | "
      "set name value |\n"
      "  press keys | call function [args] | send frame | receive frame |\n"
      "  advance us [until_frame] | replay path | validate [seed strict iterations timeout\n"
      "  include exclude] | options [frames (all or tx)] [page] [answers (json, binary or\n"
      "  compact)] | poll | quit\n"
      "frame: {\"id\":291,\"ext\":false,\"data\":\"0102\"}; answers carry \"t\" (virtual time in\n"
      "microseconds) and the frames, logs and variables' changes since the previous answer;\n"
      "\"more\":true: an advance paused at a page of them (options page, default 10000),\n"
      "poll goes on");
  add_call_timeout(*command, *call_timeout);
  command->callback([plugin, call_timeout, &action] {
    action = [plugin, call_timeout] { return serve(*plugin, *call_timeout); };
  });
}

}  // namespace host_simulator::tool
