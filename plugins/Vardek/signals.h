// Signal descriptors of the two checksummed messages, from the vehicle
// database: Intel byte order, raw integer values, no offset.
#pragma once

#include "framework/signal_layout.h"

// HCU_1_6, identifier 0xF8.
constexpr TMPSignalLayout Checksum_HCU_1_6_HCU_1_6_1 = {0, 1, 0, 8, 1.0, 0.0};
constexpr TMPSignalLayout HCU_DCDCPrechargeCurrentLimit_HCU_1_6_1 = {0, 1, 8, 6, 3.0, 0.0};
constexpr TMPSignalLayout HCU_DCDCEnable_HCU_1_6_1 = {0, 1, 14, 2, 1.0, 0.0};
constexpr TMPSignalLayout HCU_DCDCHVOutputVoltageRequest_HCU_1_6_1 = {0, 1, 22, 10, 1.0, 0.0};
constexpr TMPSignalLayout HCU_DischargePermission_HCU_1_6_1 = {0, 1, 41, 1, 1.0, 0.0};
constexpr TMPSignalLayout HCU_ChargeLockCmd_AC_HCU_1_6_1 = {0, 1, 43, 2, 1.0, 0.0};
constexpr TMPSignalLayout LiveCounter_HCU_1_6_HCU_1_6_1 = {0, 1, 60, 4, 1.0, 0.0};

// EEM_2, identifier 0xFC.
constexpr TMPSignalLayout Checksum_EEM_2_EEM_2_1 = {0, 1, 0, 8, 1.0, 0.0};
constexpr TMPSignalLayout EEM_DCDCLVOutputVoltageRequest_EEM_2_1 = {0, 1, 8, 8, 0.1, 0.0};
constexpr TMPSignalLayout EEM_DCDCModeControl_EEM_2_1 = {0, 1, 20, 2, 1.0, 0.0};
constexpr TMPSignalLayout EEM_DCDCLVSideCurrentLimit_EEM_2_1 = {0, 1, 23, 9, 1.0, 0.0};
constexpr TMPSignalLayout EEM_DCDCLVOutputPowerReq_EEM_2_1 = {0, 1, 32, 6, 0.1, 0.0};
constexpr TMPSignalLayout LiveCounter_EEM_2_EEM_2_1 = {0, 1, 60, 4, 1.0, 0.0};
