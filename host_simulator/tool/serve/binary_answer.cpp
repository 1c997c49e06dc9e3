// The short forms of a plain answer with its news: fixed records, no JSON.
#include "binary_answer.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace host_simulator::tool::serving {
namespace {

constexpr std::size_t kKeptAnswerBytes = std::size_t{1} << 16;

// Appends `value` little-endian.
template <class T>
void put(std::string& out, T value) {
  auto bits = static_cast<std::uint64_t>(value);
  char bytes[sizeof(T)];
  for (char& byte : bytes) {
    byte = static_cast<char>(bits & 0xFFU);
    bits >>= 8U;
  }
  out.append(bytes, sizeof(T));
}

void put_count(std::string& out, std::size_t count) { put(out, static_cast<std::uint32_t>(count)); }

// {"id":N,"ok":true} and nothing else, with N a whole number from 0 up.
bool plain_ok(const json& answer) {
  if (answer.size() != 2) {
    return false;
  }
  const auto id = answer.find("id");
  const auto ok = answer.find("ok");
  return id != answer.end() && id->is_number_unsigned() && ok != answer.end() && *ok == true;
}

// Whether the news fit the form the session asked for.
bool fits(const Server& server) {
  if (server.answers == AnswerForm::lines || server.client_gone || server.frames.dropped > 0 ||
      server.logs.dropped > 0 || server.changes.dropped > 0 || server.advance_paused ||
      server.problems_untold() || (server.host && server.host->terminate_requests() > 0)) {
    return false;
  }
  const std::size_t most = UINT32_MAX;  // counts and text sizes are u32
  if (server.answers == AnswerForm::binary) {
    return server.logs.items.empty() && server.changes.items.empty() &&
           server.frames.items.size() <= most;
  }
  return server.frames.items.size() <= most && server.logs.items.size() <= most &&
         server.changes.items.size() <= most;
}

void put_frame(std::string& out, const mp64::BusFrame& traced) {
  const mp64::Frame& f = traced.frame;
  put(out, traced.time_us);
  put(out, f.id);
  put(out, static_cast<std::uint8_t>((f.extended ? 1U : 0U) | (traced.from_host ? 2U : 0U) |
                                     (f.remote ? 4U : 0U)));
  put(out, static_cast<std::uint8_t>(f.dlc >= 0 ? f.dlc : static_cast<int>(f.data.size())));
  char data[8] = {};
  for (std::size_t i = 0; i < 8 && i < f.data.size(); ++i) {
    data[i] = static_cast<char>(f.data[i]);
  }
  out.append(data, sizeof data);
}

void put_log(std::string& out, const TimedLogLine& line) {
  const mp64::LogLine& r = line.log;
  put(out, r.time_us);
  put(out, static_cast<std::uint8_t>(line.kind[0] == 't' ? 1U : 0U));
  put(out, r.level);
  put(out, r.line);
  put_count(out, r.message.size());
  put_count(out, r.file.size());
  put_count(out, r.function.size());
  out += r.message;
  out += r.file;
  out += r.function;
}

void put_change(std::string& out, const mp64::VariableChange& change) {
  put(out, change.time_us);
  put(out, static_cast<std::uint8_t>(change.is_text ? 1U : 0U));
  put(out, change.is_text ? std::int32_t{0} : change.integer);
  put_count(out, change.name.size());
  put_count(out, change.is_text ? change.text.size() : 0);
  out += change.name;
  if (change.is_text) {
    out += change.text;
  }
}

// Whether every text of the news fits a u32 count.
bool texts_fit(const Server& server) {
  for (const TimedLogLine& line : server.logs.items) {
    if (line.log.message.size() > UINT32_MAX || line.log.file.size() > UINT32_MAX ||
        line.log.function.size() > UINT32_MAX) {
      return false;
    }
  }
  for (const mp64::VariableChange& change : server.changes.items) {
    if (change.name.size() > UINT32_MAX || change.text.size() > UINT32_MAX) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool write_binary_answer(Server& server, const json& answer) {
  if (!plain_ok(answer)) {
    return false;
  }
  return write_binary_answer(server, answer["id"].get<std::uint64_t>());
}

bool write_binary_answer(Server& server, std::uint64_t id) {
  if (!fits(server) || !texts_fit(server)) {
    return false;
  }
  const bool compact = !server.logs.items.empty() || !server.changes.items.empty();
  std::string& out = server.answer_bytes;
  out.clear();
  put(out, compact ? kCompactAnswer : kBinaryAnswer);
  put(out, id);
  put(out, server.host ? server.host->now_us() : std::int64_t{0});
  put_count(out, server.frames.items.size());
  if (compact) {
    put_count(out, server.logs.items.size());
    put_count(out, server.changes.items.size());
  }
  for (const mp64::BusFrame& traced : server.frames.items) {
    put_frame(out, traced);
  }
  for (const TimedLogLine& line : server.logs.items) {
    put_log(out, line);
  }
  for (const mp64::VariableChange& change : server.changes.items) {
    put_change(out, change);
  }
  server.frames.clear();
  server.logs.clear();
  server.changes.clear();
  std::FILE* output = mp64::tool_output();
  if (std::fwrite(out.data(), 1, out.size(), output) != out.size() || std::fflush(output) != 0) {
    server.client_gone = true;  // nobody reads the answers any more
    server.quit = true;
  }
  if (out.capacity() > kKeptAnswerBytes) {  // a burst's answer: its memory goes with it
    std::string().swap(out);
  }
  return true;
}

}  // namespace host_simulator::tool::serving
