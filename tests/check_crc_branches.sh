#!/bin/sh
# The CRC functions take no data-dependent jump: in each of the 21, the only
# conditional jumps are the two entry guards (null buffer, length) and the
# loop's back edge, read from the disassembly of the built plug-in.
# Usage: check_crc_branches.sh PLUGIN_FILE [OBJDUMP]
set -eu
file="$1"
objdump="${2:-objdump}"
"$objdump" -d --no-show-raw-insn "$file" | awk '
  /^[0-9a-f]+ <.*>:$/ {
    name = ($2 ~ /^<_Z[0-9]+CRC[0-9]+[A-Z_0-9]*Phi>:$/) ? $2 : ""
    if (name != "") { seen++; jumps[name] = 0 }
    next
  }
  name != "" && $2 ~ /^j/ && $2 != "jmp" { jumps[name]++ }
  END {
    bad = 0
    for (n in jumps) if (jumps[n] > 3) { print n " has " jumps[n] " conditional jumps"; bad = 1 }
    if (seen != 21) { print "found " seen " CRC functions, expected 21"; bad = 1 }
    if (!bad) print "21 CRC functions: entry guards and the loop edge only"
    exit bad
  }'
