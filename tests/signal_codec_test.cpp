// The host's signal writer and its word on values that do not fit, against
// byte images written out by hand.
#include "host_simulator/bus/signal_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace hs = host_simulator;

namespace {

using Bytes = std::array<std::uint8_t, 8>;
// Every byte starts as 0x11, so a write shows up even where it stores zeros, and a refused write
// must leave all eight bytes exactly like this.
constexpr Bytes kBefore = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};

TEST(SignalCodec, WritesWholeFieldsAndRefusesFieldsPastTheEighthByte) {
  struct Case {
    const char* what;
    TMPSignalLayout signal;
    double value;
    bool accepted;
    Bytes after;
  };
  // Doubles between 2^63 and 2^64 lie 2048 apart, so 2^63 + 2048 is exact and 2^64 - 2048 is the
  // largest double below 2^64. In the Intel order 2^11 lands as 0x08 in byte 1 and 2^63 as 0x80 in
  // byte 7, while the Motorola case puts them in bytes 6 and 0.
  const double two_63 = std::ldexp(1.0, 63);
  const Case cases[] = {
      {"Intel past byte 7", {0, 1, 60, 8, 1.0, 0.0}, 1.0, false, kBefore},
      {"Motorola past byte 7", {0, 0, 59, 5, 1.0, 0.0}, 1.0, false, kBefore},
      {"Intel 64 bits, 2^63 + 2^11",
       {0, 1, 0, 64, 1.0, 0.0},
       two_63 + 2048.0,
       true,
       {0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
      {"Intel 64 bits, the largest double below 2^64",
       {0, 1, 0, 64, 1.0, 0.0},
       2.0 * two_63 - 2048.0,
       true,
       {0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"Motorola 64 bits, 2^63 + 2^11",
       {0, 0, 7, 64, 1.0, 0.0},
       two_63 + 2048.0,
       true,
       {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00}},
      {"Intel 64 bits, 2^64 (beyond the field)",
       {0, 1, 0, 64, 1.0, 0.0},
       2.0 * two_63,
       false,
       kBefore},
  };
  // Each case starts from a fresh kBefore, so a wrong write in one case cannot leak into the next.
  for (const Case& c : cases) {
    Bytes data = kBefore;
    EXPECT_EQ(hs::write_signal(c.signal, data.data(), c.value), c.accepted) << c.what;
    EXPECT_EQ(data, c.after) << c.what;
  }
}

// The range in each message is in physical units, raw 0 to 2^n - 1 times factor plus offset: 12
// bits, factor 0.5 and offset -40 give 4095 * 0.5 - 40 = 2007.5. An empty line means the value
// fits; 255.4 rounds to raw 255 and fits, while 255.5 goes to 256 and does not.
TEST(SignalCodec, NamesAValueThatDoesNotFitItsUnsignedField) {
  struct Case {
    TMPSignalLayout signal;
    double value;
    const char* line;  // empty: it fits
  };
  const Case cases[] = {
      {{0, 1, 16, 8, 1.0, 0.0},
       300.0,
       "set_can_signal_value: 300 does not fit the 8-bit unsigned field at bit 16 (0..255)"},
      {{0, 1, 16, 8, 1.0, 0.0},
       -1.0,
       "set_can_signal_value: -1 does not fit the 8-bit unsigned field at bit 16 (0..255)"},
      {{0, 1, 16, 8, 1.0, 0.0}, 255.0, ""},
      {{0, 1, 16, 8, 1.0, 0.0}, 255.4, ""},  // raw 255 after rounding
      {{0, 1, 16, 8, 1.0, 0.0},
       255.5,
       "set_can_signal_value: 255.5 does not fit the 8-bit unsigned field at bit 16 (0..255)"},
      {{0, 0, 7, 12, 0.5, -40.0},
       2010.0,
       "set_can_signal_value: 2010 does not fit the 12-bit unsigned field at bit 7 (-40..2007.5)"},
      {{0, 1, 0, 64, 1.0, 0.0}, std::ldexp(1.0, 64) - 2048.0, ""},
      {{0, 1, 0, 64, 1.0, 0.0},
       std::ldexp(1.0, 64),
       "set_can_signal_value: 1.8446744073709552e+19 does not fit the 64-bit unsigned field at "
       "bit 0 (0..18446744073709551615)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hs::signal_misfit(c.signal, c.value), c.line) << c.value;
  }
  // NaN and infinity have no raw value, so both must be reported as misfits; only the message's
  // opening phrase is checked.
  for (const double value :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_NE(hs::signal_misfit({0, 1, 16, 8, 1.0, 0.0}, value).find("does not fit the 8-bit"),
              std::string::npos);
  }
}

}  // namespace
