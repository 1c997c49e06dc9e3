// The raw field value a generated setter of a signed signal hands the host:
// two's complement as an unsigned number, rounding and the field's range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/signal_setter.h"

namespace {

struct Case {
  double value;
  double factor;
  double offset;
  std::int32_t length;
  double raw;
};

TEST(SignedSignal, RawFieldIsTwosComplementRoundedAndHeldToTheField) {
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {5.0, 1.0, 0.0, 8, 5.0},
      {-1.0, 1.0, 0.0, 8, 255.0},
      {-128.0, 1.0, 0.0, 8, 128.0},
      {127.0, 1.0, 0.0, 8, 127.0},
      {-3.0, 0.5, 1.0, 16, 65536.0 - 8.0},  // (-3 - 1) / 0.5
      {-2.5, 1.0, 0.0, 8, 253.0},           // halves away from zero: -3
      {2.5, 1.0, 0.0, 8, 3.0},
      {-0.4, 1.0, 0.0, 8, 0.0},  // -0 is raw 0, not 256
      {128.0, 1.0, 0.0, 8, 127.0},
      {-129.0, 1.0, 0.0, 8, 128.0},
      {inf, 1.0, 0.0, 8, 127.0},
      {-inf, 1.0, 0.0, 8, 128.0},
      {-1.0, 1.0, 0.0, 1, 1.0},
      {0.0, 1.0, 0.0, 1, 0.0},
      {1.0, 1.0, 0.0, 1, 0.0},
      {-1.0, 1.0, 0.0, 53, 9007199254740991.0},  // 2^53 - 1: still exact
      {-4503599627370496.0, 1.0, 0.0, 53, 4503599627370496.0},
      {-0.3, -0.1, 0.0, 8, 3.0},  // a negative factor
  };
  for (const Case& c : cases) {
    EXPECT_EQ(framework::signed_field_raw(c.value, c.factor, c.offset, c.length), c.raw)
        << c.value << " over " << c.length << " bits";
  }
  EXPECT_FALSE(std::signbit(framework::signed_field_raw(-0.4, 1.0, 0.0, 8)));  // no -0 for the host
  EXPECT_TRUE(std::isnan(framework::signed_field_raw(std::nan(""), 1.0, 0.0, 8)));
}

}  // namespace
