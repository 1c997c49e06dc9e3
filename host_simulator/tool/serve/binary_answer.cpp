// The short form of a plain answer with frames: fixed records, no JSON.
#include "binary_answer.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace host_simulator::tool::serving {
namespace {

// Writes `value` little-endian at `at` and answers the place after it.
template <class T>
char* put(char* at, T value) {
  auto bits = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    *at++ = static_cast<char>(bits & 0xFFU);
    bits >>= 8U;
  }
  return at;
}

// {"id":N,"ok":true} and nothing else, with N a whole number from 0 up.
bool plain_ok(const json& answer) {
  if (answer.size() != 2) {
    return false;
  }
  const auto id = answer.find("id");
  const auto ok = answer.find("ok");
  return id != answer.end() && id->is_number_unsigned() && ok != answer.end() && *ok == true;
}

}  // namespace

bool write_binary_answer(Server& server, const json& answer) {
  if (!plain_ok(answer)) {
    return false;
  }
  return write_binary_answer(server, answer["id"].get<std::uint64_t>());
}

bool write_binary_answer(Server& server, std::uint64_t id) {
  if (!server.binary_answers || server.client_gone || !server.logs.items.empty() ||
      server.frames.dropped > 0 || server.logs.dropped > 0 || server.advance_paused ||
      server.problems_untold() || (server.host && server.host->terminate_requests() > 0) ||
      server.frames.items.size() > UINT32_MAX) {
    return false;
  }
  std::string out(21 + 22 * server.frames.items.size(), '\0');
  char* at = out.data();
  *at++ = static_cast<char>(kBinaryAnswer);
  at = put(at, id);
  at = put(at, server.host ? server.host->now_us() : std::int64_t{0});
  at = put(at, static_cast<std::uint32_t>(server.frames.items.size()));
  for (const mp64::BusFrame& traced : server.frames.items) {
    const mp64::Frame& f = traced.frame;
    at = put(at, traced.time_us);
    at = put(at, f.id);
    at = put(at, static_cast<std::uint8_t>((f.extended ? 1U : 0U) | (traced.from_host ? 2U : 0U) |
                                           (f.remote ? 4U : 0U)));
    at = put(at, static_cast<std::uint8_t>(f.dlc >= 0 ? f.dlc : static_cast<int>(f.data.size())));
    for (std::size_t i = 0; i < 8; ++i) {
      *at++ = static_cast<char>(i < f.data.size() ? f.data[i] : 0);
    }
  }
  server.frames = {};
  std::FILE* output = mp64::tool_output();
  if (std::fwrite(out.data(), 1, out.size(), output) != out.size() || std::fflush(output) != 0) {
    server.client_gone = true;  // nobody reads the answers any more
    server.quit = true;
  }
  return true;
}

}  // namespace host_simulator::tool::serving
