#!/usr/bin/python3
"""Checks the crc plug-in against an independent catalogue implementation.

Runs the given command (crc_vectors, possibly through Wine), which prints
"NAME HEXBYTES RESULT" lines, and recomputes every result with crccheck.
"""
import subprocess
import sys

import crccheck.crc as catalogue

MODELS = {
    "CRC4_ITU": catalogue.Crc4G704,
    "CRC5_EPC": catalogue.Crc5EpcC1G2,
    "CRC5_USB": catalogue.Crc5Usb,
    "CRC5_ITU": catalogue.Crc5G704,
    "CRC6_ITU": catalogue.Crc6G704,
    "CRC7_MMC": catalogue.Crc7Mmc,
    "CRC8": catalogue.Crc8Smbus,
    "CRC8_ITU": catalogue.Crc8I4321,
    "CRC8_ROHC": catalogue.Crc8Rohc,
    "CRC8_MAXIM": catalogue.Crc8MaximDow,
    "CRC16_CCITT": catalogue.Crc16Kermit,
    "CRC16_CCITT_FALSE": catalogue.Crc16Ibm3740,
    "CRC16_XMODEM": catalogue.Crc16Xmodem,
    "CRC16_X25": catalogue.Crc16IbmSdlc,
    "CRC16_MODBUS": catalogue.Crc16Modbus,
    "CRC16_IBM": catalogue.Crc16Arc,
    "CRC16_MAXIM": catalogue.Crc16MaximDow,
    "CRC16_USB": catalogue.Crc16Usb,
    "CRC16_DNP": catalogue.Crc16Dnp,
    "CRC32": catalogue.Crc32IsoHdlc,
    "CRC32_MPEG": catalogue.Crc32Mpeg2,
}


def main():
    output = subprocess.run(sys.argv[1:], check=True, capture_output=True, text=True).stdout
    checked = 0
    seen = set()
    failures = []
    for line in output.splitlines():
        name, hexbytes, result = line.split()
        data = b"" if hexbytes == "-" else bytes.fromhex(hexbytes)
        expected = MODELS[name].calc(data)
        if int(result) != expected:
            failures.append(f"{name} over {hexbytes}: plug-in {int(result):#x}, catalogue {expected:#x}")
        seen.add(name)
        checked += 1
    if seen != set(MODELS):
        failures.append(f"functions missing from the output: {sorted(set(MODELS) - seen)}")
    for failure in failures[:20]:
        print(failure)
    print(f"{checked} results checked, {len(failures)} differ from the catalogue")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
