// serve's wire format: answers written as JSON lines, requests read and checked.
#include "wire.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "binary_answer.h"
#include "input_spin.h"

namespace host_simulator::tool::serving {

namespace {

// {"t":1000,"id":291,"ext":false,"dir":"tx","data":"0102"}, written by hand: most
// answers are a frame or two, and this is the hot path of a round trip.
void append_frame(std::string& out, const mp64::BusFrame& traced) {
  static const char digits[] = "0123456789abcdef";
  const mp64::Frame& f = traced.frame;
  out += "{\"t\":";
  out += std::to_string(traced.time_us);
  out += ",\"id\":";
  out += std::to_string(f.id);
  out += f.extended ? ",\"ext\":true" : ",\"ext\":false";
  out += traced.from_host ? ",\"dir\":\"tx\",\"data\":\"" : ",\"dir\":\"rx\",\"data\":\"";
  for (const std::uint8_t byte : f.data) {
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  }
  out += '"';
  if (f.dlc >= 0) {
    out += ",\"dlc\":" + std::to_string(f.dlc);
  }
  if (f.remote) {
    out += ",\"rtr\":true";
  }
  if (f.channel != 0) {
    out += ",\"channel\":" + std::to_string(f.channel);
  }
  out += '}';
}

void append_log(std::string& out, const TimedLogLine& line) {
  const mp64::LogLine& r = line.log;
  json entry = {{"t", r.time_us}, {"log", line.kind}, {"level", r.level}, {"text", r.message}};
  if (!r.file.empty()) {
    entry["file"] = r.file;
    entry["function"] = r.function;
    entry["line"] = r.line;
  }
  out += entry.dump(-1, ' ', false, json::error_handler_t::replace);
}

// {"t":1000,"name":"Count","value":3}, a text variable's value a text.
void append_change(std::string& out, const mp64::VariableChange& change) {
  json entry = {{"t", change.time_us}, {"name", change.name}};
  if (change.is_text) {
    entry["value"] = change.text;
  } else {
    entry["value"] = change.integer;
  }
  out += entry.dump(-1, ' ', false, json::error_handler_t::replace);
}

// "host_problems": the lines of the host problems that came since the previous
// answer (new ones, and old ones that came again), as info words them.
void append_problems(std::string& out, Server& server) {
  if (!server.problems_untold()) {
    return;
  }
  const std::vector<std::string> lines = server.host->host_problems();
  std::vector<std::size_t> counts = server.host->host_problem_counts();
  json news = json::array();
  for (std::size_t i = 0; i < lines.size() && i < counts.size(); ++i) {
    if (i >= server.problem_counts.size() || counts[i] != server.problem_counts[i]) {
      news.push_back(lines[i]);
    }
  }
  server.problems_told = server.host->host_problem_total();
  server.problem_counts = std::move(counts);
  out += ",\"host_problems\":" + news.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// The answer as one line, with what went by since the previous answer: the
// time now, the frames (all, or those from the host side only), the logs, the
// variables' changes, "more" while an advance is paused, how many of any had
// to go, and the host problems that came meanwhile.
void write_answer(Server& server, const json& answer) {
  if (server.client_gone || write_binary_answer(server, answer)) {
    return;
  }
  std::string out = answer.dump(-1, ' ', false, json::error_handler_t::replace);
  out.pop_back();  // the closing brace; the news follow
  out += ",\"t\":" + std::to_string(server.host ? server.host->now_us() : 0);
  const char* separator = ",\"frames\":[";
  for (const mp64::BusFrame& traced : server.frames.items) {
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
  separator = ",\"changes\":[";
  for (const mp64::VariableChange& change : server.changes.items) {
    out += separator;
    append_change(out, change);
    separator = ",";
  }
  out += server.changes.items.empty() ? "" : "]";
  if (server.frames.dropped > 0) {
    out += ",\"frames_dropped\":" + std::to_string(server.frames.dropped);
  }
  if (server.logs.dropped > 0) {
    out += ",\"logs_dropped\":" + std::to_string(server.logs.dropped);
  }
  if (server.changes.dropped > 0) {
    out += ",\"changes_dropped\":" + std::to_string(server.changes.dropped);
  }
  server.frames.clear();
  server.logs.clear();
  server.changes.clear();
  append_problems(out, server);
  if (server.advance_paused) {
    out += ",\"more\":true";
  }
  if (server.host && server.host->terminate_requests() > 0) {
    out += ",\"terminate_requests\":" + std::to_string(server.host->terminate_requests());
  }
  out += "}\n";
  std::FILE* output = mp64::tool_output();
  if (std::fwrite(out.data(), 1, out.size(), output) != out.size() || std::fflush(output) != 0) {
    server.client_gone = true;  // nobody reads the answers any more
    server.quit = true;
  }
}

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
mp64::Frame frame_from(const json& request) {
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
  mp64::Frame frame;
  frame.id = static_cast<std::uint32_t>(id);
  frame.extended = extended;
  auto bytes = mp64::hex_bytes(j.contains("data") ? text_member(j, "data", "data") : "");
  if (!bytes || bytes->size() > 8) {
    throw RequestError("data is up to eight bytes in hexadecimal");
  }
  frame.data = std::move(*bytes);
  if (j.contains("dlc")) {
    frame.dlc = static_cast<int>(integer_member(j, "dlc", 0, 15, "dlc"));
  }
  frame.remote = j.value("rtr", false);
  if (j.contains("channel")) {
    frame.channel = static_cast<std::uint8_t>(integer_member(j, "channel", 0, 255, "channel"));
  }
  return frame;
}

bool RequestReader::next(std::string& line, bool& too_long) {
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

bool RequestReader::fill() {
  const long n = read_input(0, block_, sizeof block_);
  start_ = 0;
  end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
  return n > 0;
}

namespace {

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

}  // namespace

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

}  // namespace host_simulator::tool::serving
