// The messages and signals of a network database, as mp64-messages --json
// writes them, for decoding the frames of a run: per frame the message its
// identifier and kind name, per signal its physical value where the frame
// carries it (a multiplexed signal only where its multiplexer selects it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/records.h"
#include "framework/signal_layout.h"

namespace host_simulator::report {

struct SignalDefinition {
  std::string name;
  std::string unit;
  TMPSignalLayout layout{};  // the raw field, factor and offset
  bool is_signed = false;
  bool is_float = false;    // IEEE 754: 32 bits single, 64 bits double precision
  int multiplexed_by = -1;  // index of its multiplexer in the message, -1: always present
  std::vector<std::pair<std::int64_t, std::int64_t>> mux_values;  // raw ranges selecting it
  int last_byte = -1;  // the last data byte the field touches; -1: no field in 8 bytes
  // The frame bit of each raw bit, least significant first, as the signal codec
  // places them (found once per signal: a long run decodes millions of frames).
  std::vector<std::uint8_t> bits;
};

struct MessageDefinition {
  std::string name;
  std::int32_t id = 0;
  bool extended = false;
  int size = 8;
  std::vector<SignalDefinition> signals;
};

class MessageDatabase {
 public:
  // Adds the messages of one JSON export; false with `error` when it is not one.
  bool add_json(const std::string& text, std::string& error);
  // The message of the frame's identifier and kind, or null.
  [[nodiscard]] const MessageDefinition* find(const _TCAN& frame) const;
  // The signal's physical value in the frame, or nullopt where the frame does
  // not carry it (too short, a multiplexer selecting another signal).
  [[nodiscard]] static std::optional<double> decode(const MessageDefinition& message,
                                                    std::size_t signal, const _TCAN& frame);
  // Whether the page can read the signal at all (a field within 8 bytes, a float of 32 or 64 bits).
  [[nodiscard]] static bool decodable(const SignalDefinition& signal);
  [[nodiscard]] const std::vector<MessageDefinition>& messages() const { return messages_; }
  [[nodiscard]] bool empty() const { return messages_.empty(); }

 private:
  std::vector<MessageDefinition> messages_;
  std::map<std::pair<std::int32_t, bool>, std::size_t> by_id_;
};

// A database file: a JSON export as it stands; any other format is converted by
// running mp64-messages --json (MP64_MESSAGES, beside the program, or on PATH),
// which needs Python with canmatrix and is not tried on Windows.
bool load_database(const std::string& path, MessageDatabase& database, std::string& error);

}  // namespace host_simulator::report
