// The short form of the commonest answer: a plain "ok" whose news are frames
// only, written as fixed records instead of a JSON line, for a client that
// asked for it (options "answers": "binary"). Everything else stays JSON,
// also an answer that follows new host problems or log lines.
//
//   answer: 0x01, id (u64), t (i64, microseconds), frame count (u32)
//   frame:  t (i64), identifier (u32), flags (u8: 1 extended, 2 host side,
//           4 remote), dlc (u8), 8 data bytes (those past the dlc are 0)
//
// All numbers little-endian. A JSON answer starts with '{', never with 0x01.
#pragma once

#include <cstdint>

#include "session.h"

namespace host_simulator::tool::serving {

constexpr unsigned char kBinaryAnswer = 0x01;

// Writes the answer in the short form when the session asked for it and the
// answer fits it; false when the JSON line is due instead.
bool write_binary_answer(Server& server, const json& answer);
// The same for {"id":id,"ok":true}, without building it.
bool write_binary_answer(Server& server, std::uint64_t id);

}  // namespace host_simulator::tool::serving
