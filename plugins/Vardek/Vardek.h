// Vardek: reads the control unit's two version texts over CAN diagnostics
// and fills the checksum into frames 0xF8 and 0xFC before they are sent.
#pragma once

#include <cstdint>

#include "framework/records.h"

// System variables; the host fills the records in at registration.
extern _TMPVarInt CAN7C1;         // any change starts a version read
extern _TMPVarString DSPVersion;  // seven characters from the reply's first consecutive frame
extern _TMPVarString MCUVersion;  // three characters from the reply's first frame

// Sends the ReadDataByIdentifier request for 0xF194 on 0x7C1, waits 20, then
// sends the flow-control frame. 0, or 270 after a failure.
std::int32_t ReadVer();
// XOR of AData[1..6] and AData[7] + 0x10 (the live counter one step on). ALen
// is not consulted: eight bytes are read. A null AData gives -1.
std::int32_t MakeCheckSum(const std::uint8_t* AData, std::uint8_t ALen);

void on_var_change_On_VarCAN7C1();
void on_shortcut_ReadVer(std::int32_t key);
void on_can_rx_CAN_Rx_7C9(const _TCAN* frame);
void on_can_pretx_CAN_PreTx_0xF8(_TCAN* frame);
void on_can_pretx_CAN_PreTx_0xFC(_TCAN* frame);
