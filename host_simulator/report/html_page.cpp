// The report page: the run's record as JSON inside one HTML file.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "host_simulator/bus/frame_pattern.h"
#include "host_simulator/protocol/host_services.h"
#include "host_simulator/report/run_record.h"
#include "page_template.h"

namespace host_simulator::report {
namespace {

// JSON text as it may stand inside a script element: "</" never appears in it.
void put_string(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '/') {
      out += "\\/";
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

void put_number(std::string& out, double value) {
  char text[32];
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  std::snprintf(text, sizeof text, "%.15g", value);
  out += text;
}

void put_integer(std::string& out, std::int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRId64, value);
  out += text;
}

void put_strings(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out += i > 0 ? "," : "";
    put_string(out, texts[i]);
  }
  out += ']';
}

const char* hex_digits = "0123456789ABCDEF";

// Each kept frame as [number, time, id, extended, from host, dlc, data, replayed,
// message index or -1, [values, null where the frame does not carry the signal]];
// answers how many were kept.
std::size_t put_frames(std::string& out, const RunRecord& record) {
  const MessageDatabase* database = record.database();
  out += "\"frames\":[";
  bool first = true;
  const std::vector<RecordedFrame> frames = record.kept_frames();
  for (const RecordedFrame& kept : frames) {
    const _TCAN& frame = kept.traced.frame;
    out += first ? "[" : ",[";
    first = false;
    put_integer(out, static_cast<std::int64_t>(kept.number));
    out += ',';
    put_integer(out, kept.traced.time);
    out += ',';
    put_integer(out, frame.id);
    out += is_extended(frame) ? ",1," : ",0,";
    out += kept.traced.from_host ? "1," : "0,";
    put_integer(out, frame.dlc);
    out += ",\"";
    for (int i = 0; i < std::min<int>(frame.dlc, 8); ++i) {
      out += hex_digits[frame.data[i] >> 4];
      out += hex_digits[frame.data[i] & 15];
    }
    out += kept.replayed ? "\",1," : "\",0,";
    const MessageDefinition* message = database != nullptr ? database->find(frame) : nullptr;
    if (message == nullptr) {
      out += "-1,[]]";
      continue;
    }
    put_integer(out, message - database->messages().data());
    out += ",[";
    for (std::size_t k = 0; k < message->signals.size(); ++k) {
      out += k > 0 ? "," : "";
      const auto value = MessageDatabase::decode(*message, k, frame);
      if (value) {
        put_number(out, *value);
      } else {
        out += "null";
      }
    }
    out += "]]";
  }
  out += "],\"messages\":[";
  if (database != nullptr) {
    for (std::size_t m = 0; m < database->messages().size(); ++m) {
      const MessageDefinition& message = database->messages()[m];
      out += m > 0 ? ",[" : "[";
      put_string(out, message.name);
      out += ",[";
      for (std::size_t k = 0; k < message.signals.size(); ++k) {
        out += k > 0 ? ",[" : "[";
        put_string(out, message.signals[k].name);
        out += ',';
        put_string(out, message.signals[k].unit);
        out += ']';
      }
      out += "]]";
    }
  }
  out += "],";
  return frames.size();
}

void put_log(std::string& out, const KeptLog* log, const char* kind, bool& first) {
  if (log == nullptr) {
    return;
  }
  for (std::size_t i = 0; i < log->size(); ++i) {
    const TimedLog& entry = (*log)[i];
    const LogRecord& r = entry.record;
    out += first ? "[" : ",[";
    first = false;
    put_integer(out, entry.time);
    out += ",\"";
    out += kind;
    out += "\",";
    put_integer(out, r.level);
    out += ',';
    put_string(out, r.entry == HostEntryId::set_can_signal_value ? "host" : r.file);
    out += ',';
    put_string(out, r.function);
    out += ',';
    put_integer(out, r.line);
    out += ',';
    put_string(out, r.message);
    out += ']';
  }
}

std::string kept_text(const RunRecord& record, std::size_t frames_kept, const LogsForPage& logs) {
  std::string text = "This page keeps " + std::to_string(frames_kept) + " of the run's " +
                     std::to_string(record.frame_count()) + " frames";
  if (frames_kept < record.frame_count()) {
    text += " (the first and the last " + std::to_string(RunRecord::kEndFrames) + ", and " +
            std::to_string(RunRecord::kAroundFailure) +
            " before and after each failed step, for the first " +
            std::to_string(RunRecord::kFailuresWithFrames) +
            " failures; host-simulator run --trace FILE writes every frame)";
  }
  text += ". The plots show every frame of the run: each series keeps every sample up to " +
          std::to_string(Series::kBuckets) +
          " stretches of time, and past that the lowest and the highest sample of each.";
  std::size_t logs_left = 0;
  for (const KeptLog* log : {logs.application, logs.test}) {
    logs_left += log != nullptr ? log->left_out() : 0;
  }
  if (logs_left > 0) {
    text += " " + std::to_string(logs_left) +
            " log lines were left out (each log keeps its first and its newest lines).";
  }
  if (record.changes_left_out() > 0) {
    text += " " + std::to_string(record.changes_left_out()) +
            " variable changes were left out (the first and the newest are kept).";
  }
  return text;
}

void put_summary(std::string& out, const RunRecord& record) {
  out += "{\"title\":";
  put_string(out, record.title);
  out += ",\"plugin\":";
  put_string(out, record.plugin);
  out += ",\"failed\":";
  out += record.failed() ? "true" : "false";
  out += ",\"abilities\":";
  put_strings(out, record.abilities);
  out += ",\"problems\":";
  put_strings(out, record.problems);
  out += ",\"replays\":";
  put_strings(out, record.replays);
  out += ",\"databases\":";
  put_strings(out, record.databases);
  out += ",\"terminate\":";
  put_integer(out, record.terminate_requests);
  out += ",\"variables\":{";
  bool first = true;
  for (const auto& [name, value] : record.final_variables) {
    out += first ? "" : ",";
    first = false;
    put_string(out, name);
    out += ':';
    put_string(out, value);
  }
  out += "},";
}

// Each step as [line, text, failed, fault, message, started, ended].
void put_steps(std::string& out, const RunRecord& record, BusTime& end) {
  out += "\"steps\":[";
  for (std::size_t i = 0; i < record.steps().size(); ++i) {
    const RecordedStep& s = record.steps()[i];
    out += i > 0 ? ",[" : "[";
    put_integer(out, s.line);
    out += ',';
    put_string(out, s.text);
    out += s.failed ? ",1," : ",0,";
    out += s.plugin_fault ? "1," : "0,";
    put_string(out, s.message);
    out += ',';
    put_integer(out, s.started);
    out += ',';
    put_integer(out, s.ended);
    out += ']';
    end = std::max(end, s.ended);
  }
  out += "],";
}

// Each change as [time, name, value, frames before it].
void put_changes(std::string& out, const RunRecord& record, BusTime& end) {
  out += "\"changes\":[";
  const std::vector<VariableChange> changes = record.changes();
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const VariableChange& c = changes[i];
    out += i > 0 ? ",[" : "[";
    put_integer(out, c.time);
    out += ',';
    put_string(out, c.name);
    out += ',';
    if (c.integer) {
      put_integer(out, c.number);
    } else {
      put_string(out, c.text);
    }
    out += ',';
    put_integer(out, static_cast<std::int64_t>(c.frames_before));
    out += ']';
    end = std::max(end, c.time);
  }
  out += "],";
}

// Each series as [name, unit, samples, kind, [time, value, time, value, ...]].
void put_series(std::string& out, const RunRecord& record, BusTime& end) {
  out += "\"series\":[";
  bool first = true;
  for (const auto& [name, series] : record.series()) {
    const auto unit = record.units().find(name);
    out += first ? "[" : ",[";
    first = false;
    put_string(out, name);
    out += ',';
    put_string(out, unit == record.units().end() ? "" : unit->second);
    out += ',';
    put_integer(out, static_cast<std::int64_t>(series.samples()));
    out += unit == record.units().end() ? ",\"variable\",[" : ",\"signal\",[";
    bool first_point = true;
    for (const auto& [time, value] : series.points()) {
      out += first_point ? "" : ",";
      first_point = false;
      put_integer(out, time);
      out += ',';
      put_number(out, value);
      end = std::max(end, time);
    }
    out += "]]";
  }
  out += "],";
}

}  // namespace

std::string html_page(const RunRecord& record, const LogsForPage& logs) {
  std::string out = kPageHead;
  BusTime end = record.end_time;
  put_summary(out, record);
  put_steps(out, record, end);
  const std::size_t frames_kept = put_frames(out, record);
  out += "\"frameCount\":";
  put_integer(out, static_cast<std::int64_t>(record.frame_count()));
  out += ",\"logs\":[";
  bool first = true;
  put_log(out, logs.application, "app", first);
  put_log(out, logs.test, "test", first);
  out += "],";
  put_changes(out, record, end);
  put_series(out, record, end);
  out += "\"endTime\":";
  put_integer(out, end);
  out += ",\"kept\":";
  put_string(out, kept_text(record, frames_kept, logs));
  out += '}';
  out += kPageTail;
  return out;
}

bool write_html_page(const std::string& path, const RunRecord& record, const LogsForPage& logs,
                     std::string& error) {
  const std::string page = html_page(record, logs);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(page.data(), static_cast<std::streamsize>(page.size()));
  file.close();
  if (!file) {
    error = "cannot write the report " + path;
    return false;
  }
  return true;
}

}  // namespace host_simulator::report
