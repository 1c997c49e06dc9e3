// The short forms of a plain answer ("ok" with nothing but the news), written
// as records instead of a JSON line, for a client that asked for them:
//
// options "answers": "binary", an answer whose news are frames only:
//   answer: 0x01, id (u64), t (i64, microseconds), frame count (u32)
//   frame:  t (i64), identifier (u32), flags (u8: 1 extended, 2 host side,
//           4 remote), dlc (u8), 8 data bytes (those past the dlc are 0)
//
// options "answers": "compact", also an answer with log lines and variables' changes:
//   answer: 0x02, id (u64), t (i64), frame, log line and change counts (u32 each),
//           then the frames as above, the log lines, the changes, each in order
//   log:    t (i64), log (u8: 0 app, 1 test), level (i32), line (i32), byte
//           counts of text, file and function (u32 each), then those bytes
//   change: t (i64), kind (u8: 0 integer, 1 text), integer value (i32), byte
//           counts of name and text value (u32 each), then those bytes
//
// Texts as the plug-in wrote them (UTF-8). All numbers little-endian. Anything
// else (host problems, news dropped, a paused advance) stays a JSON line,
// which starts with '{', never with 0x01 or 0x02.
#pragma once

#include <cstdint>

#include "session.h"

namespace host_simulator::tool::serving {

constexpr unsigned char kBinaryAnswer = 0x01;
constexpr unsigned char kCompactAnswer = 0x02;

// Writes the answer in a short form when the session asked for it and the
// answer fits it; false when the JSON line is due instead.
bool write_binary_answer(Server& server, const json& answer);
// The same for {"id":id,"ok":true}, without building it.
bool write_binary_answer(Server& server, std::uint64_t id);

}  // namespace host_simulator::tool::serving
