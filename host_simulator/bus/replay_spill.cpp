/*
 * Parses text recordings line by line into frames and spills them in blocks of 8192 to an
 * anonymous temporary file, keeping the count, the earliest and latest times, the line count and
 * the first bad line. spill_text drives it: line_end finds each line, the parser fills a frame in
 * place, add_last stamps its time into host_value and writes each full block, and finish writes
 * the rest, flushes and rewinds. If the file cannot be made or written, written turns false, the
 * file is closed and frames are only counted.
 */
#include "host_simulator/bus/replay_spill.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace host_simulator {
namespace {

constexpr std::size_t kBlockRecords = 8192;
constexpr std::size_t kLongestLine = std::size_t{1} << 20;  // as the reader takes it
constexpr std::size_t kReleaseEvery = std::size_t{1} << 20;

}  // namespace

SpilledFrames::~SpilledFrames() { close(); }

// The members start at their defaults, so the move assignment's close finds no file to close.
SpilledFrames::SpilledFrames(SpilledFrames&& other) noexcept { *this = std::move(other); }

SpilledFrames& SpilledFrames::operator=(SpilledFrames&& other) noexcept {
  if (this != &other) {
    close();
    file = std::exchange(other.file, nullptr);
    written = other.written;
    frames = other.frames;
    first = other.first;
    last = other.last;
    lines = other.lines;
    bad_line = other.bad_line;
    error = std::move(other.error);
  }
  return *this;
}

void SpilledFrames::close() {
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
}

void SpilledFrames::add(BusTime time, const _TCAN& frame, std::vector<_TCAN>& block) {
  block.push_back(frame);
  add_last(time, block);
}

void SpilledFrames::add_last(BusTime time, std::vector<_TCAN>& block) {
  // Smallest and largest times, not first and last in order, since a log's times need not rise.
  first = frames == 0 ? time : std::min(first, time);
  last = frames == 0 ? time : std::max(last, time);
  ++frames;
  // The file is made at the first frame only, so a stretch without frames never opens one.
  if (written && file == nullptr && frames == 1) {
    file = std::tmpfile();  // gone by itself when closed
    written = file != nullptr;
  }
  if (!written) {
    block.clear();
    return;
  }
  // The time travels in host_value of the stored record, so whoever reads the file back must take
  // it out from there.
  block.back().host_value = static_cast<std::uint64_t>(time);
  if (block.size() == kBlockRecords) {
    write(block);
  }
}

void SpilledFrames::write(std::vector<_TCAN>& block) {
  if (written && !block.empty()) {
    written = std::fwrite(block.data(), sizeof(_TCAN), block.size(), file) == block.size();
  }
  block.clear();
  if (!written) {
    close();
  }
}

void SpilledFrames::finish(std::vector<_TCAN>& block) {
  write(block);
  // Rewound so reading starts at the first record.
  if (file != nullptr && (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0)) {
    written = false;
    close();
  }
}

const char* line_end(const char* p, const char* end, const char*& next) {
  const std::size_t left = static_cast<std::size_t>(end - p);
  const auto* newline =
      static_cast<const char*>(std::memchr(p, '\n', std::min(left, kLongestLine)));
  // A 3 MiB stretch with no newline is cut into 1 MiB pieces, each handed over as one line.
  if (newline == nullptr && left >= kLongestLine) {
    next = p + kLongestLine;
    return next;  // not a log: its MiB is judged as one line, a '\r' at its end included
  }
  const char* stop = newline != nullptr ? newline : end;
  next = newline != nullptr ? newline + 1 : end;
  // "abc\r\n" gives a line ending before the '\r'.
  return stop > p && stop[-1] == '\r' ? stop - 1 : stop;
}

SpilledFrames spill_text(const char* begin, const char* end, const MappedFile& file,
                         LineParser& parser) {
  SpilledFrames spilled;
  std::vector<_TCAN> block;
  block.reserve(kBlockRecords);
  const char* released = begin;
  for (const char* p = begin; p < end;) {
    const char* next = nullptr;
    const char* stop = line_end(p, end, next);
    ++spilled.lines;
    BusTime time = 0;
    // Emplaced first and popped again when the line holds no frame.
    _TCAN& frame = block.emplace_back();  // parsed in place: no copy per frame
    switch (parser.parse(p, stop, time, frame, spilled.error)) {
      case TextLine::frame:
        spilled.add_last(time, block);
        break;
      case TextLine::other:
        block.pop_back();
        break;
      case TextLine::bad:
        // bad_line counts from 1 within this stretch, and nothing after it is read.
        spilled.bad_line = spilled.lines;
        spilled.close();
        return spilled;
    }
    p = next;
    // Each MiB passed is handed back to the mapping, so memory use stays bounded.
    if (static_cast<std::size_t>(p - released) >= kReleaseEvery) {
      file.release(released, p);
      released = p;
    }
  }
  spilled.finish(block);
  return spilled;
}

}  // namespace host_simulator
