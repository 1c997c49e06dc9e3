// The short forms of a plain answer with its news: fixed records, no JSON.
#include "binary_answer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace host_simulator::tool::serving {
namespace {

constexpr std::size_t kKeptAnswerBytes = std::size_t{1} << 16;

// Writes `value` little-endian at `at` and answers the place after it.
template <class T>
char* put(char* at, T value) {
  auto bits = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    *at++ = static_cast<char>(bits & 0xFFU);
    bits >>= 8U;
  }
  return at;
}

char* put_count(char* at, std::size_t count) { return put(at, static_cast<std::uint32_t>(count)); }

char* put_text(char* at, const std::string& text) {
  text.copy(at, text.size());
  return at + text.size();
}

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
  // The short forms' frame records have no channel: news with a frame on another goes as JSON.
  if (std::any_of(server.frames.items.begin(), server.frames.items.end(),
                  [](const mp64::BusFrame& f) { return f.frame.channel != 0; })) {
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

constexpr std::size_t kHeadBytes = 21;     // 0x01, id, t, frame count
constexpr std::size_t kCompactBytes = 29;  // 0x02, id, t, three counts
constexpr std::size_t kFrameBytes = 22;
constexpr std::size_t kLogBytes = 29;     // before its texts
constexpr std::size_t kChangeBytes = 21;  // before its texts

char* put_frame(char* at, const mp64::BusFrame& traced) {
  const mp64::Frame& f = traced.frame;
  at = put(at, traced.time_us);
  at = put(at, f.id);
  at = put(at, static_cast<std::uint8_t>((f.extended ? 1U : 0U) | (traced.from_host ? 2U : 0U) |
                                         (f.remote ? 4U : 0U)));
  at = put(at, static_cast<std::uint8_t>(f.dlc >= 0 ? f.dlc : static_cast<int>(f.data.size())));
  for (std::size_t i = 0; i < 8; ++i) {
    *at++ = static_cast<char>(i < f.data.size() ? f.data[i] : 0);
  }
  return at;
}

char* put_log(char* at, const TimedLogLine& line) {
  const mp64::LogLine& r = line.log;
  at = put(at, r.time_us);
  at = put(at, static_cast<std::uint8_t>(line.kind[0] == 't' ? 1U : 0U));
  at = put(at, r.level);
  at = put(at, r.line);
  at = put_count(at, r.message.size());
  at = put_count(at, r.file.size());
  at = put_count(at, r.function.size());
  at = put_text(at, r.message);
  at = put_text(at, r.file);
  return put_text(at, r.function);
}

char* put_change(char* at, const mp64::VariableChange& change) {
  at = put(at, change.time_us);
  at = put(at, static_cast<std::uint8_t>(change.is_text ? 1U : 0U));
  at = put(at, change.is_text ? std::int32_t{0} : change.integer);
  at = put_count(at, change.name.size());
  at = put_count(at, change.is_text ? change.text.size() : 0);
  at = put_text(at, change.name);
  return change.is_text ? put_text(at, change.text) : at;
}

// The bytes of the answer, or 0 when a text of the news is too long for a u32 count.
std::size_t answer_size(const Server& server, bool compact) {
  std::size_t size =
      (compact ? kCompactBytes : kHeadBytes) + kFrameBytes * server.frames.items.size() +
      kLogBytes * server.logs.items.size() + kChangeBytes * server.changes.items.size();
  for (const TimedLogLine& line : server.logs.items) {
    const mp64::LogLine& r = line.log;
    if (r.message.size() > UINT32_MAX || r.file.size() > UINT32_MAX ||
        r.function.size() > UINT32_MAX) {
      return 0;
    }
    size += r.message.size() + r.file.size() + r.function.size();
  }
  for (const mp64::VariableChange& change : server.changes.items) {
    if (change.name.size() > UINT32_MAX || change.text.size() > UINT32_MAX) {
      return 0;
    }
    size += change.name.size() + (change.is_text ? change.text.size() : 0);
  }
  return size;
}

}  // namespace

bool write_binary_answer(Server& server, const json& answer) {
  if (!plain_ok(answer)) {
    return false;
  }
  return write_binary_answer(server, answer["id"].get<std::uint64_t>());
}

bool write_binary_answer(Server& server, std::uint64_t id) {
  if (!fits(server)) {
    return false;
  }
  const bool compact = !server.logs.items.empty() || !server.changes.items.empty();
  const std::size_t size = answer_size(server, compact);
  if (size == 0) {
    return false;
  }
  std::string& out = server.answer_bytes;
  out.resize(size);
  char* at = out.data();
  at = put(at, compact ? kCompactAnswer : kBinaryAnswer);
  at = put(at, id);
  at = put(at, server.host ? server.host->now_us() : std::int64_t{0});
  at = put_count(at, server.frames.items.size());
  if (compact) {
    at = put_count(at, server.logs.items.size());
    at = put_count(at, server.changes.items.size());
  }
  for (const mp64::BusFrame& traced : server.frames.items) {
    at = put_frame(at, traced);
  }
  for (const TimedLogLine& line : server.logs.items) {
    at = put_log(at, line);
  }
  for (const mp64::VariableChange& change : server.changes.items) {
    at = put_change(at, change);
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
