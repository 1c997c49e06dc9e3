#include "last_answer.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "input_spin.h"

namespace host_simulator::tool::serving {
namespace {

char g_crash_id[64] = "null";      // the JSON id of the request being answered
const Server* g_server = nullptr;  // whose unanswered log lines the last answer carries

void put(const char* text, std::size_t n) { mp64::write_all(mp64::tool_output_fd(), text, n); }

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

// The log lines no answer carried yet, which the plug-in wrote before it ended.
void put_unseen_logs(const std::deque<TimedLogLine>& lines) {
  bool first = true;
  for (const TimedLogLine& line : lines) {
    put(first ? "{\"t\":" : ",{\"t\":");
    first = false;
    put_number(line.log.time_us);
    put(",\"log\":\"");
    put(line.kind);
    put("\",\"level\":");
    put_number(line.log.level);
    put(",\"text\":\"");
    put_escaped(line.log.message.c_str());
    put("\"}");
  }
}

// The variables' changes no answer carried yet, as "changes":[...] when there are any.
void put_unseen_changes(const std::deque<mp64::VariableChange>& changes) {
  const char* separator = ",\"changes\":[{\"t\":";
  for (const mp64::VariableChange& change : changes) {
    put(separator);
    separator = ",{\"t\":";
    put_number(change.time_us);
    put(",\"name\":\"");
    put_escaped(change.name.c_str());
    if (change.is_text) {
      put("\",\"value\":\"");
      put_escaped(change.text.c_str());
      put("\"}");
    } else {
      put("\",\"value\":");
      put_number(change.integer);
      put("}");
    }
  }
  if (!changes.empty()) {
    put("]");
  }
}

}  // namespace

void answering(const Server& server, const std::string& id) {
  g_server = &server;
  const bool fits = id.size() < sizeof g_crash_id;
  const std::size_t size = fits ? id.size() : 4;
  std::memcpy(g_crash_id, fits ? id.c_str() : "null", size);
  g_crash_id[size] = '\0';
}

// {"id":7,"ok":false,"crashed":"on_can_rx_X","error":"...","end":"crashed","logs":[...]}:
// "end" says how (crashed, timed_out, exited, interrupted); "crashed" is null outside an
// ability; "logs" holds what the plug-in logged since the previous answer, "changes"
// (when there are any) the variables it changed.
void write_last_answer(const mp64::FatalEnd& end) {
  static const char* const kEnds[] = {"crashed", "timed_out", "exited", "interrupted"};
  restore_input_flags();
  if (end.kind == mp64::FatalKind::interrupted && end.ability == nullptr) {
    return;  // stopped between requests: no request is left unanswered
  }
  std::fflush(mp64::tool_output());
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
  put("]");
  if (g_server != nullptr) {
    put_unseen_changes(g_server->changes.items);
  }
  put("}\n");
}

}  // namespace host_simulator::tool::serving
