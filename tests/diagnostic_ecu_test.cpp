// The simulated control unit on its own bus, driven as a tester would.
#include "host_simulator/bus/diagnostic_ecu.h"

#include <gtest/gtest.h>

#include <cstring>

namespace hs = host_simulator;

namespace {

// A frame seen on the plug-in side, with the bus time at which it arrived.
struct Received {
  hs::BusTime time;
  std::vector<std::uint8_t> data;
};

class ControlUnit : public ::testing::Test {
 protected:
  // Record bytes are 0xA0, 0xA1 and so on, so each byte's position shows in the replies. The unit
  // listens on 0x7C1 and answers on 0x7C9, and every frame reaching the plug-in side must carry
  // 0x7C9.
  void SetUp() override {
    hs::DiagnosticEcu::Record record{};
    for (std::size_t i = 0; i < record.size(); ++i) {
      record[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    ecu_ = std::make_unique<hs::DiagnosticEcu>(0x7C1, 0x7C9, record);
    bus_.attach(*ecu_);
    bus_.plugin_receiver = [this](const _TCAN& f) {
      EXPECT_EQ(f.id, 0x7C9);
      received_.push_back({bus_.now(), std::vector<std::uint8_t>(f.data, f.data + 8)});
    };
  }
  void send(std::vector<std::uint8_t> data) {
    _TCAN frame;
    frame.init_w_std_id(0x7C1, 8);
    // Copies only the bytes given. The rest keep whatever init_w_std_id left.
    std::memcpy(frame.data, data.data(), data.size());
    bus_.send_now(frame, nullptr);
  }

  hs::CanBus bus_;
  std::unique_ptr<hs::DiagnosticEcu> ecu_;
  std::vector<Received> received_;
};

// The reply is 19 bytes (0x13): 62 F1 94 plus 16 record bytes. The first frame carries 6 of them,
// the first consecutive frame 7, and the second consecutive frame the last 6 followed by a zero
// pad.
TEST_F(ControlUnit, SegmentsTheVersionRecordHonouringBlockSizeAndSeparationTime) {
  send({0x03, 0x22, 0xF1, 0x94});
  bus_.advance(10 * hs::kMillisecond);
  ASSERT_EQ(received_.size(), 1U);
  EXPECT_EQ(received_[0].time, 1 * hs::kMillisecond);
  EXPECT_EQ(received_[0].data,
            (std::vector<std::uint8_t>{0x10, 0x13, 0x62, 0xF1, 0x94, 0xA0, 0xA1, 0xA2}));

  // Nothing more until flow control; then one frame per block of one.
  bus_.advance(100 * hs::kMillisecond);
  EXPECT_EQ(received_.size(), 1U);
  // Block size 1 with 5 ms separation releases exactly one consecutive frame, after which the unit
  // waits for flow control again.
  send({0x30, 0x01, 0x05});
  bus_.advance(100 * hs::kMillisecond);
  ASSERT_EQ(received_.size(), 2U);
  EXPECT_EQ(received_[1].data,
            (std::vector<std::uint8_t>{0x21, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}));
  // Block size 0 means no further waits. The last frame still arrives 1 ms after the flow control,
  // like the first reply.
  send({0x30, 0x00, 0xF5});  // the rest, 500 microseconds apart
  const hs::BusTime flow_control_time = bus_.now();
  bus_.advance(100 * hs::kMillisecond);
  ASSERT_EQ(received_.size(), 3U);
  EXPECT_EQ(received_[2].data,
            (std::vector<std::uint8_t>{0x22, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0x00}));
  EXPECT_EQ(received_[2].time, flow_control_time + hs::kMillisecond);
}

// 0x14 means 20 ms. The first consecutive frame comes 1 ms after flow control, and each later one
// a further 20 ms on.
TEST_F(ControlUnit, ConsecutiveFramesKeepTheirSeparationTime) {
  send({0x03, 0x22, 0xF1, 0x94});
  bus_.advance(5 * hs::kMillisecond);
  send({0x30, 0x00, 0x14});
  const hs::BusTime t = bus_.now();
  bus_.advance(200 * hs::kMillisecond);
  ASSERT_EQ(received_.size(), 3U);
  EXPECT_EQ(received_[1].time, t + hs::kMillisecond);
  EXPECT_EQ(received_[2].time, t + hs::kMillisecond + 20 * hs::kMillisecond);
  EXPECT_EQ(received_[1].data[0], 0x21);
  EXPECT_EQ(received_[2].data[0], 0x22);
}

// A refused request is answered with a three-byte negative reply: 0x7F, the request's service
// byte, then a code. Flow control that arrives while no reply is in progress produces nothing.
TEST_F(ControlUnit, NegativeResponses) {
  send({0x03, 0x22, 0xF1, 0x90});
  send({0x02, 0x10, 0x03});
  send({0x30, 0x00, 0x00});  // flow control without a reply in progress: ignored
  bus_.advance(10 * hs::kMillisecond);
  ASSERT_EQ(received_.size(), 2U);
  EXPECT_EQ(received_[0].data, (std::vector<std::uint8_t>{0x03, 0x7F, 0x22, 0x31, 0, 0, 0, 0}));
  EXPECT_EQ(received_[1].data, (std::vector<std::uint8_t>{0x03, 0x7F, 0x10, 0x11, 0, 0, 0, 0}));
}

// 0x00 to 0x7F are milliseconds, and 0xF1 to 0xF9 give 100 to 900. 0x80, which lies outside both
// ranges, is taken as the 127 ms maximum.
TEST(SeparationTime, FollowsTheStandardEncoding) {
  EXPECT_EQ(hs::separation_time(0x00), 0);
  EXPECT_EQ(hs::separation_time(0x14), 20 * hs::kMillisecond);
  EXPECT_EQ(hs::separation_time(0x7F), 127 * hs::kMillisecond);
  EXPECT_EQ(hs::separation_time(0xF1), 100);
  EXPECT_EQ(hs::separation_time(0xF9), 900);
  EXPECT_EQ(hs::separation_time(0x80), 127 * hs::kMillisecond);
}

}  // namespace
