// Frame and system-variable records shared with the host byte for byte.
// Every record is packed (alignment 1), little-endian and plain data: the host
// reads the bytes directly, and a record may start at any address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/host_entry.h"

#pragma pack(push, 1)

// Classic CAN frame, 24 bytes. Built, read and changed field by field.
struct _TCAN {
  std::uint8_t channel;      // 0: channel index; frames built here carry 0
  std::uint8_t frame_flags;  // 1: bit 0 Tx, bit 1 remote, bit 2 extended id, bits 3-7 host's
  std::uint8_t dlc;          // 2: data length code, stored unchecked
  std::uint8_t reserved;     // 3: cleared by init_w_std_id, otherwise carried along
  std::int32_t id;           // 4: identifier, 32 bits stored unchecked
  std::uint64_t host_value;  // 8: the host's; cleared by init_w_std_id, otherwise carried along
  std::uint8_t data[8];      // 16: payload, data[0] first

  static constexpr std::uint8_t kTxBit = 0x01;
  static constexpr std::uint8_t kRemoteBit = 0x02;
  static constexpr std::uint8_t kExtendedBit = 0x04;

  // A received standard-identifier data frame on channel 0 with zero payload.
  void init_w_std_id(int new_id, int new_dlc) {
    channel = 0;
    id = new_id;
    dlc = static_cast<std::uint8_t>(new_dlc);
    reserved = 0;
    frame_flags = 0;
    set_is_tx(false);
    set_is_std(true);
    set_is_data(true);
    for (std::uint8_t& byte : data) {
      byte = 0;
    }
    host_value = 0;
  }
  void set_is_tx(bool tx) { set_bit(kTxBit, tx); }
  // The polarity of bits 1 and 2 is the opposite of what their setters name.
  void set_is_std(bool standard) { set_bit(kExtendedBit, !standard); }
  void set_is_data(bool is_data) { set_bit(kRemoteBit, !is_data); }
  [[nodiscard]] bool get_is_tx() const { return (frame_flags & kTxBit) != 0; }
  [[nodiscard]] bool get_is_data() const { return (frame_flags & kRemoteBit) == 0; }
  // A callback registered for an identifier gets standard and extended frames of that number.
  [[nodiscard]] bool get_is_std() const { return (frame_flags & kExtendedBit) == 0; }

 private:
  void set_bit(std::uint8_t bit, bool on) {
    frame_flags = static_cast<std::uint8_t>(on ? (frame_flags | bit) : (frame_flags & ~bit));
  }
};

// Records the plug-ins only pass on by address: opaque bytes of the host's size.
struct _TCANFD {
  std::uint8_t bytes[80];
};
struct _LIN {
  std::uint8_t bytes[23];
};
struct _TFlexRay {
  std::uint8_t bytes[302];
};
struct _TEthernetHeader {
  std::uint8_t bytes[24];
};
struct TLIBOrvMapping {
  std::uint8_t bytes[89];
};
struct TLIBSystemVarDef {
  std::uint8_t bytes[149];
};

using PCANFD = _TCANFD*;
using PLIN = _LIN*;
using PFlexRay = _TFlexRay*;
using PEthernetHeader = _TEthernetHeader*;

// System-variable records: three 8-byte slots that the host fills in after the
// plug-in registered the record's address. The plug-in never writes them.
struct _TMPVarInt {
  void* handle;                                              // 0: host's handle of the variable
  std::int32_t (*get_fn)(void* handle);                      // 8: read entry
  std::int32_t (*set_fn)(void* handle, std::int32_t value);  // 16: write entry

  // Both raise MissingHostEntry while the host has not filled the record in.
  [[nodiscard]] std::int32_t get() const {
    return framework::require_entry(get_fn, "variable get")(handle);
  }
  // The host runs the variable's change callbacks, possibly before set returns.
  void set(std::int32_t value) const {
    framework::require_entry(set_fn, "variable set")(handle, value);
  }
};

struct _TMPVarString {
  void* handle;                                            // 0: host's handle of the variable
  const char* (*get_fn)(void* handle);                     // 8: read entry; host owns the text
  std::int32_t (*set_fn)(void* handle, const char* text);  // 16: write entry; host copies text

  // Both raise MissingHostEntry while the host has not filled the record in.
  // The text is the host's, valid until the variable changes: copy it to keep it.
  [[nodiscard]] const char* get() const {
    return framework::require_entry(get_fn, "variable get")(handle);
  }
  void set(const char* text) const {
    framework::require_entry(set_fn, "variable set")(handle, text);
  }
};

// Variable records whose size is reported but that nothing here reads.
struct TMPVarDouble {
  void* handle;
  void* get_fn;
  void* set_fn;
};
using TMPVarCAN = TMPVarDouble;
using TMPVarCANFD = TMPVarDouble;
using TMPVarLIN = TMPVarDouble;

#pragma pack(pop)

static_assert(sizeof(_TCAN) == 24, "_TCAN is 24 bytes");
static_assert(alignof(_TCAN) == 1, "_TCAN may start at any address");
static_assert(offsetof(_TCAN, channel) == 0, "_TCAN.channel at 0");
static_assert(offsetof(_TCAN, frame_flags) == 1, "_TCAN.frame_flags at 1");
static_assert(offsetof(_TCAN, dlc) == 2, "_TCAN.dlc at 2");
static_assert(offsetof(_TCAN, reserved) == 3, "_TCAN.reserved at 3");
static_assert(offsetof(_TCAN, id) == 4, "_TCAN.id at 4");
static_assert(offsetof(_TCAN, host_value) == 8, "_TCAN.host_value at 8");
static_assert(offsetof(_TCAN, data) == 16, "_TCAN.data at 16");
static_assert(sizeof(_TCANFD) == 80, "_TCANFD is 80 bytes");
static_assert(sizeof(_LIN) == 23, "_LIN is 23 bytes");
static_assert(sizeof(_TFlexRay) == 302, "_TFlexRay is 302 bytes");
static_assert(sizeof(_TEthernetHeader) == 24, "_TEthernetHeader is 24 bytes");
static_assert(sizeof(TLIBOrvMapping) == 89, "TLIBOrvMapping is 89 bytes");
static_assert(sizeof(TLIBSystemVarDef) == 149, "TLIBSystemVarDef is 149 bytes");
static_assert(sizeof(_TMPVarInt) == 24, "_TMPVarInt is 24 bytes");
static_assert(offsetof(_TMPVarInt, handle) == 0, "_TMPVarInt.handle at 0");
static_assert(offsetof(_TMPVarInt, get_fn) == 8, "_TMPVarInt.get_fn at 8");
static_assert(offsetof(_TMPVarInt, set_fn) == 16, "_TMPVarInt.set_fn at 16");
static_assert(sizeof(_TMPVarString) == 24, "_TMPVarString is 24 bytes");
static_assert(offsetof(_TMPVarString, handle) == 0, "_TMPVarString.handle at 0");
static_assert(offsetof(_TMPVarString, get_fn) == 8, "_TMPVarString.get_fn at 8");
static_assert(offsetof(_TMPVarString, set_fn) == 16, "_TMPVarString.set_fn at 16");
static_assert(sizeof(TMPVarDouble) == 24, "TMPVarDouble is 24 bytes");
