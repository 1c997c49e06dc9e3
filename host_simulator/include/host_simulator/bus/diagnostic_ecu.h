// A simulated control unit on the bus that answers UDS ReadDataByIdentifier
// 0xF194 with a 16-byte record, segmented by ISO 15765-2: a first frame soon
// after the request, then, once a flow-control frame allows it, consecutive
// frames with rising sequence numbers, honouring the block size and the
// separation time asked for. Another identifier gets 7F 22 31, another
// service 7F <service> 11.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host_simulator/bus/can_bus.h"

namespace host_simulator {

class DiagnosticEcu : public BusNode {
 public:
  using Record = std::array<std::uint8_t, 16>;

  DiagnosticEcu(std::int32_t request_id, std::int32_t response_id, const Record& record);

  void set_record(const Record& record) { record_ = record; }
  void set_identifiers(std::int32_t request_id, std::int32_t response_id) {
    request_id_ = request_id;
    response_id_ = response_id;
  }
  [[nodiscard]] const Record& record() const { return record_; }
  // Time between a request (or flow control) and the frame that answers it.
  void set_response_delay(BusTime delay) { response_delay_ = delay; }

  void on_frame(const _TCAN& frame, CanBus& bus) override;

  static constexpr std::uint16_t kVersionIdentifier = 0xF194;

 private:
  void on_single_frame(const _TCAN& frame, CanBus& bus);
  void on_flow_control(const _TCAN& frame, CanBus& bus);
  void send_at(CanBus& bus, BusTime at, const std::uint8_t (&data)[8]);

  std::int32_t request_id_;
  std::int32_t response_id_;
  Record record_;
  BusTime response_delay_ = kMillisecond;
  // The segmented reply in progress: bytes not yet sent and the next sequence number.
  std::vector<std::uint8_t> remaining_;
  std::uint8_t sequence_ = 1;
  bool awaiting_flow_control_ = false;
};

// Separation time of a flow-control frame in microseconds (ISO 15765-2 STmin).
BusTime separation_time(std::uint8_t st_min);

}  // namespace host_simulator
