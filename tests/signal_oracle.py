#!/usr/bin/python3
"""Checks Vardek's signal descriptors and the simulator's signal setter
against an independent database tool (canmatrix) reading a DBC file of the
two messages, written here by hand from the database.

Runs the given command (signal_vectors, possibly through Wine).
"""
import decimal
import logging
import struct
import subprocess
import sys

logging.disable(logging.CRITICAL)
import canmatrix.formats  # noqa: E402

DBC = """VERSION ""

NS_ :

BS_:

BU_: HCU EEM TEST

BO_ 248 HCU_1_6: 8 HCU
 SG_ Checksum_HCU_1_6 : 0|8@1+ (1,0) [0|255] "" EEM
 SG_ HCU_DCDCPrechargeCurrentLimit : 8|6@1+ (3,0) [0|189] "A" EEM
 SG_ HCU_DCDCEnable : 14|2@1+ (1,0) [0|3] "" EEM
 SG_ HCU_DCDCHVOutputVoltageRequest : 22|10@1+ (1,0) [0|1023] "V" EEM
 SG_ HCU_DischargePermission : 41|1@1+ (1,0) [0|1] "" EEM
 SG_ HCU_ChargeLockCmd_AC : 43|2@1+ (1,0) [0|3] "" EEM
 SG_ LiveCounter_HCU_1_6 : 60|4@1+ (1,0) [0|15] "" EEM

BO_ 252 EEM_2: 8 EEM
 SG_ Checksum_EEM_2 : 0|8@1+ (1,0) [0|255] "" HCU
 SG_ EEM_DCDCLVOutputVoltageRequest : 8|8@1+ (0.1,0) [0|25.5] "V" HCU
 SG_ EEM_DCDCModeControl : 20|2@1+ (1,0) [0|3] "" HCU
 SG_ EEM_DCDCLVSideCurrentLimit : 23|9@1+ (1,0) [0|511] "A" HCU
 SG_ EEM_DCDCLVOutputPowerReq : 32|6@1+ (0.1,0) [0|6.3] "kW" HCU
 SG_ LiveCounter_EEM_2 : 60|4@1+ (1,0) [0|15] "" HCU

BO_ 1 MOTO_TEST: 8 TEST
 SG_ MotoByte : 7|8@0+ (1,0) [0|255] "" HCU
 SG_ MotoAcross : 20|10@0+ (1,0) [0|1023] "" HCU
 SG_ MotoWide : 39|12@0+ (1,0) [0|4095] "" HCU
 SG_ MotoScaled : 55|4@0+ (0.5,-3) [-3|4.5] "" HCU
"""

# Descriptor name = signal name, "_", message wrapper name without its underscore.
MESSAGES = {"HCU_1_6_1": "HCU_1_6", "EEM_2_1": "EEM_2", "MOTO_TEST": "MOTO_TEST"}


def locate(db, descriptor):
    for suffix, frame_name in MESSAGES.items():
        if descriptor.endswith("_" + suffix):
            frame = db.frame_by_name(frame_name)
            return frame, frame.signal_by_name(descriptor[: -len(suffix) - 1])
    raise KeyError(descriptor)


def main():
    db = canmatrix.formats.loads_flat(DBC, "dbc")
    output = subprocess.run(sys.argv[1:], check=True, capture_output=True, text=True).stdout
    failures = []
    cases = 0
    for line in output.splitlines():
        words = line.split()
        frame, signal = locate(db, words[1])
        if words[0] == "DESC":
            value_type, is_intel, start, length, factor, offset = struct.unpack(
                "<BBiidd", bytes.fromhex(words[2]))
            expected_start = signal.start_bit if signal.is_little_endian else signal.get_startbit(
                bit_numbering=1)
            got = (value_type, is_intel, start, length, factor, offset)
            want = (0, 1 if signal.is_little_endian else 0, expected_start, signal.size,
                    float(signal.factor), float(signal.offset))
            if got != want:
                failures.append(f"{words[1]}: descriptor {got}, database {want}")
            continue
        raw, base, result = int(words[2]), bytes.fromhex(words[4]), bytes.fromhex(words[5])
        # The physical value the setter was given, exactly; the database turns it into raw.
        value = decimal.Decimal(raw) * signal.factor + signal.offset
        if abs(float(value) - float(words[3])) > 1e-9 * max(1.0, abs(float(value))):
            failures.append(f"{words[1]}: value {words[3]} is not raw {raw} scaled")
        field = frame.encode({signal.name: signal.phys2raw(value)})  # encode takes raw values
        mask = frame.encode({signal.name: 2 ** signal.size - 1})
        expected = bytes((b & ~m) | (f & m) for b, f, m in zip(base, field, mask))
        if result != expected:
            failures.append(f"{words[1]} raw {raw} on {words[4]}: setter {words[5]}, "
                            f"database {expected.hex().upper()}")
        cases += 1
    for failure in failures[:20]:
        print(failure)
    print(f"{cases} signal writes checked, {len(failures)} differ from the database")
    return 1 if failures or cases == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
