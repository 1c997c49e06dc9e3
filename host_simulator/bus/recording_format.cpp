/*
 * Decides which of three recording formats a file holds, names the formats, builds the matching
 * reader and words the count of frames that were skipped. recognise_recording_file reads at most
 * the first 4096 bytes and recognise_recording judges them by content: a "LOGG" signature means
 * BLF, a known ASC opening line means ASC, and anything else is taken as candump.
 * format_by_extension judges by the file name instead.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "host_simulator/bus/asc_reader.h"
#include "host_simulator/bus/blf_reader.h"
#include "host_simulator/bus/candump_reader.h"
#include "host_simulator/bus/recording_reader.h"
#include "host_simulator/protocol/user_file.h"

namespace host_simulator {
namespace {

// Only the text is lowered, so `word` must be all lowercase: "Begin Triggerblock" matches "begin
// triggerblock".
bool starts_with_word(const char* p, const char* end, const char* word) {
  const std::size_t n = std::strlen(word);
  if (static_cast<std::size_t>(end - p) < n) {
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(p[i])) != word[i]) {
      return false;
    }
  }
  return true;
}

// plural(1, ...) gives "1 error frame" and plural(2, ...) gives "2 error frames".
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

const char* format_name(RecordingFormat format) {
  switch (format) {
    case RecordingFormat::asc:
      return "ASC";
    case RecordingFormat::blf:
      return "BLF";
    // Any other value, candump included, gets this name.
    default:
      return "candump log";
  }
}

RecordingFormat recognise_recording(const char* head, std::size_t size) {
  const char* end = head + size;
  // Checked before the byte order mark and whitespace are skipped, so the signature must be the
  // file's first four bytes.
  if (size >= 4 && std::memcmp(head, "LOGG", 4) == 0) {
    return RecordingFormat::blf;
  }
  const char* p = head;
  if (size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
    p += 3;  // a byte order mark some editors write
  }
  // Blank lines before the header are skipped too.
  while (p < end && std::isspace(static_cast<unsigned char>(*p)) != 0) {
    ++p;
  }
  // The lines an ASC file opens with; a candump line opens with "(".
  for (const char* word : {"date ", "base ", "//", "internal events logged",
                           "no internal events logged", "begin triggerblock"}) {
    if (starts_with_word(p, end, word)) {
      return RecordingFormat::asc;
    }
  }
  // Also the answer for an empty head, where size is 0.
  return RecordingFormat::candump;
}

RecordingFormat format_by_extension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  // "trace.ASC" gives "asc"; a path with no dot gives an empty extension and so candump.
  std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == "asc"   ? RecordingFormat::asc
         : extension == "blf" ? RecordingFormat::blf
                              : RecordingFormat::candump;
}

std::string SkippedFrames::text() const {
  std::string text;
  // With both counts zero the text is empty; with counts 2 and 1 it reads "2 CAN FD frames and 1
  // error frame".
  if (fd != 0) {
    text = plural(fd, "CAN FD frame", "CAN FD frames");
  }
  if (error != 0) {
    text += (text.empty() ? "" : " and ") + plural(error, "error frame", "error frames");
  }
  return text;
}

std::unique_ptr<RecordingReader> make_recording_reader(RecordingFormat format) {
  switch (format) {
    case RecordingFormat::asc:
      return std::make_unique<AscReader>();
    case RecordingFormat::blf:
      return std::make_unique<BlfReader>();
    default:
      return std::make_unique<CandumpReader>();
  }
}

bool recognise_recording_file(const std::string& path, RecordingFormat& format,
                              std::string& error) {
  std::FILE* file = open_user_file(path, error);
  if (file == nullptr) {
    return false;
  }
  char head[4096];
  // got is below 4096 for a short file and 0 for an empty one, which is then judged candump.
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  format = recognise_recording(head, got);
  return true;
}

}  // namespace host_simulator
