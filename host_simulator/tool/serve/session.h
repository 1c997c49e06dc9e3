// What one serve session holds: the host, once loaded, and the news of the
// next answer, bounded, for a session that may last for ever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "mp64/simulator.h"

namespace host_simulator::tool::serving {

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
  mp64::LogLine log;
};

// Answers in JSON, frames-only ones in the short form, or every plain one in the compact form.
enum class AnswerForm { lines, binary, compact };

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
  // Told: nothing waits any more (the deque keeps its memory for the next ones).
  void clear() {
    items.clear();
    dropped = 0;
  }
};

struct Server {
  BoundedNews<mp64::BusFrame> frames;  // since the last answer
  BoundedNews<TimedLogLine> logs;
  BoundedNews<mp64::VariableChange> changes;
  std::size_t page = kDefaultPage;         // an advance pauses when this many frames or logs wait
  bool host_frame_seen = false;            // stops `advance` with "until_frame"
  bool host_frames_only = false;           // answers leave out frames from other nodes
  AnswerForm answers = AnswerForm::lines;  // JSON lines unless asked
  // An advance paused at a page, going on at the next poll.
  bool advance_paused = false;
  bool advance_until_frame = false;
  std::int64_t advance_left = 0;  // microseconds
  bool quit = false;
  bool client_gone = false;          // standard output is closed: the session ends quietly
  std::string plugin;                // the files loaded, as one text
  std::vector<std::string> plugins;  // the same, each
  std::string answer_bytes;          // a short answer as it is written, its memory kept
  // The host problems as the previous answers told them: each line's count and all of them.
  std::vector<std::size_t> problem_counts;
  std::size_t problems_told = 0;
  // Last, so that it goes first: unloading may still log and send into the members above.
  // The host keeps no history: the answers carry the frames and logs, nothing else reads them.
  std::unique_ptr<mp64::Simulator> host;

  [[nodiscard]] std::size_t held() const { return page * kPagesHeld; }
  // Whether host problems came since the previous answer (which the JSON form carries).
  [[nodiscard]] bool problems_untold() const {
    return host && host->host_problem_total() != problems_told;
  }
  [[nodiscard]] bool page_full() const {
    return frames.items.size() >= page || logs.items.size() >= page || changes.items.size() >= page;
  }
};

}  // namespace host_simulator::tool::serving
