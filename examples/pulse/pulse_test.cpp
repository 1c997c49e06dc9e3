// Pulse in the simulated host, driven from GoogleTest: frames from another
// node, the frame the host sends, and the custom function, in virtual time.
#include "pulse.h"  // the database's wrappers: setters encode, getters decode

#include <gtest/gtest.h>
#include <mp64/gtest.h>  // EXPECT_NO_HOST_PROBLEMS
#include <mp64/simulator.h>

#include <cstdint>
#include <vector>

namespace {

class Pulse : public ::testing::Test {
 protected:
  mp64::Simulator host{mp64::beside_program("Pulse.mp64")};

  // The last frame that went over the bus, decoded as PulseStatus.
  _PulseStatus_1 last_status() const {
    const mp64::Frame sent = host.frames().back().frame;
    EXPECT_EQ(sent.id, 0x321U);
    _PulseStatus_1 message{kPulseStatus_1_template};
    std::copy(sent.data.begin(), sent.data.end(), message.frame.data);
    return message;
  }
};

TEST_F(Pulse, CountsTheFramesOn123Only) {
  EXPECT_TRUE(host.registration_problems().empty());
  for (std::uint8_t i = 0; i < 3; ++i) {
    host.receive(mp64::Frame::standard(0x123, {i}));
    host.advance(10);
  }
  host.receive(mp64::Frame::standard(0x124, {0}));
  EXPECT_EQ(host.integer("Count"), 3);
}

TEST_F(Pulse, PutsTheCountIntoPulseStatusAndKeepsTheOtherBits) {
  host.receive(mp64::Frame::standard(0x123, {}));
  host.receive(mp64::Frame::standard(0x123, {}));
  host.send(mp64::Frame::standard(0x321, std::vector<std::uint8_t>(8, 0xFF)));
  const _PulseStatus_1 status = last_status();
  EXPECT_EQ(status.get_Counter(), 2.0);
  EXPECT_EQ(status.get_Level(), 20.0);
  EXPECT_EQ(host.frames().back().frame,
            mp64::Frame::standard(0x321, {0x02, 0xFF, 0x0F, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(host.frames().back().from_host);
  EXPECT_NO_HOST_PROBLEMS(host);  // every value fitted its signal
}

// A frame encoded with the wrapper's setters, in the test itself: no plug-in
// and no host needed (the simulator's signal setter stands in for the host's).
TEST(PulseStatus, SettersEncodeWhatTheGettersRead) {
  _PulseStatus_1 status{kPulseStatus_1_template};
  status.set_Counter(7);
  status.set_Level(-12.5);  // Motorola, 12 bits from bit 23: raw 175, 0AF
  EXPECT_EQ(std::vector<std::uint8_t>(status.frame.data, status.frame.data + 8),
            (std::vector<std::uint8_t>{0x07, 0x00, 0x0A, 0xF0, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_DOUBLE_EQ(status.get_Level(), -12.5);
  EXPECT_DOUBLE_EQ(status.get_Counter(), 7.0);
}

TEST_F(Pulse, AddsWithWrapAround) {
  EXPECT_EQ(host.call("Add", {2, 3}), 5);
  EXPECT_EQ(host.call("Add", {INT32_MAX, 1}), INT32_MIN);
  EXPECT_THROW(host.call("Add", {1}), mp64::Error);
  EXPECT_THROW(host.call("Subtract", {1, 2}), mp64::Error);
}

}  // namespace
