/*
 * Loads CAN message definitions from the JSON export of mp64-messages, running that program to
 * convert other database files where it can, and decodes signal values out of CAN frames. Each
 * signal's bit positions are found once at load time by probing the signal codec with single-bit
 * frames, so decoding only gathers those bits. A multiplexed signal is decoded only when its
 * multiplexer's raw value falls in one of its ranges. Messages are looked up by identifier and
 * extended flag.
 */
#include "host_simulator/report/message_database.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "host_simulator/bus/frame_pattern.h"
#include "host_simulator/bus/signal_codec.h"
#include "host_simulator/protocol/plugin_library.h"
#include "host_simulator/protocol/user_file.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace host_simulator::report {
namespace {

using nlohmann::json;

constexpr const char* kFormat = "mp64-database";

// Where the codec reads each raw bit: a frame with one bit set shows which raw bit it is.
void place_bits(SignalDefinition& signal) {
  const std::int32_t length = signal.layout.length;  // a packed record: read it, do not bind it
  // One slot per raw bit, with the length clamped to 0..64 so a bad length cannot size the table
  // past a 64-bit raw value.
  signal.bits.assign(static_cast<std::size_t>(std::clamp(length, 0, 64)), 0);
  std::size_t placed = 0;
  // Each of the 64 frame bits is set alone; a raw value of exactly 1<<k shows that this frame bit
  // feeds raw bit k. For example, if frame bit 12 alone gives raw 1<<4, then bits[4] becomes 12
  // and last_byte is at least 1.
  for (int bit = 0; bit < 64; ++bit) {
    std::uint8_t data[8] = {};
    data[bit / 8] = static_cast<std::uint8_t>(1U << (bit % 8));
    const std::uint64_t raw = read_signal_raw(signal.layout, data);
    for (std::size_t k = 0; k < signal.bits.size(); ++k) {
      if (raw == std::uint64_t{1} << k) {
        signal.bits[k] = static_cast<std::uint8_t>(bit);
        signal.last_byte = std::max(signal.last_byte, bit / 8);
        ++placed;
      }
    }
  }
  if (placed != signal.bits.size() || placed == 0) {  // the field does not fit 8 bytes
    // An empty table with last_byte -1 is what decodable() treats as not decodable; a zero length
    // ends here too, since nothing is placed.
    signal.bits.clear();
    signal.last_byte = -1;
  }
}

// Raw bit k comes from frame bit bits[k], so only bytes up to last_byte are read.
std::uint64_t raw_of(const SignalDefinition& signal, const std::uint8_t* data) {
  std::uint64_t raw = 0;
  for (std::size_t k = 0; k < signal.bits.size(); ++k) {
    const int bit = signal.bits[k];
    raw |= static_cast<std::uint64_t>((data[bit / 8] >> (bit % 8)) & 1U) << k;
  }
  return raw;
}

// A signal with no multiplexer is always selected. Otherwise its multiplexer must itself be
// selected before its raw value counts. Chains deeper than 8 and out-of-range indexes count as not
// selected, which also ends a loop of signals multiplexing each other.
bool selected(const MessageDefinition& message, const SignalDefinition& signal, const _TCAN& frame,
              int depth) {
  if (signal.multiplexed_by < 0) {
    return true;
  }
  const auto muxer = static_cast<std::size_t>(signal.multiplexed_by);
  if (depth > 8 || muxer >= message.signals.size() ||
      !selected(message, message.signals[muxer], frame, depth + 1)) {
    return false;
  }
  const auto raw = static_cast<std::int64_t>(raw_of(message.signals[muxer], frame.data));
  // Ranges are inclusive, so [2,4] selects the signal for multiplexer values 2, 3 and 4.
  return std::any_of(signal.mux_values.begin(), signal.mux_values.end(), [raw](const auto& range) {
    return raw >= range.first && raw <= range.second;
  });
}

// A missing name, intel, start_bit or length throws a json exception, which add_json catches;
// unit, factor, offset, signed and float fall back to defaults.
SignalDefinition signal_of(const json& entry) {
  SignalDefinition signal;
  signal.name = entry.at("name").get<std::string>();
  signal.unit = entry.value("unit", std::string());
  signal.layout.is_intel = entry.at("intel").get<bool>() ? 1 : 0;
  signal.layout.start_bit = entry.at("start_bit").get<std::int32_t>();
  signal.layout.length = entry.at("length").get<std::int32_t>();
  signal.layout.factor = entry.value("factor", 1.0);
  signal.layout.offset = entry.value("offset", 0.0);
  signal.is_signed = entry.value("signed", false);
  signal.is_float = entry.value("float", false);
  place_bits(signal);
  return signal;
}

#ifndef _WIN32
// Runs mp64-messages --json on the database into `output`; its own lines go to standard error.
bool run_converter(const std::string& program, const std::string& database,
                   const std::string& output, bool& found) {
  const pid_t child = fork();
  if (child < 0) {
    return false;
  }
  if (child == 0) {
    const char* argv[] = {program.c_str(), database.c_str(), "--json", "-o",
                          output.c_str(),  nullptr};
    execvp(argv[0],
           const_cast<char* const*>(argv));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    // Exit code 127 marks a program that could not be started, which the parent reads as not
    // found.
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  // found is false only for exit code 127, so a converter that starts but fails still counts as
  // found and ends the search.
  found = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Tries only MP64_MESSAGES when it is set; otherwise it tries a converter beside the executable
// and then one on the PATH. The first program that starts decides the result. The temporary output
// file is removed on every path after it is created.
bool converted(const std::string& path, std::string& text, std::string& error) {
  std::vector<std::string> programs;
  if (const char* named = std::getenv("MP64_MESSAGES")) {
    programs.emplace_back(named);
  } else {
    const std::string beside = executable_directory() + "mp64-messages";
    if (access(beside.c_str(), X_OK) == 0) {
      programs.push_back(beside);
    }
    programs.emplace_back("mp64-messages");
  }
  char name[] = "/tmp/mp64-database-XXXXXX";
  // mkstemp replaces the X's and creates the file; it is closed at once and only its name is
  // passed to the converter.
  const int fd = mkstemp(name);
  if (fd < 0) {
    error = "no temporary file for the converted database";
    return false;
  }
  close(fd);
  bool ran = false;
  for (const std::string& program : programs) {
    bool found = false;
    const bool ok = run_converter(program, path, name, found);
    if (found) {
      ran = true;
      if (ok) {
        const auto read = read_user_file(name, error);
        unlink(name);
        if (!read) {
          return false;
        }
        text = *read;
        return true;
      }
      break;
    }
  }
  unlink(name);
  error = ran ? "mp64-messages could not convert it (its lines above say why)"
              : "it is not a JSON export, and mp64-messages (with Python and canmatrix) is not "
                "there to convert it: set MP64_MESSAGES or convert it with `mp64-messages " +
                    path + " --json -o FILE`";
  return false;
}
#else
// Windows has no conversion step, so any file that is not already an export fails with
// instructions.
bool converted(const std::string& path, std::string& /*text*/, std::string& error) {
  error = "it is not a JSON export; on Windows convert it first with `mp64-messages " + path +
          " --json -o FILE` (Python with canmatrix) and give that file";
  return false;
}
#endif

}  // namespace

bool MessageDatabase::add_json(const std::string& text, std::string& error) {
  // Parsing without exceptions rejects non-JSON and documents without the format tag. After that,
  // a bad entry throws and is caught below, and messages added before it stay in the database.
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object() ||
      document.value("format", std::string()) != kFormat) {
    error = "not a database export of mp64-messages --json";
    return false;
  }
  try {
    for (const json& entry : document.at("messages")) {
      MessageDefinition message;
      message.name = entry.at("name").get<std::string>();
      message.id = entry.at("id").get<std::int32_t>();
      message.extended = entry.value("extended", false);
      message.size = entry.value("size", 8);
      std::map<std::string, int> index;
      for (const json& s : entry.at("signals")) {
        // Names map to indexes before any multiplexer is resolved, so multiplexed_by can name a
        // signal listed later in the message; with duplicate names the later index wins.
        index[s.at("name").get<std::string>()] = static_cast<int>(message.signals.size());
        message.signals.push_back(signal_of(s));
      }
      std::size_t k = 0;
      for (const json& s : entry.at("signals")) {
        SignalDefinition& signal = message.signals[k++];
        if (s.contains("multiplexed_by")) {
          const auto muxer = index.find(s.at("multiplexed_by").get<std::string>());
          // An unknown multiplexer name leaves the signal unmultiplexed, so it is always selected,
          // though its ranges are still read.
          signal.multiplexed_by = muxer == index.end() ? -1 : muxer->second;
          for (const json& range : s.at("mux_values")) {
            signal.mux_values.emplace_back(range.at(0).get<std::int64_t>(),
                                           range.at(1).get<std::int64_t>());
          }
        }
      }
      // A later database naming the same identifier again leaves the first in place.
      by_id_.emplace(std::make_pair(message.id, message.extended), messages_.size());
      messages_.push_back(std::move(message));
    }
  } catch (const json::exception& e) {
    error = std::string("a database export with a bad entry: ") + e.what();
    return false;
  }
  return true;
}

// The pointer points into messages_ and stays valid only until more messages are added.
const MessageDefinition* MessageDatabase::find(const _TCAN& frame) const {
  const auto found = by_id_.find({frame.id, is_extended(frame)});
  return found == by_id_.end() ? nullptr : &messages_[found->second];
}

std::optional<double> MessageDatabase::decode(const MessageDefinition& message, std::size_t signal,
                                              const _TCAN& frame) {
  const SignalDefinition& s = message.signals[signal];
  const int dlc = std::min<int>(frame.dlc, 8);
  // Gives nothing when the signal cannot be decoded, needs a byte beyond min(dlc, 8), or is not
  // selected by its multiplexer.
  if (!decodable(s) || s.last_byte >= dlc || !selected(message, s, frame, 0)) {
    return std::nullopt;
  }
  const std::uint64_t raw = raw_of(s, frame.data);
  double value = static_cast<double>(raw);
  // A 32-bit float takes the low 32 raw bits as a float and a 64-bit float takes the whole raw
  // value as a double. A signed signal under 64 bits is sign-extended by subtracting 2^length when
  // its top bit is set, so an 8-bit raw 0xFF gives 255 - 256 = -1.
  if (s.is_float && s.layout.length == 32) {
    const auto bits = static_cast<std::uint32_t>(raw);
    float single = 0;
    std::memcpy(&single, &bits, sizeof single);
    value = single;
  } else if (s.is_float) {
    std::memcpy(&value, &raw, sizeof value);
  } else if (s.is_signed && s.layout.length < 64 && ((raw >> (s.layout.length - 1)) & 1U) != 0) {
    value -= std::ldexp(1.0, s.layout.length);
  } else if (s.is_signed && s.layout.length == 64) {
    value = static_cast<double>(static_cast<std::int64_t>(raw));
  }
  return value * s.layout.factor + s.layout.offset;
}

bool MessageDatabase::decodable(const SignalDefinition& signal) {
  const std::int32_t length = signal.layout.length;  // a packed record: read it, do not bind it
  // Float signals must be exactly 32 or 64 bits, the two widths decode handles.
  return signal.last_byte >= 0 && (!signal.is_float || length == 32 || length == 64);
}

// Uses the file text directly when it already carries the export format tag, and otherwise
// replaces it with the converter's output. Every error is prefixed with the --database option so
// the message names its source.
bool load_database(const std::string& path, MessageDatabase& database, std::string& error) {
  auto text = read_user_file(path, error);
  if (!text) {
    error = "--database " + error;
    return false;
  }
  const json probe = json::parse(*text, nullptr, false);
  const bool is_export =
      !probe.is_discarded() && probe.is_object() && probe.value("format", std::string()) == kFormat;
  if (!is_export && !converted(path, *text, error)) {
    error = "--database " + path + ": " + error;
    return false;
  }
  if (!database.add_json(*text, error)) {
    error = "--database " + path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace host_simulator::report
