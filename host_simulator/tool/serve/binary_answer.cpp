// The short form of a plain answer with frames: fixed records, no JSON.
#include "binary_answer.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace host_simulator::tool::serving {
namespace {

template <class T>
void put(std::string& out, T value) {
  auto bits = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out += static_cast<char>(bits & 0xFFU);
    bits >>= 8U;
  }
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
  if (!server.binary_answers || server.client_gone || !plain_ok(answer) ||
      !server.logs.items.empty() || server.frames.dropped > 0 || server.logs.dropped > 0 ||
      server.advance_paused || (server.host && server.host->terminate_requests() > 0) ||
      server.frames.items.size() > UINT32_MAX) {
    return false;
  }
  std::string out;
  out.reserve(21 + 22 * server.frames.items.size());
  out += static_cast<char>(kBinaryAnswer);
  put(out, answer["id"].get<std::uint64_t>());
  put(out, server.host ? server.host->now_us() : std::int64_t{0});
  put(out, static_cast<std::uint32_t>(server.frames.items.size()));
  for (const mp64::BusFrame& traced : server.frames.items) {
    const mp64::Frame& f = traced.frame;
    put(out, traced.time_us);
    put(out, f.id);
    put(out, static_cast<std::uint8_t>((f.extended ? 1U : 0U) | (traced.from_host ? 2U : 0U) |
                                       (f.remote ? 4U : 0U)));
    put(out, static_cast<std::uint8_t>(f.dlc >= 0 ? f.dlc : static_cast<int>(f.data.size())));
    for (std::size_t i = 0; i < 8; ++i) {
      out += static_cast<char>(i < f.data.size() ? f.data[i] : 0);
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
