// Vardek's receive and pre-transmit callbacks and MakeCheckSum with any
// bytes, against a host block whose entries check what they are given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "Vardek.h"
#include "framework/globals.h"
#include "framework/protocol.h"

namespace {

int g_sets = 0;

// Setter for the two version strings. It aborts unless the text has 3 or 7 characters, each from
// '0' to '?'. That range is exactly '0' plus a value from 0 to 15.
std::int32_t set_text(void*, const char* text) {
  const std::size_t n = std::strlen(text);
  if (n != 3 && n != 7) {
    std::abort();
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '?') {
      std::abort();
    }
  }
  ++g_sets;
  return 0;
}

// Accepts only an 8-bit signal at bit 0 with a value from 0 to 255. It writes the value into data
// byte 0, which is how the pre-transmit checksum reaches the frame.
std::int32_t set_signal(const TMPSignalLayout* signal, std::uint8_t* data, double value) {
  if (signal->start_bit != 0 || signal->length != 8 || value < 0 || value > 255) {
    std::abort();
  }
  data[0] = static_cast<std::uint8_t>(value);
  return 0;
}

// Runs once per process. The block is static, so the pointers initialize_miniprogram keeps stay
// valid across every later input.
void set_up() {
  static bool done = false;
  if (done) {
    return;
  }
  done = true;
  static TOrvTables block{};
  block.com.set_can_signal_value = &set_signal;
  initialize_miniprogram(&block);
  static int handle = 0;
  // Both version strings get the checking setter and one shared non-null handle.
  for (_TMPVarString* v : {&MCUVersion, &DSPVersion}) {
    v->handle = &handle;
    v->set_fn = &set_text;
  }
}

// XOR of bytes 1 to 6 with byte 7 plus 0x10, cut to 8 bits. All-zero bytes give 0x10, and byte 7
// of 0xF0 makes that term 0x00.
std::int32_t model_checksum(const std::uint8_t* d) {
  return d[1] ^ d[2] ^ d[3] ^ d[4] ^ d[5] ^ d[6] ^ static_cast<std::uint8_t>(d[7] + 0x10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  set_up();
  // The frame is copied raw from the input, so any field value, valid or not, reaches the receive
  // callback.
  if (size < sizeof(_TCAN)) {
    return 0;
  }
  _TCAN frame;
  std::memcpy(&frame, data, sizeof frame);
  on_can_rx_CAN_Rx_7C9(&frame);

  // The low bit of the first input byte picks the pre-transmit callback, and the identifier is set
  // to match it.
  const bool hcu = (data[0] & 1) != 0;
  frame.id = hcu ? 0xF8 : 0xFC;
  const _TCAN before = frame;
  (hcu ? on_can_pretx_CAN_PreTx_0xF8 : on_can_pretx_CAN_PreTx_0xFC)(&frame);
  const auto* a = reinterpret_cast<const std::uint8_t*>(&before);
  const auto* b = reinterpret_cast<const std::uint8_t*>(&frame);
  // Offset 16 is taken as data byte 0's place in _TCAN; any other changed byte aborts.
  for (std::size_t i = 0; i < sizeof frame; ++i) {
    if (i != 16 && a[i] != b[i]) {
      std::abort();  // only data byte 0 may change
    }
  }
  // MakeCheckSum gets an arbitrary second argument from the input and must still agree with the
  // model.
  if (frame.data[0] != model_checksum(before.data) ||
      MakeCheckSum(before.data, data[1]) != model_checksum(before.data)) {
    std::abort();
  }
  return 0;
}
