// serve's requests, one function each, and the dispatch of a request to its op.
#include "operations.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "last_answer.h"
#include "report_request.h"
#include "wire.h"

namespace host_simulator::tool::serving {
namespace {

// The host as serve runs it: frames and log lines go into the next answer's
// news instead of piling up for a session that may last for ever.
mp64::Simulator::Options listening(Server& server) {
  // Each callback captures the Server by reference; the host they feed is that Server's own member
  // and is destroyed before the other members, so the callbacks always have a live target.
  mp64::Simulator::Options options;
  options.keep_history = false;
  options.on_frame = [&server](const mp64::BusFrame& frame) {
    // With host_frames_only ("frames":"tx") frames from other nodes are not kept; the rest go in
    // up to held(), e.g. page 10000 keeps 40000 before the oldest go.
    if (frame.from_host || !server.host_frames_only) {
      server.frames.add(frame, server.held());
    }
    // Set outside the filter, so an until_frame advance stops on a host frame whatever the frames
    // option; only go_on_advancing clears it.
    server.host_frame_seen = server.host_frame_seen || frame.from_host;
  };
  options.on_application_log = [&server](const mp64::LogLine& line) {
    server.logs.add({"app", line}, server.held());
  };
  options.on_test_log = [&server](const mp64::LogLine& line) {
    server.logs.add({"test", line}, server.held());
  };
  options.on_variable_change = [&server](const mp64::VariableChange& change) {
    server.changes.add(change, server.held());
  };
  return options;
}

// "path": one plug-in; "paths": several, into one host in that order.
std::vector<std::string> plugin_paths(const json& request) {
  // Without "paths", "path" must be a text; when "paths" is present, "path" is not read at all.
  if (!request.contains("paths")) {
    return {text_member(request, "path", "path (or paths, a list)")};
  }
  const json& paths = request["paths"];
  // A non-list, an empty list, or any item that is not a text is refused, so no host is built from
  // nothing.
  if (!paths.is_array() || paths.empty() ||
      !std::all_of(paths.begin(), paths.end(), [](const json& p) { return p.is_string(); })) {
    throw RequestError("paths must be a list of one or more plug-in files");
  }
  return paths.get<std::vector<std::string>>();
}

json op_load(Server& server, const json& request) {
  // Only one load per session: a second one is refused, never replacing the host.
  if (server.host) {
    throw RequestError("a plug-in is loaded already: " + server.plugin +
                       " (several load together, in one request with \"paths\")");
  }
  const std::vector<std::string> paths = plugin_paths(request);
  // If the constructor throws, server.host stays empty and the names are not recorded, so a later
  // load can try again.
  server.host = std::make_unique<mp64::Simulator>(paths, listening(server));
  server.plugins = paths;
  server.plugin.clear();
  // Joined by single spaces, e.g. ["a.so","b.so"] gives "a.so b.so".
  for (const std::string& path : paths) {
    server.plugin += (server.plugin.empty() ? "" : " ") + path;
  }
  return {{"problems", server.host->registration_problems()}};
}

json op_info(Server& server, const json& /*request*/) {
  mp64::Simulator& host = *server.host;
  const mp64::Abilities abilities = host.abilities();
  json answer = {{"plugin", server.plugin}, {"variables", json::object()}};
  for (const std::string& name : host.variable_names()) {
    answer["variables"][name] = host.is_text(name) ? "text" : "int";
  }
  json& functions = answer["functions"] = json::object();
  for (const mp64::Abilities::Function& f : abilities.functions) {
    functions[f.name] = f.parameters;
  }
  // Grouped under each function's plug-in, so a client can tell which plug-in a name belongs to;
  // with one plug-in this member is left out.
  if (server.plugins.size() > 1) {  // each plug-in's functions, by the name that calls them
    json& by_plugin = answer["plugins"] = json::object();
    for (const mp64::Abilities::Function& f : abilities.functions) {
      by_plugin[f.plugin][f.name] = f.parameters;
    }
  }
  answer["shortcuts"] = abilities.shortcuts;
  answer["receive_ids"] = abilities.receive_ids;
  answer["pretransmit_ids"] = abilities.pretransmit_ids;
  answer["problems"] = host.registration_problems();
  // All of them, so the news that would follow in the same member are told.
  server.problems_told = host.host_problem_total();
  // The baseline that append_problems compares each line's count against when writing the answers
  // that follow.
  server.problem_counts = host.host_problem_counts();
  answer["host_problems"] = host.host_problems();
  answer["host_problem_counts"] = server.problem_counts;
  return answer;
}

json variable_value(const mp64::Simulator& host, const std::string& name) {
  // A text variable answers with a JSON string, any other with its integer.
  return host.is_text(name) ? json(host.text(name)) : json(host.integer(name));
}

json op_get(Server& server, const json& request) {
  // Without "name", every variable's value is answered, keyed by name; with it, "name" must be a
  // text.
  if (!request.contains("name")) {
    json all = json::object();
    for (const std::string& name : server.host->variable_names()) {
      all[name] = variable_value(*server.host, name);
    }
    return {{"variables", all}};
  }
  return {{"value", variable_value(*server.host, text_member(request, "name", "name"))}};
}

json op_set(Server& server, const json& request) {
  const std::string name = text_member(request, "name", "name and value");
  const json& value = member(request, "value", "name and value");
  // A value that is not a text is passed as its JSON text, e.g. 3 as "3", true as "true".
  server.host->set(name, value.is_string() ? value.get<std::string>() : value.dump());
  return json::object();
}

json op_press(Server& server, const json& request) {
  server.host->press(text_member(request, "keys", "keys"));
  return json::object();
}

json op_call(Server& server, const json& request) {
  const std::string function = text_member(request, "function", "function");
  std::vector<mp64::Argument> arguments;
  // "args" is optional; each item is a text or a number, a number passed as its JSON text, e.g.
  // 2.5 as "2.5".
  if (request.contains("args")) {
    const json& args = member(request, "args", "args");
    if (!args.is_array()) {
      throw RequestError("args is an array of texts and numbers");
    }
    for (const json& arg : args) {
      if (!arg.is_string() && !arg.is_number()) {
        throw RequestError("args is an array of texts and numbers");
      }
      arguments.push_back(
          mp64::Argument::word(arg.is_string() ? arg.get<std::string>() : arg.dump()));
    }
  }
  return {{"result", server.host->call(function, arguments)}};
}

json op_send(Server& server, const json& request) {
  server.host->send(frame_from(request));
  return json::object();
}

json op_receive(Server& server, const json& request) {
  server.host->receive(frame_from(request));
  return json::object();
}

// Runs the advance in hand until its end, its first frame from the host side
// (until_frame), or a page of news waiting, where it pauses until the next poll.
void go_on_advancing(Server& server) {
  // Cleared so that only a frame during this stretch counts; a flag left from an earlier call
  // would stop the advance at once.
  server.host_frame_seen = false;
  mp64::Simulator& host = *server.host;
  const std::int64_t start = host.now_us();
  const bool stopped = host.advance_until(server.advance_left, [&server] {
    return (server.advance_until_frame && server.host_frame_seen) || server.page_full();
  });
  // Only the virtual time that actually passed is taken off, e.g. 1000000 asked and a pause after
  // 300000 leaves 700000 for the next poll.
  server.advance_left -= host.now_us() - start;
  // Paused only when advance_until reports a stop and the until_frame condition does not hold,
  // i.e. a page filled; a stop at a host frame ends the advance.
  server.advance_paused = stopped && !(server.advance_until_frame && server.host_frame_seen);
}

// Lets "us" microseconds of virtual time pass; with "until_frame", stops at
// the first frame from the host side (what a bus's recv waits for).
json op_advance(Server& server, const json& request) {
  // From 0 to 366 days in microseconds, 31622400000000; a new advance overwrites advance_left,
  // replacing one that was paused.
  server.advance_left = integer_member(request, "us", 0, 366LL * 24 * 3600 * 1000000, "us");
  server.advance_until_frame = request.value("until_frame", false);
  go_on_advancing(server);
  return json::object();
}

json op_replay(Server& server, const json& request) {
  server.host->replay(text_member(request, "path", "path"));
  return json::object();
}

// validate's options, with the limits and texts of its command line.
mp64::ValidationSettings validation_settings(const json& request) {
  mp64::ValidationSettings options;
  if (request.contains("seed")) {
    const json& seed = request["seed"];
    // A seed may come as a text or as an integer; either is read from its text.
    std::string text = seed.is_string() ? seed.get<std::string>() : seed.dump();
    errno = 0;
    char* end = nullptr;
    // Base 0 also takes "0x10" as 16 and a leading 0 as octal; errno reports a value above 2^64-1.
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // strtoull would quietly negate a minus sign, so any '-' is refused; *end catches trailing
    // characters such as "12ab", and the type check refuses 1.5 or true.
    if ((!seed.is_string() && !seed.is_number_integer()) || text.empty() ||
        text.find('-') != std::string::npos || *end != '\0' || errno != 0) {
      throw RequestError("seed: a seed is a number from 0 to 2^64-1, got " + text);
    }
    options.seed = value;
  }
  if (request.contains("iterations")) {
    const json& n = request["iterations"];
    // Limited to 1 through 100000000 so the get<int> below always fits an int.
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
    // Written as !(t > 0) so that 0 and every negative number are refused.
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
  options.runner = mp64::running_program();
  return options;
}

json op_validate(Server& server, const json& request) {
  // Validation works from the loaded plug-in files, not from the session's host, so it leaves the
  // session's state as it was.
  const mp64::Validation validation = mp64::validate(server.plugins, validation_settings(request));
  return {{"passed", validation.passed},
          {"failed", validation.failed},
          {"report", json::parse(validation.json)}};
}

// "frames": "all" (the default) or "tx": answers carry only the frames from the
// host side; "page": how many frames or log lines an advance lets wait before it pauses;
// "answers": "json" (the default) or "binary" (see binary_answer.h).
json op_options(Server& server, const json& request) {
  const char* usage = "frames (all or tx), page or answers (json, binary or compact)";
  // With none of the three members, member() throws "options needs frames (all or tx), ..." to
  // show the usage.
  if (!request.contains("frames") && !request.contains("page") && !request.contains("answers")) {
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
    // From 1 to kMaxPage (100000); held() follows it, at four pages.
    server.page = static_cast<std::size_t>(integer_member(request, "page", 1, kMaxPage, usage));
  }
  if (request.contains("answers")) {
    const std::string form = text_member(request, "answers", usage);
    if (form != "json" && form != "binary" && form != "compact") {
      throw RequestError("answers is json, binary or compact, got '" + form + "'");
    }
    // "json" and any other accepted word map to lines; only "compact" and "binary" differ.
    server.answers = form == "compact"  ? AnswerForm::compact
                     : form == "binary" ? AnswerForm::binary
                                        : AnswerForm::lines;
  }
  return json::object();
}

// Fetches the news; an advance paused at a page goes on.
json op_poll(Server& server, const json& /*request*/) {
  // With no paused advance, a poll runs nothing and answers an empty result.
  if (server.advance_paused) {
    go_on_advancing(server);
  }
  return json::object();
}

json op_quit(Server& server, const json& /*request*/) {
  // Only sets the flag; the host is not unloaded here.
  server.quit = true;
  return json::object();
}

// answer_to checks needs_plugin before run, so an op marked true can use server.host without
// checking it.
struct Operation {
  const char* name;
  json (*run)(Server&, const json&);
  bool needs_plugin;
};

// Searched in order by find_operation; the error text below lists the names by hand, so an op
// added here must be added there too.
const Operation kOperations[] = {
    {"load", op_load, false},       {"info", op_info, true},         {"get", op_get, true},
    {"set", op_set, true},          {"press", op_press, true},       {"call", op_call, true},
    {"send", op_send, true},        {"receive", op_receive, true},   {"advance", op_advance, true},
    {"replay", op_replay, true},    {"validate", op_validate, true}, {"poll", op_poll, false},
    {"options", op_options, false}, {"quit", op_quit, false},        {"record", op_record, true},
    {"report", op_report, true},  // serve/report_request.cpp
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
                     "replay, validate, options, poll, quit, record, report)");
}

}  // namespace

// One request, answered: {"id":..,"ok":true,...} or {"id":..,"ok":false,"error":".."}.
json answer_to(Server& server, const json& request) {
  // The id is kept only from an object and is null when missing; its text is its JSON dump, e.g. 7
  // as "7", "a" as "\"a\"".
  json answer = {{"id", request.is_object() ? request.value("id", json()) : json()}};
  const std::string id = answer["id"].dump();
  // Called before any op runs, so a fatal end inside the plug-in still gets a last answer with
  // this id and this session's log lines.
  answering(server, id);
  try {
    if (!request.is_object()) {
      throw RequestError("a request is one JSON object per line");
    }
    const Operation& operation = find_operation(request);
    if (operation.needs_plugin && !server.host) {
      throw RequestError("no plug-in is loaded");
    }
    // Names the request and its op as the step; it is cleared once the catches are done.
    mp64::set_step("at request " + id + " (" + operation.name + ")");
    json result = operation.run(server, request);
    answer["ok"] = true;
    // ordered_json keeps insertion order, so id and ok come first and the op's members follow
    // them.
    answer.update(result);
  } catch (const RequestError& e) {
    answer["ok"] = false;
    answer["error"] = e.what();
  } catch (const mp64::AbilityError& fault) {
    answer["ok"] = false;
    answer["error"] = fault.what();
    // A fault from the plug-in also names the ability in which it happened.
    answer["fault"] = fault.ability();
  } catch (const mp64::Error& e) {  // what the host refused, in its words
    answer["ok"] = false;
    answer["error"] = e.what();
  } catch (const json::exception& e) {  // a member of the wrong type
    answer["ok"] = false;
    answer["error"] = std::string("a member of the wrong type: ") + e.what();
  }
  mp64::set_step("");
  return answer;
}

}  // namespace host_simulator::tool::serving
