#!/bin/sh
# Checks a built plug-in file from the outside: exactly the four exports, and
# for a Windows DLL a PE32+ x86-64 image that imports only Windows system DLLs.
set -eu
plugin="$1"
expected="finalize_miniprogram
initialize_miniprogram
retrieve_mp_abilities
write_api_document_auto"
fail() { echo "$plugin: $*" >&2; exit 1; }

case "$(head -c 2 "$plugin" | od -An -c | tr -d ' ')" in
  MZ)
    dump=$(x86_64-w64-mingw32-objdump -p "$plugin")
    echo "$dump" | grep -q 'Magic.*020b' || fail "not a PE32+ image"
    echo "$dump" | grep -q 'file format pei-x86-64' || fail "not x86-64"
    exports=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
              sed -n 's/^[[:space:]]*\[ *[0-9]*\] \([A-Za-z_][A-Za-z0-9_@]*\)$/\1/p' | sort)
    imports=$(echo "$dump" | sed -n 's/^.*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    for dll in $imports; do
      case "$dll" in
        kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ntdll.dll|api-ms-win-*) ;;
        *) fail "imports $dll, which is not a Windows system DLL" ;;
      esac
    done
    ;;
  *)
    exports=$(nm -D --defined-only "$plugin" | awk '{print $3}' | sort)
    ;;
esac
[ "$exports" = "$expected" ] || fail "exports
$exports
expected
$expected"
echo "$plugin: exports exactly the four entry points"
