/*
 * Checks the bit-reversal helpers InvertUint8, InvertUint16 and InvertUint32, each of which writes
 * through its first pointer the mirror of the value at its second. The tests use fixed values,
 * compare all 256 bytes against a bit-by-bit model, and pass the same object as source and
 * destination.
 */
#include "bit_reflection.h"

#include <gtest/gtest.h>

namespace {

TEST(BitReflection, MirrorsKnownValues) {
  const std::uint8_t a8[] = {0x01, 0xB4, 0x00, 0xFF};
  const std::uint8_t b8[] = {0x80, 0x2D, 0x00, 0xFF};
  for (int i = 0; i < 4; ++i) {
    std::uint8_t out = 0;
    InvertUint8(&out, &a8[i]);
    EXPECT_EQ(out, b8[i]);
  }
  const std::uint16_t s16 = 0x1234;
  std::uint16_t d16 = 0;
  InvertUint16(&d16, &s16);
  EXPECT_EQ(d16, 0x2C48);
  const std::uint32_t s32 = 0x12345678;
  std::uint32_t d32 = 0;
  InvertUint32(&d32, &s32);
  EXPECT_EQ(d32, 0x1E6A2C48U);
}

TEST(BitReflection, EveryByteAgainstBitByBit) {
  for (int v = 0; v < 256; ++v) {
    std::uint8_t expected = 0;
    for (int i = 0; i < 8; ++i) {
      // Bit i of v moves to bit 7-i. For example, 0xB4 = 10110100 becomes 00101101 = 0x2D.
      expected = static_cast<std::uint8_t>(expected | (((v >> i) & 1) << (7 - i)));
    }
    const auto byte = static_cast<std::uint8_t>(v);
    std::uint8_t out = 0;
    InvertUint8(&out, &byte);
    EXPECT_EQ(out, expected) << v;
  }
}

// With one pointer used as both source and destination, each call must write only the object's own
// width, and a second call must restore the value.
TEST(BitReflection, InPlaceTwiceRestoresAndWritesOnlyTheWidth) {
  // Neighbouring memory stays as it was.
  std::uint8_t bytes[4] = {0x11, 0x01, 0x22, 0x33};
  InvertUint8(&bytes[1], &bytes[1]);
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(bytes[1], 0x80);
  EXPECT_EQ(bytes[2], 0x22);
  InvertUint8(&bytes[1], &bytes[1]);
  EXPECT_EQ(bytes[1], 0x01);

  std::uint16_t halves[3] = {0xAAAA, 0x0001, 0xBBBB};
  InvertUint16(&halves[1], &halves[1]);
  EXPECT_EQ(halves[0], 0xAAAA);
  EXPECT_EQ(halves[1], 0x8000);
  EXPECT_EQ(halves[2], 0xBBBB);
  for (std::uint32_t v : {0x12345678U, 0xDEADBEEFU, 0U, 0xFFFFFFFFU}) {
    std::uint32_t w = v;
    InvertUint32(&w, &w);
    InvertUint32(&w, &w);
    EXPECT_EQ(w, v);
  }
}

}  // namespace
