// serve's wire format: answers out as JSON lines with the news since the
// previous one, requests in, checked before they are parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "session.h"

namespace host_simulator::tool::serving {

// The answer as one line, with what went by since the previous answer: the
// time now, the frames (all, or those from the host side only), the logs and
// the variables' changes, "more" while an advance is paused, and how many of
// any had to go. The short forms of binary_answer.h where they fit.
void write_answer(Server& server, const json& answer);

// Members of a request, each refused with its text when missing or of the wrong kind.
const json& member(const json& request, const char* name, const char* usage);
std::string text_member(const json& request, const char* name, const char* usage);
std::int64_t integer_member(const json& request, const char* name, std::int64_t low,
                            std::int64_t high, const char* usage);
// {"id":291,"ext":false,"data":"0102"}; "ext" left out: extended above 7FF.
mp64::Frame frame_from(const json& request);

// Requests from descriptor 0, read in blocks: a line longer than kMaxLine is
// passed over as it comes, never held whole.
class RequestReader {
 public:
  // The next line (false at the end of input); `too_long` when it was passed over.
  bool next(std::string& line, bool& too_long);

 private:
  bool fill();

  char block_[1 << 16] = {};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// The request on a line, or the error answer that it gets instead (in `error`).
json parse_request(const std::string& line, bool too_long, std::string& error);

}  // namespace host_simulator::tool::serving
