// Message wrappers of the two checksummed messages: one 24-byte CAN frame
// each, created from a constant template, with a setter for the checksum
// signal that the host's signal setter writes into the data bytes.
#pragma once

#include "framework/globals.h"
#include "framework/host_entry.h"
#include "framework/records.h"
#include "signals.h"

#pragma pack(push, 1)

// HCU_1_6, identifier 0xF8.
struct _HCU_1_6_1 {
  _TCAN frame;

  // A new wrapper holding the template; reads nothing of this one.
  [[nodiscard]] _HCU_1_6_1 create() const;
  void init() { *this = create(); }
  // Data byte 0 through com.set_can_signal_value; raises MissingHostEntry when it is null.
  void set_Checksum_HCU_1_6(double value) {
    framework::require_entry(com.set_can_signal_value, "com.set_can_signal_value")(
        &Checksum_HCU_1_6_HCU_1_6_1, frame.data, value);
  }
};

// EEM_2, identifier 0xFC.
struct _EEM_2_1 {
  _TCAN frame;

  [[nodiscard]] _EEM_2_1 create() const;
  void init() { *this = create(); }
  void set_Checksum_EEM_2(double value) {
    framework::require_entry(com.set_can_signal_value, "com.set_can_signal_value")(
        &Checksum_EEM_2_EEM_2_1, frame.data, value);
  }
};

#pragma pack(pop)

static_assert(sizeof(_HCU_1_6_1) == 24, "_HCU_1_6_1 is one 24-byte frame");
static_assert(sizeof(_EEM_2_1) == 24, "_EEM_2_1 is one 24-byte frame");
static_assert(alignof(_HCU_1_6_1) == 1 && alignof(_EEM_2_1) == 1, "wrappers are packed");

// Templates: received standard-identifier data frames on channel 0, DLC 8, zero data.
constexpr _TCAN kHCU_1_6_1_template = {0, 0, 8, 0, 0xF8, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr _TCAN kEEM_2_1_template = {0, 0, 8, 0, 0xFC, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline _HCU_1_6_1 _HCU_1_6_1::create() const { return _HCU_1_6_1{kHCU_1_6_1_template}; }
inline _EEM_2_1 _EEM_2_1::create() const { return _EEM_2_1{kEEM_2_1_template}; }
