// The report page: the run's record as JSON inside one HTML file.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "host_simulator/bus/frame_pattern.h"
#include "host_simulator/bus/replay.h"
#include "host_simulator/protocol/host_services.h"
#include "host_simulator/protocol/session.h"
#include "host_simulator/report/run_record.h"
#include "page_template.h"
#include "page_writer.h"

namespace host_simulator::report {
namespace {

// Writes a JSON array with no spaces, so the texts a and b become ["a","b"].
void put_strings(PageOut& out, const std::vector<std::string>& texts) {
  out.raw('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      out.raw(',');
    }
    out.string(texts[i]);
  }
  out.raw(']');
}

// Upper-case digits, so byte 0x3A is written as "3A".
const char* hex_digits = "0123456789ABCDEF";

// A kept frame as [number, time, id, extended, from host, dlc, data, replayed,
// message index or -1, [values, null where the frame does not carry the signal]].
void put_frame(PageOut& out, const MessageDatabase* database, const RecordedFrame& kept) {
  const _TCAN& frame = kept.traced.frame;
  out.raw('[');
  out.integer(static_cast<std::int64_t>(kept.number));
  out.raw(',');
  out.integer(kept.traced.time);
  out.raw(',');
  out.integer(frame.id);
  out.raw(is_extended(frame) ? ",1," : ",0,");
  out.raw(kept.traced.from_host ? "1," : "0,");
  out.integer(frame.dlc);
  out.raw(",\"");
  // Only the first min(dlc, 8) bytes are written, two hex digits each, while the dlc field still
  // shows the value sent. For example, dlc 2 with bytes 0x01 and 0xAB gives "01AB".
  for (int i = 0; i < std::min<int>(frame.dlc, 8); ++i) {
    const char pair[2] = {hex_digits[frame.data[i] >> 4], hex_digits[frame.data[i] & 15]};
    out.raw(pair, 2);
  }
  out.raw(kept.replayed ? "\",1," : "\",0,");
  const MessageDefinition* message = database != nullptr ? database->find(frame) : nullptr;
  if (message == nullptr) {
    out.raw("-1,[]]");
    return;
  }
  // The message index is its position in the database's message vector, taken by pointer
  // difference, so it matches the order of the "messages" array.
  out.integer(message - database->messages().data());
  out.raw(",[");
  for (std::size_t k = 0; k < message->signals.size(); ++k) {
    if (k > 0) {
      out.raw(',');
    }
    // A signal the frame does not carry (not decodable, beyond the dlc, or not selected by its
    // multiplexer) becomes null, so values still line up with the message's signal list.
    const auto value = MessageDatabase::decode(*message, k, frame);
    if (value) {
      out.number(*value);
    } else {
      out.raw("null");
    }
  }
  out.raw("]]");
}

// The frames kept, and the database's messages as [name, [[signal, unit, decodable]]].
void put_frames(PageOut& out, const RunRecord& record, const RecordedFrame* pending) {
  const MessageDatabase* database = record.database();
  out.raw("\"frames\":[");
  bool first = true;
  // for_each_kept_frame returns how many frames it visited, which becomes framesKept.
  std::size_t kept = record.for_each_kept_frame([&](const RecordedFrame& frame) {
    out.raw(first ? "" : ",");
    first = false;
    put_frame(out, database, frame);
  });
  // A frame still pending is appended after the kept ones and counted in both framesKept and
  // frameCount.
  if (pending != nullptr) {
    out.raw(first ? "" : ",");
    put_frame(out, database, *pending);
    ++kept;
  }
  out.raw("],\"messages\":[");
  if (database != nullptr) {
    for (std::size_t m = 0; m < database->messages().size(); ++m) {
      const MessageDefinition& message = database->messages()[m];
      out.raw(m > 0 ? ",[" : "[");
      out.string(message.name);
      out.raw(",[");
      for (std::size_t k = 0; k < message.signals.size(); ++k) {
        out.raw(k > 0 ? ",[" : "[");
        out.string(message.signals[k].name);
        out.raw(',');
        out.string(message.signals[k].unit);
        out.raw(MessageDatabase::decodable(message.signals[k]) ? ",1]" : ",0]");
      }
      out.raw("]]");
    }
  }
  out.raw("],\"framesKept\":");
  out.integer(static_cast<std::int64_t>(kept));
  out.raw(",\"frameCount\":");
  out.integer(static_cast<std::int64_t>(record.frame_count() + (pending != nullptr ? 1 : 0)));
  // Ends with a comma because each section writer leaves the next key to follow; only put_end
  // closes without one.
  out.raw(',');
}

// Each line as [time, kind, level, file, function, line, message, frames before, mark].
void put_log(PageOut& out, const KeptLog* log, const char* kind, std::uint64_t frames_base,
             bool& first) {
  // A missing log writes nothing. first is shared with the caller, so both logs form one array
  // with commas only between entries.
  if (log == nullptr) {
    return;
  }
  for (std::size_t i = 0; i < log->size(); ++i) {
    const TimedLog& entry = (*log)[i];
    const LogRecord& r = entry.record;
    out.raw(first ? "[" : ",[");
    first = false;
    out.integer(entry.time);
    out.raw(",\"");
    out.raw(kind);
    out.raw("\",");
    out.integer(r.level);
    out.raw(',');
    // Lines logged for set_can_signal_value are attributed to "host" instead of a source file.
    if (r.entry == HostEntryId::set_can_signal_value) {
      out.string("host");
    } else {
      out.string(r.file);
    }
    out.raw(',');
    out.string(r.function);
    out.raw(',');
    out.integer(r.line);
    out.raw(',');
    out.string(r.message);
    out.raw(',');
    // frames_before is made relative to frames_base and clamped at 0. For example, 120 with a base
    // of 100 gives 20, and a base of 150 gives 0.
    out.integer(static_cast<std::int64_t>(
        entry.frames_before > frames_base ? entry.frames_before - frames_base : 0));
    out.raw(',');
    out.integer(static_cast<std::int64_t>(entry.mark));
    out.raw(']');
  }
}

void put_summary(PageOut& out, const RunRecord& record, const PageState& state) {
  out.raw("{\"title\":");
  out.string(record.title);
  out.raw(",\"plugin\":");
  out.string(record.plugin);
  out.raw(",\"failed\":");
  // The run is shown as failed when the record says so or when the page has an end cause.
  out.raw(record.failed() || state.end != nullptr ? "true" : "false");
  out.raw(",\"abilities\":");
  put_strings(out, record.abilities);
  out.raw(",\"problems\":");
  put_strings(out, record.problems);
  out.raw(",\"replays\":[");
  if (state.replays != nullptr) {
    bool first = true;
    for (const auto& replay : *state.replays) {
      out.raw(first ? "[" : ",[");
      first = false;
      out.integer(static_cast<std::int64_t>(replay->sent()));
      out.raw(',');
      out.string(replay->path());
      out.raw(']');
    }
  }
  out.raw("],\"databases\":");
  put_strings(out, record.databases);
  out.raw(",\"terminate\":");
  out.integer(state.terminate_requests);
  // Each variable as [name, value]: a number, or a text.
  out.raw(",\"variables\":[");
  if (state.session != nullptr) {
    bool first = true;
    for (const auto& [name, v] : state.session->variables().all()) {
      out.raw(first ? "[" : ",[");
      first = false;
      out.string(name);
      out.raw(',');
      // Type code 0 is written as a number and any other code as text, the same split the variable
      // store uses when binding records.
      if (v->type_code == 0) {
        out.integer(v->integer);
      } else {
        out.string(v->text);
      }
      out.raw(']');
    }
  }
  out.raw("],");
}

// Each step as [line, text, failed, fault, message, started, ended, custom call,
// frames before its end, mark].
void put_steps(PageOut& out, const RunRecord& record, BusTime& end) {
  out.raw("\"steps\":[");
  for (std::size_t i = 0; i < record.steps().size(); ++i) {
    const RecordedStep& s = record.steps()[i];
    out.raw(i > 0 ? ",[" : "[");
    out.integer(s.line);
    out.raw(',');
    out.string(s.text);
    out.raw(s.failed ? ",1," : ",0,");
    out.raw(s.plugin_fault ? "1," : "0,");
    out.string(s.message);
    out.raw(',');
    out.integer(s.started);
    out.raw(',');
    out.integer(s.ended);
    out.raw(s.custom_call ? ",1," : ",0,");
    out.integer(static_cast<std::int64_t>(s.frames_before));
    out.raw(',');
    out.integer(static_cast<std::int64_t>(s.mark));
    out.raw(']');
    // Each section raises end to the latest time it writes.
    end = std::max(end, s.ended);
  }
  out.raw("],");
}

// Each change as [time, name, value, frames before it, mark].
void put_changes(PageOut& out, const RunRecord& record, BusTime& end) {
  out.raw("\"changes\":[");
  bool first = true;
  record.for_each_change([&](const VariableChange& c) {
    out.raw(first ? "[" : ",[");
    first = false;
    out.integer(c.time);
    out.raw(',');
    out.string(c.name);
    out.raw(',');
    // c.integer decides whether the value is a JSON number or a string.
    if (c.integer) {
      out.integer(c.number);
    } else {
      out.string(c.text);
    }
    out.raw(',');
    out.integer(static_cast<std::int64_t>(c.frames_before));
    out.raw(',');
    out.integer(static_cast<std::int64_t>(c.mark));
    out.raw(']');
    end = std::max(end, c.time);
  });
  out.raw("],");
}

// Each series as [name, unit, samples, kind, [time, value, time, value, ...]].
void put_series(PageOut& out, const RunRecord& record, BusTime& end) {
  out.raw("\"series\":[");
  bool first = true;
  for (const auto& [name, series] : record.series()) {
    const auto unit = record.units().find(name);
    out.raw(first ? "[" : ",[");
    first = false;
    out.string(name);
    out.raw(',');
    // A series with a unit entry is a decoded signal; one without is a variable and gets an empty
    // unit.
    if (unit == record.units().end()) {
      out.raw("\"\"");
    } else {
      out.string(unit->second);
    }
    out.raw(',');
    out.integer(static_cast<std::int64_t>(series.samples()));
    out.raw(unit == record.units().end() ? ",\"variable\",[" : ",\"signal\",[");
    bool first_point = true;
    // Points are written flat, time then value, so two samples give [t1,v1,t2,v2].
    series.for_each_point([&](BusTime time, double value) {
      out.raw(first_point ? "" : ",");
      first_point = false;
      out.integer(time);
      out.raw(',');
      out.number(value);
      end = std::max(end, time);
    });
    out.raw("]]");
  }
  out.raw("],");
}

// What the page keeps of a long run, for the note under the timeline.
void put_kept(PageOut& out, const RunRecord& record, const LogsForPage& logs) {
  std::size_t logs_left = 0;
  // Lines left out of both logs are summed into one count; an absent log adds nothing.
  for (const KeptLog* log : {logs.application, logs.test}) {
    logs_left += log != nullptr ? log->left_out() : 0;
  }
  out.raw("\"kept\":{\"endFrames\":");
  out.integer(static_cast<std::int64_t>(RunRecord::kEndFrames));
  out.raw(",\"aroundFailure\":");
  out.integer(static_cast<std::int64_t>(RunRecord::kAroundFailure));
  out.raw(",\"failuresWithFrames\":");
  out.integer(static_cast<std::int64_t>(RunRecord::kFailuresWithFrames));
  out.raw(",\"buckets\":");
  out.integer(static_cast<std::int64_t>(Series::kBuckets));
  out.raw(",\"logsLeft\":");
  out.integer(static_cast<std::int64_t>(logs_left));
  out.raw(",\"changesLeft\":");
  out.integer(static_cast<std::int64_t>(record.changes_left_out()));
  out.raw("},");
}

// Without an end cause this writes "ended":null. Otherwise it writes the cause with its step, and
// the step text is empty when none is given.
void put_end(PageOut& out, const RunEnd* end) {
  out.raw("\"ended\":");
  if (end == nullptr) {
    out.raw("null");
    return;
  }
  out.raw("{\"kind\":");
  out.string(end->kind);
  out.raw(",\"ability\":");
  out.string(end->ability);
  out.raw(",\"what\":");
  out.string(end->what);
  out.raw(",\"line\":");
  out.integer(end->step_line);
  out.raw(",\"step\":");
  if (end->step_text != nullptr) {
    out.string(*end->step_text);
  } else {
    out.raw("\"\"");
  }
  out.raw(",\"started\":");
  out.integer(end->step_started);
  out.raw('}');
}

}  // namespace

void write_page_data(PageOut& out, const RunRecord& record, const PageState& state) {
  // end starts at the page's end time and every section can raise it, so endTime is the latest
  // time seen anywhere. The section order is fixed because each writer leaves a trailing comma for
  // the next key.
  BusTime end = state.end_time;
  put_summary(out, record, state);
  put_steps(out, record, end);
  put_frames(out, record, state.pending);
  if (state.pending != nullptr) {
    end = std::max(end, state.pending->traced.time);
  }
  // Application and test lines go into one logs array, application lines first, each tagged "app"
  // or "test".
  out.raw("\"logs\":[");
  bool first = true;
  put_log(out, state.logs.application, "app", state.logs.frames_base, first);
  put_log(out, state.logs.test, "test", state.logs.frames_base, first);
  out.raw("],");
  put_changes(out, record, end);
  put_series(out, record, end);
  put_kept(out, record, state.logs);
  put_end(out, state.end);
  out.raw(",\"endTime\":");
  out.integer(end);
  out.raw('}');
}

std::string html_page(const RunRecord& record, const PageState& state) {
  std::string text = kPageHead;
  {
    PageOut out(text);
    write_page_data(out, record, state);
  }
  text += kPageTail;
  return text;
}

// The whole page is built in memory first. trunc replaces any old file, and the stream state
// checked after close reflects failures of open, write and close alike.
bool write_html_page(const std::string& path, const RunRecord& record, const PageState& state,
                     std::string& error) {
  const std::string page = html_page(record, state);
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
