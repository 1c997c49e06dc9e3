// host-simulator serve: one simulated host kept alive and driven by requests
// on standard input, one JSON object per line, each answered by one line on
// standard output. Every answer carries the frames and log lines that went by
// since the previous one, so a request that makes the plug-in send needs no
// second round trip to fetch what it sent. A session keeps nothing beyond the
// next answer's news, and those are bounded: a long advance pauses at a page.
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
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

constexpr std::size_t kMaxLine = std::size_t{1} << 20;  // bytes of one request
constexpr int kMaxDepth = 64;                           // arrays and objects in one another
constexpr std::int64_t kDefaultPage = 10000;
constexpr std::int64_t kMaxPage = 100000;
// What one call into the plug-in may pile up beyond a page before the oldest goes.
constexpr std::size_t kPagesHeld = 4;

struct TimedLogLine {
  const char* kind;  // "app" or "test"
  TimedLog log;
};

// The host as serve runs it: log lines and waits go by instead of piling up in
// the host for a session that may last for ever.
class ServeHost : public SimulatedHost {
 public:
  std::function<void(const TimedLogLine&)> log_sink;

  void application_log(const LogRecord& record) override {
    log_sink({"app", {bus().now(), record}});
  }
  void test_log(const LogRecord& record) override { log_sink({"test", {bus().now(), record}}); }
  void wait(std::int32_t time, const std::string& /*text*/) override {
    bus().advance(static_cast<BusTime>(time) * kWaitUnit);
  }
};

// At most `limit` items; past it the oldest go, counted.
template <class T>
struct BoundedNews {
  std::deque<T> items;
  std::size_t dropped = 0;

  void add(const T& item, std::size_t limit) {
    if (items.size() >= limit) {
      items.pop_front();
      ++dropped;
    }
    items.push_back(item);
  }
};

struct Server {
  ServeHost host;
  BoundedNews<TracedFrame> frames;  // since the last answer
  BoundedNews<TimedLogLine> logs;
  std::size_t page = kDefaultPage;  // an advance pauses when this many frames or logs wait
  bool host_frame_seen = false;     // stops `advance` with "until_frame"
  bool host_frames_only = false;    // answers leave out frames from other nodes
  // An advance paused at a page, going on at the next poll.
  bool advance_paused = false;
  bool advance_until_frame = false;
  BusTime advance_left = 0;
  bool quit = false;
  bool client_gone = false;  // standard output is closed: the session ends quietly
  std::string plugin;
  // Last, so that it goes first: unloading may still log and send into the members above.
  std::unique_ptr<Session> session;

  [[nodiscard]] std::size_t held() const { return page * kPagesHeld; }
  [[nodiscard]] bool page_full() const {
    return frames.items.size() >= page || logs.items.size() >= page;
  }
};

// ---- the last answer when the plug-in ends the session, written from the handler ----

char g_crash_id[64] = "null";  // the JSON id of the request being answered

void put(const char* text, std::size_t n) { write_all(tool_output_fd(), text, n); }

void put(const char* text) { put(text, std::strlen(text)); }

// Whether the text is UTF-8 throughout (no overlong forms, no surrogates).
bool is_utf8(const unsigned char* text) {
  while (*text != 0) {
    const unsigned char lead = *text++;
    int more = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    for (int i = 0; i < more; ++i, ++text, low = 0x80, high = 0xBF) {
      if (*text < low || *text > high) {
        return false;
      }
    }
  }
  return true;
}

// UTF-8 passes as it is; other bytes beyond ASCII are taken as Latin-1.
void put_escaped(const char* text) {
  static const char digits[] = "0123456789abcdef";
  const bool utf8 = is_utf8(reinterpret_cast<const unsigned char*>(text));
  for (; *text != '\0'; ++text) {
    const char c = *text;
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      put("\\", 1);
      put(&c, 1);
    } else if (byte < 0x20 || (byte >= 0x80 && !utf8)) {  // control characters, Latin-1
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
void put_unseen_logs(const std::deque<TimedLogLine>& lines) {
  bool first = true;
  for (const TimedLogLine& line : lines) {
    put(first ? "{\"t\":" : ",{\"t\":");
    first = false;
    put_number(line.log.time);
    put(",\"log\":\"");
    put(line.kind);
    put("\",\"level\":");
    put_number(line.log.record.level);
    put(",\"text\":\"");
    put_escaped(line.log.record.message.c_str());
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
    put_unseen_logs(g_server->logs.items);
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

void append_log(std::string& out, const TimedLogLine& line) {
  const LogRecord& r = line.log.record;
  json entry = {{"t", line.log.time}, {"log", line.kind}, {"level", r.level}, {"text", r.message}};
  if (!r.file.empty()) {
    entry["file"] = r.file;
    entry["function"] = r.function;
    entry["line"] = r.line;
  }
  out += entry.dump(-1, ' ', false, json::error_handler_t::replace);
}

json variable_value(const Variable& v) { return v.type_code == 0 ? json(v.integer) : json(v.text); }

// The answer as one line, with what went by since the previous answer: the
// time now, the frames (all, or those from the host side only) and the logs,
// "more" while an advance is paused, and how many of either had to go.
void write_answer(Server& server, const json& answer) {
  if (server.client_gone) {
    return;
  }
  std::string out = answer.dump(-1, ' ', false, json::error_handler_t::replace);
  out.pop_back();  // the closing brace; the news follow
  out += ",\"t\":" + std::to_string(server.host.bus().now());
  const char* separator = ",\"frames\":[";
  for (const TracedFrame& traced : server.frames.items) {
    out += separator;
    append_frame(out, traced);
    separator = ",";
  }
  out += server.frames.items.empty() ? "" : "]";
  separator = ",\"logs\":[";
  for (const TimedLogLine& line : server.logs.items) {
    out += separator;
    append_log(out, line);
    separator = ",";
  }
  out += server.logs.items.empty() ? "" : "]";
  if (server.frames.dropped > 0) {
    out += ",\"frames_dropped\":" + std::to_string(server.frames.dropped);
  }
  if (server.logs.dropped > 0) {
    out += ",\"logs_dropped\":" + std::to_string(server.logs.dropped);
  }
  server.frames = {};
  server.logs = {};
  if (server.advance_paused) {
    out += ",\"more\":true";
  }
  if (server.host.terminated()) {
    out += ",\"terminate_requests\":" + std::to_string(server.host.terminate_requests());
  }
  out += "}\n";
  std::FILE* output = tool_output();
  if (std::fwrite(out.data(), 1, out.size(), output) != out.size() || std::fflush(output) != 0) {
    server.client_gone = true;  // nobody reads the answers any more
    server.quit = true;
  }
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
    const json& args = member(request, "args", "args");
    if (!args.is_array()) {
      throw RequestError("args is an array of texts and numbers");
    }
    for (const json& arg : args) {
      if (!arg.is_string() && !arg.is_number()) {
        throw RequestError("args is an array of texts and numbers");
      }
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

// Runs the advance in hand until its end, its first frame from the host side
// (until_frame), or a page of news waiting, where it pauses until the next poll.
void go_on_advancing(Server& server) {
  server.host_frame_seen = false;
  CanBus& bus = server.host.bus();
  const BusTime start = bus.now();
  const bool stopped = bus.advance_until(server.advance_left, [&server] {
    return (server.advance_until_frame && server.host_frame_seen) || server.page_full();
  });
  server.advance_left -= bus.now() - start;
  server.advance_paused = stopped && !(server.advance_until_frame && server.host_frame_seen);
}

// Lets "us" microseconds of virtual time pass; with "until_frame", stops at
// the first frame from the host side (what a bus's recv waits for).
json op_advance(Server& server, const json& request) {
  server.advance_left = integer_member(request, "us", 0, 366LL * 24 * 3600 * 1000000, "us");
  server.advance_until_frame = request.value("until_frame", false);
  go_on_advancing(server);
  return json::object();
}

json op_replay(Server& server, const json& request) {
  std::string error;
  if (!server.host.replay(text_member(request, "path", "path"), error)) {
    throw RequestError(error);
  }
  return json::object();
}

// validate's options, with the limits and texts of its command line.
ValidationOptions validation_options(const json& request) {
  ValidationOptions options;
  if (request.contains("seed")) {
    const json& seed = request["seed"];
    std::string text = seed.is_string() ? seed.get<std::string>() : seed.dump();
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if ((!seed.is_string() && !seed.is_number_integer()) || text.empty() ||
        text.find('-') != std::string::npos || *end != '\0' || errno != 0) {
      throw RequestError("seed: a seed is a number from 0 to 2^64-1, got " + text);
    }
    options.seed = value;
  }
  if (request.contains("iterations")) {
    const json& n = request["iterations"];
    if (!n.is_number_integer() || n.get<std::int64_t>() < 1 || n.get<std::int64_t>() > 100000000 ||
        (n.is_number_unsigned() && n.get<std::uint64_t>() > 100000000)) {
      throw RequestError("iterations: Value " + n.dump() + " not in range 1 to 100000000");
    }
    options.iterations = n.get<int>();
  }
  if (request.contains("timeout")) {
    const json& t = request["timeout"];
    if (!t.is_number()) {
      throw RequestError("timeout: needs a number of seconds, got " + t.dump());
    }
    if (!(t.get<double>() > 0)) {
      throw RequestError("timeout: must be above 0, got " + t.dump());
    }
    if (t.get<double>() > 1e6) {
      throw RequestError("timeout: must be at most 1000000, got " + t.dump());
    }
    options.timeout_seconds = t.get<double>();
  }
  options.strict = request.value("strict", false);
  options.include = request.value("include", std::vector<std::string>{});
  options.exclude = request.value("exclude", std::vector<std::string>{});
  options.isolation_runner = executable_path();
  return options;
}

json op_validate(Server& server, const json& request) {
  std::string error;
  const ValidationReport report =
      validate_plugin(server.plugin, validation_options(request), error);
  if (!error.empty()) {
    throw RequestError(error);
  }
  return {{"passed", report.passed()},
          {"failed", report.failed()},
          {"report", json::parse(report_json(report))}};
}

// "frames": "all" (the default) or "tx": answers carry only the frames from the
// host side; "page": how many frames or log lines an advance lets wait before it pauses.
json op_options(Server& server, const json& request) {
  const char* usage = "frames (all or tx) or page";
  if (!request.contains("frames") && !request.contains("page")) {
    member(request, "frames", usage);
  }
  if (request.contains("frames")) {
    const std::string frames = text_member(request, "frames", usage);
    if (frames != "all" && frames != "tx") {
      throw RequestError("frames is all or tx, got '" + frames + "'");
    }
    server.host_frames_only = frames == "tx";
  }
  if (request.contains("page")) {
    server.page = static_cast<std::size_t>(integer_member(request, "page", 1, kMaxPage, usage));
  }
  return json::object();
}

// Fetches the news; an advance paused at a page goes on.
json op_poll(Server& server, const json& /*request*/) {
  if (server.advance_paused) {
    go_on_advancing(server);
  }
  return json::object();
}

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

// Requests from descriptor 0, read in blocks: a line longer than kMaxLine is
// passed over as it comes, never held whole.
class RequestReader {
 public:
  // The next line (false at the end of input); `too_long` when it was passed over.
  bool next(std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    bool started = false;
    for (;;) {
      if (start_ == end_ && !fill()) {
        return started;  // a last line without its newline still counts
      }
      started = true;
      const char* begin = block_ + start_;
      const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
      const std::size_t n =
          newline != nullptr ? static_cast<std::size_t>(newline - begin) : end_ - start_;
      if (!too_long && line.size() + n > kMaxLine) {
        too_long = true;
        std::string().swap(line);
      }
      if (!too_long) {
        line.append(begin, n);
      }
      start_ += n;
      if (newline != nullptr) {
        ++start_;
        return true;
      }
    }
  }

 private:
  bool fill() {
    for (;;) {
#if defined(_WIN32)
      const int n = _read(0, block_, static_cast<unsigned>(sizeof block_));
#else
      const ssize_t n = ::read(0, block_, sizeof block_);
#endif
      if (n < 0 && errno == EINTR) {
        continue;
      }
      start_ = 0;
      end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
      return n > 0;
    }
  }

  char block_[1 << 16] = {};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// Whether arrays and objects nest deeper than `limit` (strings passed over):
// checked before parsing, so a hostile line never reaches the parser's recursion.
bool nests_deeper(const std::string& text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) {
        return true;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The request on a line, or the error answer that it gets instead.
json parse_request(const std::string& line, bool too_long, std::string& error) {
  if (too_long) {
    error = "a request is at most " + std::to_string(kMaxLine) + " bytes";
  } else if (line.find('\0') != std::string::npos) {
    error = "the request is not JSON";  // the parser would take a NUL for the end
  } else if (nests_deeper(line, kMaxDepth)) {
    error = "a request nests at most " + std::to_string(kMaxDepth) + " arrays and objects deep";
  } else {
    json request = json::parse(line, nullptr, false);
    if (!request.is_discarded()) {
      return request;
    }
    error = "the request is not JSON";
  }
  return json();
}

int serve(const std::string& plugin, double call_timeout) {
#if defined(_WIN32)
  // Lines stay as they are: no CR added or taken away.
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
#else
  // A client that closes its end shows as a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  guard_plugin(call_timeout, write_last_answer);
  Server server;
  g_server = &server;
  server.host.bus().keep_trace = false;  // the answers carry the frames; nothing else reads them
  server.host.bus().trace_sink = [&server](const TracedFrame& traced) {
    if (traced.from_host || !server.host_frames_only) {
      server.frames.add(traced, server.held());
    }
    server.host_frame_seen = server.host_frame_seen || traced.from_host;
  };
  server.host.log_sink = [&server](const TimedLogLine& line) {
    server.logs.add(line, server.held());
  };
  std::string where;
  if (!plugin.empty()) {
    write_answer(server, answer_to(server, {{"id", 0}, {"op", "load"}, {"path", plugin}}, where));
  }
  RequestReader reader;
  std::string line;
  bool too_long = false;
  while (!server.quit && reader.next(line, too_long)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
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
      "  include exclude] | options [frames (all or tx)] [page] | poll | quit\n"
      "frame: {\"id\":291,\"ext\":false,\"data\":\"0102\"}; answers carry \"t\" (virtual time in\n"
      "microseconds) and the frames and logs since the previous answer; \"more\":true: an\n"
      "advance paused at a page of them (options page, default 10000), poll goes on");
  add_call_timeout(*command, *call_timeout);
  command->callback([plugin, call_timeout, &action] {
    action = [plugin, call_timeout] { return serve(*plugin, *call_timeout); };
  });
}

}  // namespace host_simulator::tool
