// A frame sent or received in the short form: read without JSON, answered as usual.
#include "short_request.h"

#include <cstdint>
#include <cstdlib>

#include "binary_answer.h"
#include "last_answer.h"
#include "wire.h"

namespace host_simulator::tool::serving {
namespace {

// id_read lets an error answer carry the id even when a later field fails to parse.
struct ShortRequest {
  char op = 0;
  bool id_read = false;  // an error answer carries it
  std::uint64_t id = 0;
  mp64::Frame frame;
};

// Both letter cases are accepted; -1 for anything else, which number() refuses.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The number at `at` in `base`, and `at` past it and one space; false when
// there is none or it is above `high`.
bool number(const std::string& line, std::size_t& at, std::uint64_t base, std::uint64_t high,
            std::uint64_t& value) {
  // An empty field, from two spaces in a row or the end of the line, is refused.
  if (at >= line.size() || line[at] == ' ') {
    return false;
  }
  value = 0;
  for (; at < line.size() && line[at] != ' '; ++at) {
    const int found = hex_digit(line[at]);
    const auto digit = static_cast<std::uint64_t>(found);
    // Checked before multiplying, so value * base + digit never passes high; e.g. high 15, "16":
    // value 1, digit 6, (15-6)/10 is 0, and 1 > 0 refuses it.
    if (found < 0 || digit >= base || value > (high - digit) / base) {
      return false;
    }
    value = value * base + digit;
  }
  // One space is skipped; at the end of the line, at stays at size().
  at += at < line.size() ? 1U : 0U;
  return true;
}

bool parse(const std::string& line, ShortRequest& request, std::string& error) {
  // Fields start at 3: line[0] is 0x01, line[1] the op, line[2] a space.
  std::size_t at = 3;
  std::uint64_t can_id = 0;
  std::uint64_t flags = 0;
  std::uint64_t dlc = 0;
  // Without a valid op the id is not read, so the error answer carries a null id.
  const bool op_read = line.size() >= 3 && (line[1] == 'r' || line[1] == 's') && line[2] == ' ';
  request.id_read = op_read && number(line, at, 10, UINT64_MAX, request.id);
  if (!request.id_read || !number(line, at, 16, 0x1FFFFFFF, can_id) ||
      !number(line, at, 10, 7, flags) || !number(line, at, 10, 15, dlc)) {
    error = "a short request is 0x01, r or s, and id, identifier, flags, dlc and data";
    return false;
  }
  request.op = line[1];
  // Bit 1 is extended and bit 4 remote; flags up to 7 pass, and bit 2 is not used.
  const bool extended = (flags & 1U) != 0;
  if (!extended && can_id > 0x7FF) {
    error = "a standard identifier is at most 7FF";
    return false;
  }
  // What is left is the data: an even count of hex digits up to 16, e.g. "0102" gives two bytes,
  // and none gives empty data.
  const std::size_t digits = line.size() - at;
  if (digits % 2 != 0 || digits > 16) {
    error = "data is up to eight bytes in hexadecimal";
    return false;
  }
  mp64::Frame& frame = request.frame;
  frame.id = static_cast<std::uint32_t>(can_id);
  frame.extended = extended;
  frame.data.resize(digits / 2);
  for (std::size_t i = 0; i < digits / 2; ++i) {
    const int high = hex_digit(line[at + 2 * i]);
    const int low = hex_digit(line[at + 2 * i + 1]);
    if (high < 0 || low < 0) {
      error = "data is up to eight bytes in hexadecimal";
      return false;
    }
    frame.data[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  // The dlc is taken as given, independently of the number of data bytes.
  frame.dlc = static_cast<int>(dlc);
  frame.remote = (flags & 4U) != 0;
  return true;
}

}  // namespace

bool answer_short_request(Server& server, const std::string& line) {
  if (line.empty() || line[0] != kShortRequest) {
    return false;
  }
  ShortRequest request;
  std::string error;
  if (!parse(line, request, error)) {
    // A parse failure is answered at once, with the id if it was read and null otherwise.
    write_answer(server, {{"id", request.id_read ? json(request.id) : json(nullptr)},
                          {"ok", false},
                          {"error", error}});
    return true;
  }
  const std::string id = std::to_string(request.id);
  answering(server, id);
  if (!server.host) {
    write_answer(server, {{"id", request.id}, {"ok", false}, {"error", "no plug-in is loaded"}});
    return true;
  }
  mp64::set_step("at request " + id + (request.op == 's' ? " (send)" : " (receive)"));
  json refusal;
  try {
    if (request.op == 's') {
      server.host->send(request.frame);
    } else {
      server.host->receive(request.frame);
    }
  } catch (const mp64::AbilityError& fault) {
    refusal = {{"id", request.id}, {"ok", false}, {"error", fault.what()}};
    refusal["fault"] = fault.ability();
  } catch (const mp64::Error& e) {  // what the host refused, in its words
    refusal = {{"id", request.id}, {"ok", false}, {"error", e.what()}};
  }
  mp64::set_step("");
  // On success the short binary answer is tried first; if it is not written, the JSON answer
  // carries the news as usual.
  if (!refusal.is_null()) {
    write_answer(server, refusal);
  } else if (!write_binary_answer(server, request.id)) {
    write_answer(server, {{"id", request.id}, {"ok", true}});
  }
  return true;
}

}  // namespace host_simulator::tool::serving
