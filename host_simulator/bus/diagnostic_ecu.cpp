/*
 * Answers ISO-TP diagnostic requests that arrive on one request identifier. A single-frame
 * ReadDataByIdentifier for kVersionIdentifier gets a multi-frame positive reply carrying the
 * record, and any other service or identifier gets a three-byte negative response. The reply's
 * first frame is scheduled at once, and the rest waits in remaining_ until the tester's flow
 * control sets the block size and separation time. awaiting_flow_control_ and sequence_ carry this
 * state between on_frame calls, and a new request replaces any transfer in progress.
 */
#include "host_simulator/bus/diagnostic_ecu.h"

#include <algorithm>

namespace host_simulator {
namespace {

constexpr std::uint8_t kReadDataByIdentifier = 0x22;
constexpr std::uint8_t kNegativeResponse = 0x7F;
constexpr std::uint8_t kServiceNotSupported = 0x11;
constexpr std::uint8_t kRequestOutOfRange = 0x31;

}  // namespace

// Maps the flow-control STmin byte to bus time. 0x00 to 0x7F count milliseconds, and 0xF1 to 0xF9
// count hundreds of microseconds (0xF3 gives 300).
BusTime separation_time(std::uint8_t st_min) {
  if (st_min <= 0x7F) {
    return static_cast<BusTime>(st_min) * kMillisecond;
  }
  if (st_min >= 0xF1 && st_min <= 0xF9) {
    return static_cast<BusTime>(st_min - 0xF0) * 100;
  }
  return BusTime{0x7F} * kMillisecond;  // reserved values: the longest time
}

DiagnosticEcu::DiagnosticEcu(std::int32_t request_id, std::int32_t response_id,
                             const Record& record)
    : request_id_(request_id), response_id_(response_id), record_(record) {}

void DiagnosticEcu::on_frame(const _TCAN& frame, CanBus& bus) {
  if (frame.id != request_id_ || !frame.get_is_data()) {
    return;
  }
  // The high nibble of the first byte is the ISO-TP frame type: 0 is a single frame, 3 is flow
  // control.
  switch (frame.data[0] >> 4) {
    case 0x0:
      on_single_frame(frame, bus);
      break;
    case 0x3:
      on_flow_control(frame, bus);
      break;
    default:
      break;  // a tester sends no first or consecutive frames here
  }
}

void DiagnosticEcu::send_at(CanBus& bus, BusTime at, const std::uint8_t (&data)[8]) {
  _TCAN reply;
  reply.init_w_std_id(response_id_, 8);
  // Response identifiers above 0x7FF are sent as extended.
  reply.set_is_std(response_id_ <= 0x7FF);
  std::copy(std::begin(data), std::end(data), reply.data);
  bus.schedule(reply, at, this);
}

void DiagnosticEcu::on_single_frame(const _TCAN& frame, CanBus& bus) {
  const std::uint8_t length = frame.data[0] & 0x0F;
  // A single frame carries 1 to 7 payload bytes; any other length is ignored with no reply.
  if (length == 0 || length > 7) {
    return;
  }
  const std::uint8_t service = frame.data[1];
  // Every reply is scheduled response_delay_ after the request arrives.
  const BusTime at = bus.now() + response_delay_;
  if (service != kReadDataByIdentifier) {
    send_at(bus, at, {0x03, kNegativeResponse, service, kServiceNotSupported, 0, 0, 0, 0});
    return;
  }
  const auto identifier = static_cast<std::uint16_t>(frame.data[2] << 8 | frame.data[3]);
  // The identifier is read from bytes 2 and 3 before the length is checked, so a request shorter
  // than three bytes is refused whatever those bytes hold.
  if (length < 3 || identifier != kVersionIdentifier) {
    send_at(bus, at, {0x03, kNegativeResponse, service, kRequestOutOfRange, 0, 0, 0, 0});
    return;
  }
  // 62 F1 94 and the record: 19 bytes, more than a single frame holds.
  std::vector<std::uint8_t> reply = {0x62, 0xF1, 0x94};
  reply.insert(reply.end(), record_.begin(), record_.end());
  // The total is cast to one byte, because the first frame carries the length in its second byte
  // only and its first byte stays fixed at 0x10.
  const auto total = static_cast<std::uint8_t>(reply.size());
  send_at(bus, at, {0x10, total, reply[0], reply[1], reply[2], reply[3], reply[4], reply[5]});
  // The first frame carried six reply bytes. For the 19-byte reply, the remaining 13 go out after
  // flow control as consecutive frames of 7 and 6.
  remaining_.assign(reply.begin() + 6, reply.end());
  sequence_ = 1;
  awaiting_flow_control_ = true;
}

void DiagnosticEcu::on_flow_control(const _TCAN& frame, CanBus& bus) {
  // Only "continue to send" (0) proceeds, and only while awaiting. Overflow (2) drops the transfer
  // even when none is awaited, and wait (1) keeps it pending.
  if (!awaiting_flow_control_ || (frame.data[0] & 0x0F) != 0) {
    if ((frame.data[0] & 0x0F) == 2) {  // overflow: the tester gives up
      remaining_.clear();
      awaiting_flow_control_ = false;
    }
    return;  // wait (1) or an unexpected flow control
  }
  const std::uint8_t block_size = frame.data[1];
  const BusTime gap = separation_time(frame.data[2]);
  BusTime at = bus.now() + response_delay_;
  std::size_t sent = 0;
  // A block size of 0 sends everything. Otherwise at most block_size frames go out, and the next
  // flow control releases the rest.
  while (!remaining_.empty() && (block_size == 0 || sent < block_size)) {
    std::uint8_t data[8] = {static_cast<std::uint8_t>(0x20 | sequence_), 0, 0, 0, 0, 0, 0, 0};
    const std::size_t n = std::min<std::size_t>(7, remaining_.size());
    std::copy(remaining_.begin(), remaining_.begin() + static_cast<std::ptrdiff_t>(n), data + 1);
    remaining_.erase(remaining_.begin(), remaining_.begin() + static_cast<std::ptrdiff_t>(n));
    send_at(bus, at, data);
    // Sequence numbers wrap from 15 to 0.
    sequence_ = static_cast<std::uint8_t>((sequence_ + 1) & 0x0F);
    // The first consecutive frame goes out response_delay_ after the flow control, and each
    // following one is a separation time later.
    at += gap;
    ++sent;
  }
  awaiting_flow_control_ = !remaining_.empty();
}

}  // namespace host_simulator
