// The short form of the commonest requests, a frame sent or received, for a
// client that reads short answers: one text line without JSON,
//
//   0x01, "r" (receive) or "s" (send), then, each after a space: the request's
//   id (decimal), the identifier (hexadecimal), flags (decimal: 1 extended,
//   4 remote), the dlc (decimal) and the data bytes (hexadecimal, up to 8).
//
// Answered as the same request in JSON would be.
#pragma once

#include <string>

#include "session.h"

namespace host_simulator::tool::serving {

constexpr char kShortRequest = '\x01';

// Answers `line` when it is a short request (false otherwise: a JSON line).
bool answer_short_request(Server& server, const std::string& line);

}  // namespace host_simulator::tool::serving
