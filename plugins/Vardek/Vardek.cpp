/*
 * Reads the control unit's version texts over CAN and keeps the checksum of two outgoing messages
 * current. A change of CAN7C1, the Ctrl+R shortcut or a host call runs ReadVer, which sends on
 * 0x7C1. Frames received on 0x7C9 are decoded into MCUVersion and DSPVersion. Before 0xF8 or 0xFC
 * is sent, its frame passes through its message wrapper, where MakeCheckSum's result is written
 * into data byte 0. Each callback runs its body under framework::guarded.
 */
#include "Vardek.h"

#include <cstring>

#include "framework/callback_guard.h"
#include "framework/documentation.h"
#include "framework/globals.h"
#include "framework/logging.h"
#include "framework/registration.h"
#include "vehicle.h"

// Defined here and handed to the host by reference in plugin_abilities, and the receive callback
// writes the two strings.
_TMPVarInt CAN7C1;
_TMPVarString DSPVersion;
_TMPVarString MCUVersion;

namespace {

// The request and the flow-control frame both go out on this identifier, and the answer is matched
// on 0x7C9.
constexpr std::int32_t kRequestId = 0x7C1;
constexpr std::int32_t kFailedRead = 270;

// A reply byte as a character: its low four bits over '0', giving "0" to "?".
char version_character(std::uint8_t byte) { return static_cast<char>((byte & 0x0F) | 0x30); }

// Works for any 24-byte wrapper whose frame comes first and whose setter takes a double. For
// example, data bytes 1 to 7 of 01 02 03 04 05 06 03 give 7 from the XOR, then 0x03 + 0x10 = 0x13,
// so the checksum is 7 ^ 0x13 = 0x14.
template <class Message, void (Message::*SetChecksum)(double)>
void fill_checksum(_TCAN* frame) {
  Message message;
  std::memcpy(&message, frame, sizeof message);  // all 24 bytes, host's fields included
  const std::int32_t checksum = MakeCheckSum(message.frame.data, 8);
  (message.*SetChecksum)(static_cast<double>(checksum));
  std::memcpy(frame, &message, sizeof message);  // last, so a failure leaves the frame alone
}

}  // namespace

std::int32_t ReadVer() {
  return framework::guarded(MP64_CALLBACK_SITE, kFailedRead, [] {
    // One frame serves both sends: only the data changes, so the identifier and DLC 8 from
    // init_w_std_id carry over.
    _TCAN frame;
    frame.init_w_std_id(kRequestId, 8);
    const std::uint8_t request[8] = {0x03, 0x22, 0xF1, 0x94, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(frame.data, request, sizeof request);
    output(frame);
    // The flow-control frame follows after a fixed pause, not in answer to a received frame,
    // because the 0x7C9 callback sends nothing.
    app.wait(20, "ddd");
    // Flow control: continue to send, no block limit, 20 ms between frames.
    const std::uint8_t flow_control[8] = {0x30, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(frame.data, flow_control, sizeof flow_control);
    output(frame);
    return std::int32_t{0};
  });
}

std::int32_t MakeCheckSum(const std::uint8_t* AData, std::uint8_t /*ALen*/) {
  if (AData == nullptr) {
    return -1;
  }
  // Wraps in eight bits, so a counter byte of 0xF5 becomes 0x05.
  const auto counter_ahead = static_cast<std::uint8_t>(AData[7] + 0x10);
  return AData[1] ^ AData[2] ^ AData[3] ^ AData[4] ^ AData[5] ^ AData[6] ^ counter_ahead;
}

void on_var_change_On_VarCAN7C1() {
  framework::guarded(MP64_CALLBACK_SITE, [] { ReadVer(); });
}

void on_shortcut_ReadVer(std::int32_t /*key*/) {
  framework::guarded(MP64_CALLBACK_SITE, [] { ReadVer(); });
}

void on_can_rx_CAN_Rx_7C9(const _TCAN* frame) {
  if (frame == nullptr) {
    return;
  }
  framework::guarded(MP64_CALLBACK_SITE, [frame] {
    const std::uint8_t* d = frame->data;
    // First frame of the 19-byte positive reply to ReadDataByIdentifier F1 94.
    if (d[0] == 0x10 && d[1] == 0x13 && d[2] == 0x62 && d[3] == 0xF1 && d[4] == 0x94) {
      // Only the low nibble of each byte counts, so 0x31 gives '1' and 0x4A gives ':'.
      char text[4] = {version_character(d[5]), version_character(d[6]), version_character(d[7]),
                      '\0'};
      MCUVersion.set(text);
    }
    // First consecutive frame.
    if (d[0] == 0x21) {
      char text[8];
      for (int i = 0; i < 7; ++i) {
        text[i] = version_character(d[1 + i]);
      }
      text[7] = '\0';
      DSPVersion.set(text);
    }
  });
}

void on_can_pretx_CAN_PreTx_0xF8(_TCAN* frame) {
  if (frame == nullptr) {
    return;
  }
  framework::guarded(MP64_CALLBACK_SITE, [frame] {
    fill_checksum<_HCU_1_6_1, &_HCU_1_6_1::set_Checksum_HCU_1_6>(frame);
  });
}

void on_can_pretx_CAN_PreTx_0xFC(_TCAN* frame) {
  if (frame == nullptr) {
    return;
  }
  framework::guarded(MP64_CALLBACK_SITE,
                     [frame] { fill_checksum<_EEM_2_1, &_EEM_2_1::set_Checksum_EEM_2>(frame); });
}

namespace {
constexpr framework::Parameter kMakeCheckSumParameters[] = {{"pu8", "AData", framework::kConst},
                                                            {"u8", "ALen", framework::kConst}};
constexpr framework::FunctionDeclaration kMakeCheckSum{"MakeCheckSum", kMakeCheckSumParameters};
constexpr framework::FunctionDeclaration kReadVer{"ReadVer"};
}  // namespace

// Ties the receive and pre-transmit callbacks to identifiers 0x7C9, 0xF8 and 0xFC, and starts the
// plugin automatically.
std::int32_t framework::plugin_abilities(void* host, TRegisterFn callback) {
  const Ability abilities[] = {
      int_variable("CAN7C1", CAN7C1),
      string_variable("DSPVersion", DSPVersion),
      string_variable("MCUVersion", MCUVersion),
      can_rx_callback<0x7C9>("on_can_rx_CAN_Rx_7C9", &on_can_rx_CAN_Rx_7C9),
      can_pretx_callback<0xF8>("on_can_pretx_CAN_PreTx_0xF8", &on_can_pretx_CAN_PreTx_0xF8),
      can_pretx_callback<0xFC>("on_can_pretx_CAN_PreTx_0xFC", &on_can_pretx_CAN_PreTx_0xFC),
      var_change_callback("on_var_change_On_VarCAN7C1", "CAN7C1", &on_var_change_On_VarCAN7C1),
      shortcut_callback("on_shortcut_ReadVer", "Ctrl+R", &on_shortcut_ReadVer),
      custom_function<kReadVer>(&ReadVer),
      custom_function<kMakeCheckSum>(&MakeCheckSum),
  };
  return register_abilities(host, callback, AutoStart::on, abilities);
}

namespace {
constexpr framework::DocFunction kDocumented[] = {framework::documented<kMakeCheckSum>(),
                                                  framework::documented<kReadVer>()};
}  // namespace

framework::PluginDocumentation framework::plugin_documentation() {
  // The count must match kDocumented's two entries.
  return {"Vardek", kDocumented, 2};
}
