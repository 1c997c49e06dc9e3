// The crc plug-in file, loaded by the host simulator: registration, the
// catalogue check values, and the mends for bad input.
#include <gtest/gtest.h>

#include <random>

#include "host_simulator/protocol/custom_call.h"
#include "host_simulator/protocol/registration.h"
#include "host_simulator/protocol/transcript.h"
#include "plugin_path.h"

namespace hs = host_simulator;

namespace {

// One row of expected results per function. Each value fits in width bits.
struct CheckValues {
  const char* name;
  int width;
  std::uint32_t digits;  // "123456789"
  std::uint32_t empty;   // no bytes
  std::uint32_t ff;      // the single byte 0xFF
};

// In registration order.
const CheckValues kCrcs[] = {
    {"CRC4_ITU", 4, 0x7, 0x0, 0x2},
    {"CRC5_EPC", 5, 0x00, 0x09, 0x06},
    {"CRC5_USB", 5, 0x19, 0x00, 0x04},
    {"CRC5_ITU", 5, 0x07, 0x00, 0x1B},
    {"CRC6_ITU", 6, 0x06, 0x00, 0x2C},
    {"CRC7_MMC", 7, 0x75, 0x00, 0x79},
    {"CRC8", 8, 0xF4, 0x00, 0xF3},
    {"CRC8_ITU", 8, 0xA1, 0x55, 0xA6},
    {"CRC8_ROHC", 8, 0xD0, 0xFF, 0x00},
    {"CRC8_MAXIM", 8, 0xA1, 0x00, 0x35},
    {"CRC16_CCITT", 16, 0x2189, 0x0000, 0x0F78},
    {"CRC16_CCITT_FALSE", 16, 0x29B1, 0xFFFF, 0xFF00},
    {"CRC16_XMODEM", 16, 0x31C3, 0x0000, 0x1EF0},
    {"CRC16_X25", 16, 0x906E, 0x0000, 0xFF00},
    {"CRC16_MODBUS", 16, 0x4B37, 0xFFFF, 0x00FF},
    {"CRC16_IBM", 16, 0xBB3D, 0x0000, 0x4040},
    {"CRC16_MAXIM", 16, 0x44C2, 0xFFFF, 0xBFBF},
    {"CRC16_USB", 16, 0xB4C8, 0x0000, 0xFF00},
    {"CRC16_DNP", 16, 0xEA82, 0xFFFF, 0xEDCA},
    {"CRC32", 32, 0xCBF43926, 0x00000000, 0xFF000000},
    {"CRC32_MPEG", 32, 0x0376E6E7, 0xFFFFFFFF, 0xFFFFFF00},
};

// SetUp loads the crc plug-in and runs registration once. It keeps the raw call run and the
// description read from it, and a failed load stops the test.
class Crc : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = hs::PluginLibrary::load(plugin_path("crc"), error);
    ASSERT_TRUE(library_) << error;
    run_ = hs::run_registration(library_->exports());
    description_ = hs::read_transcript(run_).description;
  }

  // Calls the named function through call_custom_function with a buffer address and a 64-bit
  // length, as the host does. An unknown name or a failed call is reported as a test failure and
  // yields 0. Only the low 32 bits of the result are kept.
  std::uint32_t crc(const char* name, const std::uint8_t* data, std::int64_t length) {
    const hs::CustomFunction* f = description_.find_custom(name);
    EXPECT_NE(f, nullptr) << name;
    if (f == nullptr) {
      return 0;
    }
    hs::Argument buffer;
    buffer.address = reinterpret_cast<std::uintptr_t>(data);
    hs::Argument count;
    count.value = length;
    std::string error;
    const auto result = hs::call_custom_function(*f, {buffer, count}, error);
    EXPECT_TRUE(result) << error;
    return static_cast<std::uint32_t>(result.value_or(0));
  }

  std::unique_ptr<hs::PluginLibrary> library_;
  hs::RegistrationRun run_;
  hs::PluginDescription description_;
};

TEST_F(Crc, RegistersTheTwentyOneFunctionsInOrder) {
  // 39 calls = 15 preamble calls + auto_start, addr_conf and step + 21 functions.
  EXPECT_EQ(run_.calls.size(), 39U);
  EXPECT_EQ(run_.result, 22);
  EXPECT_TRUE(hs::read_transcript(run_).problems.empty());
  // Call 15 is the first call after the preamble, auto_start.
  EXPECT_EQ(run_.calls[15].data.copy, "0");  // auto_start off
  ASSERT_EQ(description_.custom_functions.size(), 21U);
  for (std::size_t i = 0; i < 21; ++i) {
    EXPECT_EQ(description_.custom_functions[i].name, kCrcs[i].name);
    EXPECT_EQ(description_.custom_functions[i].parameter_text, "pu8 data, s32 datalen");
  }
  EXPECT_TRUE(hs::run_documentation(library_->exports()).empty());
}

TEST_F(Crc, RefusingCrc16X25EndsRegistrationThere) {
  // The 15 preamble calls, auto_start, addr_conf, step, then the functions.
  const std::size_t x25 = 15 + 3 + 13;
  ASSERT_EQ(run_.calls[x25].name.copy, "CRC16_X25");
  const hs::RegistrationRun run = hs::run_registration(library_->exports(), x25);
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.calls.size(), x25 + 1);
}

TEST_F(Crc, CatalogueCheckValues) {
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const std::uint8_t ff = 0xFF;
  for (const CheckValues& c : kCrcs) {
    EXPECT_EQ(crc(c.name, digits, 9), c.digits) << c.name << " over 123456789";
    // A valid buffer with length 0 must give the empty-input value.
    EXPECT_EQ(crc(c.name, digits, 0), c.empty) << c.name << " over no bytes";
    EXPECT_EQ(crc(c.name, &ff, 1), c.ff) << c.name << " over FF";
  }
}

TEST_F(Crc, BadInputReadsNothingAndGivesTheEmptyValue) {
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  for (const CheckValues& c : kCrcs) {
    // A null pointer with any length, and any negative length down to INT32_MIN, must read nothing
    // and give the empty-input value.
    EXPECT_EQ(crc(c.name, nullptr, 0), c.empty) << c.name << " null, 0";
    EXPECT_EQ(crc(c.name, nullptr, 1000000), c.empty) << c.name << " null, 1000000";
    EXPECT_EQ(crc(c.name, digits, -1), c.empty) << c.name << " negative length";
    EXPECT_EQ(crc(c.name, digits, INT32_MIN), c.empty) << c.name << " INT32_MIN";
  }
}

// Random buffers from a fixed seed, so a failure reproduces. The bits above each width must be
// zero. 32-bit functions are skipped, because shifting a uint32 by 32 is undefined.
TEST_F(Crc, ResultsStayWithinTheirWidth) {
  std::mt19937 random(3);
  std::vector<std::uint8_t> buffer(256);
  for (int round = 0; round < 200; ++round) {
    for (auto& b : buffer) {
      b = static_cast<std::uint8_t>(random());
    }
    // Lengths run from 0 to 255.
    const auto length = static_cast<std::int64_t>(random() % buffer.size());
    for (const CheckValues& c : kCrcs) {
      if (c.width < 32) {
        EXPECT_EQ(crc(c.name, buffer.data(), length) >> c.width, 0U) << c.name;
      }
    }
  }
}

}  // namespace
