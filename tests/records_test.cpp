// Records against byte images written out by hand from the layout.
#include "framework/records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies `size` raw bytes starting at `record`, so a test can compare a record's in-memory layout
// with a byte image written out by hand.
Bytes bytes_of(const void* record, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(record);
  return Bytes(p, p + size);
}

TEST(CanFrame, InitWithStdIdOverwritesEveryByte) {
  // The 24-byte buffer is aligned and filled with 0xFF, so any byte that `init_w_std_id` failed to
  // write would still read 0xFF and differ from the all-zero expectation.
  alignas(8) std::uint8_t storage[24];
  std::memset(storage, 0xFF, sizeof storage);
  auto* frame = reinterpret_cast<_TCAN*>(storage);
  frame->init_w_std_id(0x7C1, 8);
  // The identifier is stored little-endian in bytes 4 to 7 (0x7C1 gives C1 07 00 00) and the
  // length sits in byte 2. All other bytes, the host value and the data included, come out zero.
  const Bytes expected = {0x00, 0x00, 0x08, 0x00, 0xC1, 0x07, 0x00, 0x00, 0, 0, 0, 0,
                          0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0};
  EXPECT_EQ(bytes_of(storage, 24), expected);
  // With the flag bits all zero, the frame reads as received (not transmitted) and as a data
  // frame, so the data bit has inverted polarity.
  EXPECT_FALSE(frame->get_is_tx());
  EXPECT_TRUE(frame->get_is_data());
}

// Each case keeps only the first 8 bytes, the header. 300 is 0x12C, so only its low byte 0x2C is
// kept. A length of 12 and the extended identifier 0x18DAF110 are stored as given, and no flag
// byte changes. The identifier -1 is stored as FF FF FF FF.
TEST(CanFrame, InitStoresIdAndLowByteOfDlcUnchecked) {
  struct Case {
    int id;
    int dlc;
    Bytes header;
  };
  const Case cases[] = {
      {0x7C1, 300, {0x00, 0x00, 0x2C, 0x00, 0xC1, 0x07, 0x00, 0x00}},
      {0x7C1, 12, {0x00, 0x00, 0x0C, 0x00, 0xC1, 0x07, 0x00, 0x00}},
      {0x18DAF110, 8, {0x00, 0x00, 0x08, 0x00, 0x10, 0xF1, 0xDA, 0x18}},
      {-1, 0, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    _TCAN frame;
    frame.init_w_std_id(c.id, c.dlc);
    EXPECT_EQ(bytes_of(&frame, 8), c.header) << "id " << c.id << " dlc " << c.dlc;
  }
}

// The upper bits 0xF8 stay set throughout. Transmit sets bit 0 (0xF9), a non-data frame sets bit 1
// (0xFB), and a non-standard identifier sets bit 2 (0xFF). Undoing the three changes in reverse
// order walks back to 0xF8.
TEST(CanFrame, SettersChangeOnlyTheirBitWithTheirPolarity) {
  _TCAN frame;
  frame.init_w_std_id(1, 8);
  frame.frame_flags = 0xF8;  // bits 3-7 belong to the host
  frame.set_is_tx(true);
  EXPECT_EQ(frame.frame_flags, 0xF9);
  frame.set_is_data(false);
  EXPECT_EQ(frame.frame_flags, 0xFB);
  frame.set_is_std(false);
  EXPECT_EQ(frame.frame_flags, 0xFF);
  frame.set_is_std(true);
  EXPECT_EQ(frame.frame_flags, 0xFB);
  frame.set_is_data(true);
  EXPECT_EQ(frame.frame_flags, 0xF9);
  frame.set_is_tx(false);
  EXPECT_EQ(frame.frame_flags, 0xF8);
}

TEST(CanFrame, GettersReadOnlyTheirBit) {
  struct Case {
    std::uint8_t flags;
    bool tx;
    bool data;
    bool standard;
  };
  // For example, 0x06 sets the data and standard bits, which read as remote and extended. 0xFD
  // clears only bit 1, so it reads as transmitted, data and standard even though all the host's
  // bits are set.
  for (const Case& c : {Case{0x06, false, false, false}, Case{0x01, true, true, true},
                        Case{0xFD, true, true, false}, Case{0xFE, false, false, false},
                        Case{0xFB, true, false, true}}) {
    _TCAN frame;
    frame.init_w_std_id(1, 8);
    frame.frame_flags = c.flags;
    EXPECT_EQ(frame.get_is_tx(), c.tx) << int(c.flags);
    EXPECT_EQ(frame.get_is_data(), c.data) << int(c.flags);
    EXPECT_EQ(frame.get_is_std(), c.standard) << int(c.flags);
  }
}

// The record is placed 3 bytes past an aligned start, so every field is read through a misaligned
// pointer. Bytes 8 to 15 read back as the little-endian 64-bit value 0x0807060504030201.
TEST(CanFrame, WorksAtAnOddAddressAndCopiesAllBytes) {
  std::uint8_t storage[24 + 3] = {};
  const Bytes image = {0x02, 0xFD, 0x03, 0x5A, 0xF8, 0x00, 0x00, 0x00, 1,    2,    3,    4,
                       5,    6,    7,    8,    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  std::memcpy(storage + 3, image.data(), 24);
  auto* frame = reinterpret_cast<_TCAN*>(storage + 3);
  EXPECT_EQ(std::int32_t{frame->id}, 0xF8);  // a copy: gtest binds references
  EXPECT_EQ(std::uint64_t{frame->host_value}, 0x0807060504030201ULL);
  EXPECT_EQ(frame->data[7], 0x88);
  const _TCAN copy = *frame;
  EXPECT_EQ(bytes_of(&copy, 24), image);
  // Writing through the misaligned pointer puts the identifier 0x123 at offsets 4 and 5 as 23 01.
  frame->init_w_std_id(0x123, 4);
  EXPECT_EQ(storage[3 + 4], 0x23);
  EXPECT_EQ(storage[3 + 5], 0x01);
}

// A host entry that records what the record passed it.
void* g_seen_handle = nullptr;
const char* g_seen_text = nullptr;
std::int32_t fake_get(void* handle) {
  g_seen_handle = handle;
  return -123456;
}
const char* fake_text_get(void* handle) {
  g_seen_handle = handle;
  return "4.5.6";
}
std::int32_t fake_set(void* handle, const char* text) {
  g_seen_handle = handle;
  g_seen_text = text;
  return 0;
}

// Both variable records share one 24-byte image: the host handle at offset 0, the getter at 8 and
// the setter at 16. Each method must call the entry in its slot and pass the handle.
TEST(VariableRecords, CallTheEntriesAtTheirSlotsWithTheHandle) {
  int host_variable = 0;
  void* handle = &host_variable;
  auto* get = &fake_get;
  auto* set = &fake_set;
  alignas(8) std::uint8_t image[24] = {};
  std::memcpy(image + 0, &handle, 8);
  std::memcpy(image + 8, &get, 8);
  std::memcpy(image + 16, &set, 8);

  _TMPVarInt integer;
  std::memcpy(&integer, image, 24);
  EXPECT_EQ(integer.get(), -123456);
  EXPECT_EQ(g_seen_handle, handle);

  _TMPVarString text;
  std::memcpy(&text, image, 24);
  // The handle is cleared first, so the following check proves that `set` itself passed the handle
  // on.
  g_seen_handle = nullptr;
  text.set("1.2.3");
  EXPECT_EQ(g_seen_handle, handle);
  EXPECT_STREQ(g_seen_text, "1.2.3");

  // The string record's getter returns text rather than an integer, so slot 8 is replaced with a
  // matching entry before the record is copied in again.
  auto* text_get = &fake_text_get;
  std::memcpy(image + 8, &text_get, 8);
  std::memcpy(&text, image, 24);
  g_seen_handle = nullptr;
  EXPECT_STREQ(text.get(), "4.5.6");
  EXPECT_EQ(g_seen_handle, handle);
}

// The odd sizes, such as 23 for `_LIN` and 89 for `TLIBOrvMapping`, show the records are laid out
// without padding, byte for byte as the host expects.
TEST(Records, SizesAreTheHostsSizes) {
  EXPECT_EQ(sizeof(_TCAN), 24U);
  EXPECT_EQ(sizeof(_TCANFD), 80U);
  EXPECT_EQ(sizeof(_LIN), 23U);
  EXPECT_EQ(sizeof(_TFlexRay), 302U);
  EXPECT_EQ(sizeof(_TEthernetHeader), 24U);
  EXPECT_EQ(sizeof(_TMPVarInt), 24U);
  EXPECT_EQ(sizeof(_TMPVarString), 24U);
  EXPECT_EQ(sizeof(TLIBOrvMapping), 89U);
  EXPECT_EQ(sizeof(TLIBSystemVarDef), 149U);
}

}  // namespace
