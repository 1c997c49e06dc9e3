// host-simulator serve: one simulated host kept alive and driven by requests
// on standard input, one JSON object per line, each answered by one line on
// standard output. Every answer carries the frames and log lines that went by
// since the previous one, so a request that makes the plug-in send needs no
// second round trip to fetch what it sent.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "host_simulator/bus/frame_pattern.h"
#include "host_simulator/bus/simulated_host.h"
#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/call_arguments.h"
#include "host_simulator/validation/child_process.h"
#include "host_simulator/validation/report_formats.h"
#include "host_simulator/validation/validation.h"
#include "plugin_guard.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace host_simulator::tool {
namespace {

using json = nlohmann::ordered_json;

// A mistake in a request: answered with its text, and the session goes on.
struct RequestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Server {
  SimulatedHost host;
  std::unique_ptr<Session> session;
  std::string plugin;
  std::vector<TracedFrame> frames;  // since the last answer
  std::size_t application_logs_seen = 0;
  std::size_t test_logs_seen = 0;
  bool host_frame_seen = false;   // stops `advance` with "until_frame"
  bool host_frames_only = false;  // answers leave out frames from other nodes
  bool quit = false;
};

// ---- the last answer when the plug-in ends the session, written from the handler ----

char g_crash_id[64] = "null";  // the JSON id of the request being answered

void put(const char* text, std::size_t n) { write_all(tool_output_fd(), text, n); }

void put(const char* text) { put(text, std::strlen(text)); }

// A JSON string's contents, escaped byte by byte without allocating.
void put_escaped(const char* text) {
  static const char digits[] = "0123456789abcdef";
  for (; *text != '\0'; ++text) {
    const char c = *text;
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      put("\\", 1);
      put(&c, 1);
    } else if (byte < 0x20 || byte >= 0x80) {  // control characters and bytes beyond ASCII
      const char escape[] = {'\\', 'u', '0', '0', digits[byte >> 4], digits[byte & 0xF]};
      put(escape, sizeof escape);
    } else {
      put(&c, 1);
    }
  }
}

void put_number(std::int64_t value) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  put(text, static_cast<std::size_t>(end - text));
}

const Server* g_server = nullptr;  // whose unanswered log lines the last answer carries

// The log lines no answer carried yet, which the plug-in wrote before it ended.
void put_unseen_logs(const char* kind, const std::vector<TimedLog>& log, std::size_t seen,
                     bool& first) {
  for (; seen < log.size(); ++seen) {
    put(first ? "{\"t\":" : ",{\"t\":");
    first = false;
    put_number(log[seen].time);
    put(",\"log\":\"");
    put(kind);
    put("\",\"level\":");
    put_number(log[seen].record.level);
    put(",\"text\":\"");
    put_escaped(log[seen].record.message.c_str());
    put("\"}");
  }
}

// {"id":7,"ok":false,"crashed":"on_can_rx_X","error":"...","end":"crashed","logs":[...]}:
// "end" says how (crashed, timed_out, exited, interrupted); "crashed" is null outside an
// ability; "logs" holds what the plug-in logged since the previous answer.
void write_last_answer(const FatalEnd& end) {
  static const char* const kEnds[] = {"crashed", "timed_out", "exited", "interrupted"};
  if (end.kind == EndKind::interrupted && end.ability == nullptr) {
    return;  // stopped between requests: no request is left unanswered
  }
  std::fflush(tool_output());
  put("{\"id\":");
  put(g_crash_id);
  put(",\"ok\":false,\"crashed\":");
  if (end.ability != nullptr) {
    put("\"");
    put_escaped(end.ability);
    put("\"");
  } else {
    put("null");
  }
  put(",\"error\":\"");
  put_escaped(end.line);
  put("\",\"end\":\"");
  put(kEnds[static_cast<int>(end.kind)]);
  put("\",\"logs\":[");
  if (g_server != nullptr) {
    bool first = true;
    put_unseen_logs("app", g_server->host.application_log(), g_server->application_logs_seen,
                    first);
    put_unseen_logs("test", g_server->host.test_log(), g_server->test_logs_seen, first);
  }
  put("]}\n");
}

// ---- frames, logs and variables as JSON ----

// {"t":1000,"id":291,"ext":false,"dir":"tx","data":"0102"}, written by hand: most
// answers are a frame or two, and this is the hot path of a round trip.
void append_frame(std::string& out, const TracedFrame& traced) {
  static const char digits[] = "0123456789abcdef";
  const _TCAN& f = traced.frame;
  const std::size_t n = f.dlc < 8 ? f.dlc : 8;
  out += "{\"t\":";
  out += std::to_string(traced.time);
  out += ",\"id\":";
  out += std::to_string(f.id);
  out += is_extended(f) ? ",\"ext\":true" : ",\"ext\":false";
  out += traced.from_host ? ",\"dir\":\"tx\",\"data\":\"" : ",\"dir\":\"rx\",\"data\":\"";
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[f.data[i] >> 4];
    out += digits[f.data[i] & 0xF];
  }
  out += '"';
  if (f.dlc != n) {
    out += ",\"dlc\":" + std::to_string(f.dlc);
  }
  if (!f.get_is_data()) {
    out += ",\"rtr\":true";
  }
  out += '}';
}

void append_logs(std::string& out, const char* kind, const std::vector<TimedLog>& log,
                 std::size_t& seen) {
  for (; seen < log.size(); ++seen) {
    const LogRecord& r = log[seen].record;
    json entry = {{"t", log[seen].time}, {"log", kind}, {"level", r.level}, {"text", r.message}};
    if (!r.file.empty()) {
      entry["file"] = r.file;
      entry["function"] = r.function;
      entry["line"] = r.line;
    }
    out += out.back() == '[' ? "" : ",";
    out += entry.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

json variable_value(const Variable& v) { return v.type_code == 0 ? json(v.integer) : json(v.text); }

// The answer as one line, with what went by since the previous answer: the
// time now, the frames (all, or those from the host side only) and the logs.
void write_answer(Server& server, const json& answer) {
  std::string out = answer.dump(-1, ' ', false, json::error_handler_t::replace);
  out.pop_back();  // the closing brace; the news follow
  out += ",\"t\":" + std::to_string(server.host.bus().now());
  bool first = true;
  for (const TracedFrame& traced : server.frames) {
    if (traced.from_host || !server.host_frames_only) {
      out += first ? ",\"frames\":[" : ",";
      append_frame(out, traced);
      first = false;
    }
  }
  out += first ? "" : "]";
  server.frames.clear();
  const std::size_t before = out.size();
  out += ",\"logs\":[";
  append_logs(out, "app", server.host.application_log(), server.application_logs_seen);
  append_logs(out, "test", server.host.test_log(), server.test_logs_seen);
  if (out.back() == '[') {
    out.resize(before);
  } else {
    out += ']';
  }
  if (server.host.terminated()) {
    out += ",\"terminate_requests\":" + std::to_string(server.host.terminate_requests());
  }
  out += "}\n";
  std::fwrite(out.data(), 1, out.size(), tool_output());
  std::fflush(tool_output());
}

// ---- reading requests ----

const json& member(const json& request, const char* name, const char* usage) {
  const auto found = request.find(name);
  if (found == request.end()) {
    throw RequestError(request.value("op", std::string()) + " needs " + usage);
  }
  return *found;
}

std::string text_member(const json& request, const char* name, const char* usage) {
  const json& value = member(request, name, usage);
  if (!value.is_string()) {
    throw RequestError(std::string(name) + " is a text");
  }
  return value.get<std::string>();
}

std::int64_t integer_member(const json& request, const char* name, std::int64_t low,
                            std::int64_t high, const char* usage) {
  const json& value = member(request, name, usage);
  if (!value.is_number_integer() || value.get<std::int64_t>() < low ||
      value.get<std::int64_t>() > high) {
    throw RequestError(std::string(name) + " is a whole number from " + std::to_string(low) +
                       " to " + std::to_string(high));
  }
  return value.get<std::int64_t>();
}

// {"id":291,"ext":false,"data":"0102"}; "ext" left out: extended above 7FF.
_TCAN frame_from(const json& request, bool from_host) {
  const char* usage = "frame {\"id\":291,\"ext\":false,\"data\":\"0102\"}";
  const json& j = member(request, "frame", usage);
  if (!j.is_object()) {
    throw RequestError(std::string("a frame is an object: ") + (usage + 6));
  }
  const auto id = integer_member(j, "id", 0, 0x1FFFFFFF, "id");
  const bool extended = j.value("ext", id > 0x7FF);
  if (!extended && id > 0x7FF) {
    throw RequestError("a standard identifier is at most 7FF");
  }
  const auto bytes = parse_hex_bytes(j.contains("data") ? text_member(j, "data", "data") : "");
  if (!bytes || bytes->size() > 8) {
    throw RequestError("data is up to eight bytes in hexadecimal");
  }
  _TCAN frame{};
  frame.init_w_std_id(static_cast<int>(id), static_cast<int>(bytes->size()));
  if (j.contains("dlc")) {
    frame.dlc = static_cast<std::uint8_t>(integer_member(j, "dlc", 0, 15, "dlc"));
  }
  frame.set_is_std(!extended);
  frame.set_is_tx(from_host);
  frame.set_is_data(!j.value("rtr", false));
  std::copy(bytes->begin(), bytes->end(), frame.data);
  return frame;
}

// ---- the requests ----

json op_load(Server& server, const json& request) {
  if (server.session) {
    throw RequestError("a plug-in is loaded already: " + server.plugin);
  }
  const std::string path = text_member(request, "path", "path");
  std::string error;
  server.session = Session::open(path, server.host, error);
  if (!server.session) {
    throw RequestError(error);
  }
  server.plugin = path;
  server.host.attach(*server.session);
  return {{"problems", server.session->registration_problems()}};
}

json op_info(Server& server, const json& /*request*/) {
  const PluginDescription& d = server.session->description();
  json answer = {{"plugin", server.plugin}, {"variables", json::object()}};
  for (const auto& [name, v] : server.session->variables().all()) {
    answer["variables"][name] = v->type_code == 0 ? "int" : "text";
  }
  json& functions = answer["functions"] = json::object();
  for (const CustomFunction& f : d.custom_functions) {
    functions[f.name] = f.parameter_text;
  }
  json& shortcuts = answer["shortcuts"] = json::array();
  for (const ShortcutCallback& s : d.shortcuts) {
    shortcuts.push_back(s.keys);
  }
  json& receives = answer["receive_ids"] = json::array();
  for (const FrameCallback& c : d.can_rx) {
    receives.push_back(c.can_id);
  }
  json& pretransmits = answer["pretransmit_ids"] = json::array();
  for (const FrameCallback& c : d.can_pretx) {
    pretransmits.push_back(c.can_id);
  }
  answer["problems"] = server.session->registration_problems();
  answer["host_problems"] = server.session->tables().problems();
  return answer;
}

json op_get(Server& server, const json& request) {
  if (!request.contains("name")) {
    json all = json::object();
    for (const auto& [name, v] : server.session->variables().all()) {
      all[name] = variable_value(*v);
    }
    return {{"variables", all}};
  }
  const std::string name = text_member(request, "name", "name");
  const Variable* v = server.session->variables().find(name);
  if (v == nullptr) {
    throw RequestError("no variable " + name + " is registered");
  }
  return {{"value", variable_value(*v)}};
}

json op_set(Server& server, const json& request) {
  const std::string name = text_member(request, "name", "name and value");
  const json& value = member(request, "value", "name and value");
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  std::string error;
  if (!server.host.set_variable(name, text, error)) {
    throw RequestError(error);
  }
  return json::object();
}

json op_press(Server& server, const json& request) {
  std::string error;
  if (!server.host.press(text_member(request, "keys", "keys"), error)) {
    throw RequestError(error);
  }
  return json::object();
}

json op_call(Server& server, const json& request) {
  const std::string function = text_member(request, "function", "function");
  std::vector<std::string> words;
  if (request.contains("args")) {
    for (const json& arg : member(request, "args", "args")) {
      words.push_back(arg.is_string() ? arg.get<std::string>() : arg.dump());
    }
  }
  std::string error;
  const auto result = server.session->call(function, words, error);
  if (!result) {
    throw RequestError(error);
  }
  return {{"result", *result}};
}

json op_send(Server& server, const json& request) {
  server.host.transmit(frame_from(request, true));
  return json::object();
}

json op_receive(Server& server, const json& request) {
  server.host.receive(frame_from(request, false));
  return json::object();
}

// Lets "us" microseconds of virtual time pass; with "until_frame", stops at
// the first frame from the host side (what a bus's recv waits for).
json op_advance(Server& server, const json& request) {
  const BusTime us = integer_member(request, "us", 0, 366LL * 24 * 3600 * 1000000, "us");
  if (request.value("until_frame", false)) {
    server.host_frame_seen = false;
    server.host.bus().advance_until(us, [&server] { return server.host_frame_seen; });
  } else {
    server.host.bus().advance(us);
  }
  return json::object();
}

json op_replay(Server& server, const json& request) {
  std::string error;
  if (!server.host.replay(text_member(request, "path", "path"), error)) {
    throw RequestError(error);
  }
  return json::object();
}

json op_validate(Server& server, const json& request) {
  ValidationOptions options;
  options.seed = request.value("seed", std::uint64_t{1});
  options.iterations = request.value("iterations", 200);
  options.timeout_seconds = request.value("timeout", 120.0);
  options.strict = request.value("strict", false);
  options.include = request.value("include", std::vector<std::string>{});
  options.exclude = request.value("exclude", std::vector<std::string>{});
  options.isolation_runner = executable_path();
  std::string error;
  const ValidationReport report = validate_plugin(server.plugin, options, error);
  if (!error.empty()) {
    throw RequestError(error);
  }
  return {{"passed", report.passed()},
          {"failed", report.failed()},
          {"report", json::parse(report_json(report))}};
}

// "frames": "all" (the default) or "tx": answers carry only the frames from the host side.
json op_options(Server& server, const json& request) {
  const std::string frames = text_member(request, "frames", "frames (all or tx)");
  if (frames != "all" && frames != "tx") {
    throw RequestError("frames is all or tx, got '" + frames + "'");
  }
  server.host_frames_only = frames == "tx";
  return json::object();
}

json op_poll(Server& /*server*/, const json& /*request*/) { return json::object(); }

json op_quit(Server& server, const json& /*request*/) {
  server.quit = true;
  return json::object();
}

struct Operation {
  const char* name;
  json (*run)(Server&, const json&);
  bool needs_plugin;
};

const Operation kOperations[] = {
    {"load", op_load, false},       {"info", op_info, true},         {"get", op_get, true},
    {"set", op_set, true},          {"press", op_press, true},       {"call", op_call, true},
    {"send", op_send, true},        {"receive", op_receive, true},   {"advance", op_advance, true},
    {"replay", op_replay, true},    {"validate", op_validate, true}, {"poll", op_poll, false},
    {"options", op_options, false}, {"quit", op_quit, false},
};

const Operation& find_operation(const json& request) {
  const auto op = request.find("op");
  if (op == request.end() || !op->is_string()) {
    throw RequestError("a request needs an op");
  }
  for (const Operation& operation : kOperations) {
    if (*op == operation.name) {
      return operation;
    }
  }
  throw RequestError("unknown op '" + op->get<std::string>() +
                     "' (ops: load, info, get, set, press, call, send, receive, advance, "
                     "replay, validate, options, poll, quit)");
}

// One request, answered: {"id":..,"ok":true,...} or {"id":..,"ok":false,"error":".."}.
json answer_to(Server& server, const json& request, std::string& where) {
  json answer = {{"id", request.is_object() ? request.value("id", json()) : json()}};
  const std::string id = answer["id"].dump();
  std::snprintf(g_crash_id, sizeof g_crash_id, "%s",
                id.size() < sizeof g_crash_id ? id.c_str() : "null");
  try {
    if (!request.is_object()) {
      throw RequestError("a request is one JSON object per line");
    }
    const Operation& operation = find_operation(request);
    if (operation.needs_plugin && !server.session) {
      throw RequestError("no plug-in is loaded");
    }
    where = "at request " + id + " (" + operation.name + ")";
    set_current_step(&where);
    json result = operation.run(server, request);
    answer["ok"] = true;
    answer.update(result);
  } catch (const RequestError& e) {
    answer["ok"] = false;
    answer["error"] = e.what();
  } catch (const AbilityFault& fault) {
    answer["ok"] = false;
    answer["error"] = fault_line(fault);
    answer["fault"] = fault.ability();
  } catch (const json::exception& e) {  // a member of the wrong type
    answer["ok"] = false;
    answer["error"] = std::string("a member of the wrong type: ") + e.what();
  }
  set_current_step(nullptr);
  return answer;
}

int serve(const std::string& plugin, double call_timeout) {
#if defined(_WIN32)
  // Lines stay as they are: no CR added or taken away.
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
  std::ios::sync_with_stdio(false);
  guard_plugin(call_timeout, write_last_answer);
  Server server;
  g_server = &server;
  server.host.bus().trace_sink = [&server](const TracedFrame& traced) {
    server.frames.push_back(traced);
    server.host_frame_seen = server.host_frame_seen || traced.from_host;
  };
  std::string where;
  if (!plugin.empty()) {
    write_answer(server, answer_to(server, {{"id", 0}, {"op", "load"}, {"path", plugin}}, where));
  }
  std::string line;
  while (!server.quit && std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.find_first_not_of(" \t") == std::string::npos) {
      continue;
    }
    const json request = json::parse(line, nullptr, false);
    if (request.is_discarded()) {
      write_answer(server, {{"id", nullptr}, {"ok", false}, {"error", "the request is not JSON"}});
      continue;
    }
    write_answer(server, answer_to(server, request, where));
  }
  return 0;
}

}  // namespace

void add_serve(CLI::App& app, Action& action) {
  auto plugin = std::make_shared<std::string>();
  auto call_timeout = std::make_shared<double>(10);
  CLI::App* command = app.add_subcommand(
      "serve",
      "keeps one simulated host running and answers requests on standard input, one "
      "JSON object per line, with one JSON line each on standard output");
  command->add_option("PLUGIN", *plugin, "the plug-in file (.mp64), loaded at once (request 0)");
  command->footer(
      "requests: {\"id\":1,\"op\":OP,...}; OP: load path | info | get [name] | set name value |\n"
      "  press keys | call function [args] | send frame | receive frame |\n"
      "  advance us [until_frame] | replay path | validate [seed strict iterations timeout\n"
      "  include exclude] | options frames (all or tx) | poll | quit\n"
      "frame: {\"id\":291,\"ext\":false,\"data\":\"0102\"}; answers carry \"t\" (virtual time in\n"
      "microseconds) and the frames and logs since the previous answer");
  add_call_timeout(*command, *call_timeout);
  command->callback([plugin, call_timeout, &action] {
    action = [plugin, call_timeout] { return serve(*plugin, *call_timeout); };
  });
}

}  // namespace host_simulator::tool
