// The 21 CRC functions against an independent model: the textbook
// bit-by-bit CRC of the catalogue parameters (width, poly, init, refin,
// refout, xorout), written here without the plug-in's forms or constants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crc_algorithms.h"

namespace {

// One row of the check: the function under test and the parameters the bit-by-bit model needs to
// reproduce its result.
struct Model {
  std::int32_t (*function)(std::uint8_t*, std::int32_t);
  int width;
  // Written without its x^width term: model_crc drops the top bit with the shift and mask before
  // it XORs this in.
  std::uint64_t poly;
  std::uint64_t init;
  bool refin;
  bool refout;
  std::uint64_t xorout;
};

// Every row is checked against every input, so a row whose parameters do not match what its
// function computes aborts on the first input where the two differ.
const Model kModels[] = {
    {&CRC4_ITU, 4, 0x3, 0x0, true, true, 0x0},
    {&CRC5_EPC, 5, 0x09, 0x09, false, false, 0x00},
    {&CRC5_USB, 5, 0x05, 0x1F, true, true, 0x1F},
    {&CRC5_ITU, 5, 0x15, 0x00, true, true, 0x00},
    {&CRC6_ITU, 6, 0x03, 0x00, true, true, 0x00},
    {&CRC7_MMC, 7, 0x09, 0x00, false, false, 0x00},
    {&CRC8, 8, 0x07, 0x00, false, false, 0x00},
    {&CRC8_ITU, 8, 0x07, 0x00, false, false, 0x55},
    {&CRC8_ROHC, 8, 0x07, 0xFF, true, true, 0x00},
    {&CRC8_MAXIM, 8, 0x31, 0x00, true, true, 0x00},
    {&CRC16_CCITT, 16, 0x1021, 0x0000, true, true, 0x0000},
    {&CRC16_CCITT_FALSE, 16, 0x1021, 0xFFFF, false, false, 0x0000},
    {&CRC16_XMODEM, 16, 0x1021, 0x0000, false, false, 0x0000},
    {&CRC16_X25, 16, 0x1021, 0xFFFF, true, true, 0xFFFF},
    {&CRC16_MODBUS, 16, 0x8005, 0xFFFF, true, true, 0x0000},
    {&CRC16_IBM, 16, 0x8005, 0x0000, true, true, 0x0000},
    {&CRC16_MAXIM, 16, 0x8005, 0x0000, true, true, 0xFFFF},
    {&CRC16_USB, 16, 0x8005, 0xFFFF, true, true, 0xFFFF},
    {&CRC16_DNP, 16, 0x3D65, 0x0000, true, true, 0xFFFF},
    {&CRC32, 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF},
    {&CRC32_MPEG, 32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0x00000000},
};

// Reverses the low `bits` bits and drops any above them; for example, reflect(0x01, 8) is 0x80 and
// reflect(0b0011, 4) is 0b1100.
std::uint64_t reflect(std::uint64_t value, int bits) {
  std::uint64_t out = 0;
  for (int i = 0; i < bits; ++i) {
    if ((value >> i) & 1U) {
      out |= std::uint64_t{1} << (bits - 1 - i);
    }
  }
  return out;
}

// An MSB-first shift register fed one message bit at a time. With refin, each byte is reversed
// first, so its bit 0 enters first. With refout, the register is reversed as a whole at the end.
std::uint64_t model_crc(const Model& m, const std::uint8_t* data, std::size_t size) {
  // For width 4, top is 0x8 and mask is 0xF. The 64-bit type keeps top << 1 from overflowing at
  // width 32, where mask becomes 0xFFFFFFFF.
  const std::uint64_t top = std::uint64_t{1} << (m.width - 1);
  const std::uint64_t mask = (top << 1) - 1;
  std::uint64_t r = m.init;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t byte = m.refin ? reflect(data[i], 8) : data[i];
    for (int bit = 7; bit >= 0; --bit) {
      // Feedback is set when the register's top bit and the next message bit differ.
      const bool feedback = (((r & top) != 0) != (((byte >> bit) & 1U) != 0));
      // Masking after the shift keeps r within width bits before the polynomial is folded in.
      r = ((r << 1) & mask) ^ (feedback ? m.poly : 0);
    }
  }
  if (m.refout) {
    r = reflect(r, m.width);
  }
  return (r ^ m.xorout) & mask;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The functions only read their buffer; a copy keeps the fuzzer's input untouched.
  auto* copy = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
  for (std::size_t i = 0; i < size; ++i) {
    copy[i] = data[i];
  }
  // Every input is checked against all 21 rows.
  for (const Model& m : kModels) {
    // The int32 result is taken as its bit pattern, so a 32-bit CRC with its top bit set compares
    // equal to the unsigned model value.
    const auto got = static_cast<std::uint32_t>(m.function(copy, static_cast<std::int32_t>(size)));
    // The model reads `data`, not the copy, so its bytes are the fuzzer's original input whatever
    // the function does to its buffer.
    if (got != model_crc(m, data, size)) {
      std::abort();
    }
  }
  std::free(copy);
  return 0;
}
