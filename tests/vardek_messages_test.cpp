// Vardek's generated message wrappers and descriptors as the byte images the
// vehicle database fixes, written out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <vector>

#include "vehicle.h"

namespace {

// A generic lambda whose call only compiles when the wrapper has the member.
#define MEMBER_PROBE(member) \
  [](auto* w) -> decltype(&std::remove_pointer_t<decltype(w)>::member) { return nullptr; }

// Result of probing one signal of a wrapper: its name and whether set_ and get_ members of that
// name exist.
struct Members {
  const char* signal;
  bool setter;
  bool getter;
};

// The probes are never called; std::is_invocable is true only when the probe's trailing return
// type, which names Wrapper::set_X or get_X, is well-formed for Wrapper*, so a missing member
// yields false instead of a compile error.
template <class Wrapper, class SetterProbe, class GetterProbe>
Members members_of(const char* signal, SetterProbe /*setter*/, GetterProbe /*getter*/) {
  return {signal, std::is_invocable_v<SetterProbe, Wrapper*>,
          std::is_invocable_v<GetterProbe, Wrapper*>};
}

// Stringizes the signal for messages and pastes set_ and get_ onto it to build the two probes.
#define MEMBERS_OF(Wrapper, Signal) \
  members_of<Wrapper>(#Signal, MEMBER_PROBE(set_##Signal), MEMBER_PROBE(get_##Signal))

// Copies the object's representation byte for byte, padding included, so comparisons see every
// byte of the wrapper or descriptor.
template <class T>
std::vector<std::uint8_t> bytes_of(const T& value) {
  std::vector<std::uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

TEST(VardekMessages, TemplatesAreTheFramesOfTheDatabase) {
  const std::vector<std::uint8_t> hcu = {0x00, 0x00, 0x08, 0x00, 0xF8, 0x00, 0x00, 0x00,
                                         0,    0,    0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0};
  // The two message templates differ only at byte 4.
  std::vector<std::uint8_t> eem = hcu;
  eem[4] = 0xFC;
  // create() reads nothing of the wrapper it is called on; init() restores everything.
  _HCU_1_6_1 h;
  // Filling with a pattern first means any byte that create() or init() leaves unwritten shows up
  // as A5 or 5A instead of matching by chance.
  std::memset(&h, 0xA5, sizeof h);
  EXPECT_EQ(bytes_of(h.create()), hcu);
  h.init();
  EXPECT_EQ(bytes_of(h), hcu);
  _EEM_2_1 e;
  std::memset(&e, 0x5A, sizeof e);
  EXPECT_EQ(bytes_of(e.create()), eem);
  e.init();
  EXPECT_EQ(bytes_of(e), eem);
}

TEST(VardekMessages, DescriptorsAreTheirByteImages) {
  const std::vector<std::uint8_t> checksum = {0x00, 0x01, 0, 0,    0,    0, 8, 0, 0, 0, 0, 0, 0,
                                              0,    0,    0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0};
  // The two checksum descriptors share one byte image.
  EXPECT_EQ(bytes_of(Checksum_HCU_1_6_HCU_1_6_1), checksum);
  EXPECT_EQ(bytes_of(Checksum_EEM_2_EEM_2_1), checksum);
  const std::vector<std::uint8_t> voltage = {0x00, 0x01, 8,    0,    0,    0,    8,    0,    0,
                                             0,    0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F,
                                             0,    0,    0,    0,    0,    0,    0,    0};
  EXPECT_EQ(bytes_of(EEM_DCDCLVOutputVoltageRequest_EEM_2_1), voltage);
  // start bit, length and factor of the other eleven, from the database.
  struct Expected {
    const TMPSignalLayout& layout;
    std::int32_t start_bit;
    std::int32_t length;
    double factor;
  };
  const Expected expected[] = {
      {HCU_DCDCPrechargeCurrentLimit_HCU_1_6_1, 8, 6, 3.0},
      {HCU_DCDCEnable_HCU_1_6_1, 14, 2, 1.0},
      {HCU_DCDCHVOutputVoltageRequest_HCU_1_6_1, 22, 10, 1.0},
      {HCU_DischargePermission_HCU_1_6_1, 41, 1, 1.0},
      {HCU_ChargeLockCmd_AC_HCU_1_6_1, 43, 2, 1.0},
      {LiveCounter_HCU_1_6_HCU_1_6_1, 60, 4, 1.0},
      {EEM_DCDCModeControl_EEM_2_1, 20, 2, 1.0},
      {EEM_DCDCLVSideCurrentLimit_EEM_2_1, 23, 9, 1.0},
      {EEM_DCDCLVOutputPowerReq_EEM_2_1, 32, 6, 0.1},
      {LiveCounter_EEM_2_EEM_2_1, 60, 4, 1.0},
  };
  for (const Expected& e : expected) {
    // Copied out first: the record is packed, its fields unaligned.
    const int value_type = e.layout.value_type;
    const int is_intel = e.layout.is_intel;
    const std::int32_t start_bit = e.layout.start_bit;
    const std::int32_t length = e.layout.length;
    const double factor = e.layout.factor;
    const double offset = e.layout.offset;
    // All ten layouts share value type 0, the Intel flag and a zero offset; only start bit, length
    // and factor vary.
    EXPECT_EQ(value_type, 0);
    EXPECT_EQ(is_intel, 1);
    EXPECT_EQ(start_bit, e.start_bit);
    EXPECT_EQ(length, e.length);
    // Exact double comparison; the expected factors are written as the same literals, so no
    // tolerance is used.
    EXPECT_EQ(factor, e.factor);
    EXPECT_EQ(offset, 0.0);
  }
}

TEST(VardekMessages, OnlyTheChecksumsHaveSettersAndNoSignalAGetter) {
  const Members members[] = {
      MEMBERS_OF(_HCU_1_6_1, Checksum_HCU_1_6),
      MEMBERS_OF(_HCU_1_6_1, HCU_DCDCPrechargeCurrentLimit),
      MEMBERS_OF(_HCU_1_6_1, HCU_DCDCEnable),
      MEMBERS_OF(_HCU_1_6_1, HCU_DCDCHVOutputVoltageRequest),
      MEMBERS_OF(_HCU_1_6_1, HCU_DischargePermission),
      MEMBERS_OF(_HCU_1_6_1, HCU_ChargeLockCmd_AC),
      MEMBERS_OF(_HCU_1_6_1, LiveCounter_HCU_1_6),
      MEMBERS_OF(_EEM_2_1, Checksum_EEM_2),
      MEMBERS_OF(_EEM_2_1, EEM_DCDCLVOutputVoltageRequest),
      MEMBERS_OF(_EEM_2_1, EEM_DCDCModeControl),
      MEMBERS_OF(_EEM_2_1, EEM_DCDCLVSideCurrentLimit),
      MEMBERS_OF(_EEM_2_1, EEM_DCDCLVOutputPowerReq),
      MEMBERS_OF(_EEM_2_1, LiveCounter_EEM_2),
  };
  for (const Members& m : members) {
    // 9 is the length of "Checksum_", so this is a prefix test.
    const bool checksum = std::strncmp(m.signal, "Checksum_", 9) == 0;
    // A setter must exist exactly for the checksum signals.
    EXPECT_EQ(m.setter, checksum) << m.signal;
    EXPECT_FALSE(m.getter) << m.signal;
  }
}

}  // namespace
