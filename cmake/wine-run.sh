#!/bin/sh
# Runs a Windows program under Wine for CTest. The wineserver, the prefix on
# first use and Wine's background services are started detached, with their
# output away from the caller's pipes: a process that inherits CTest's pipes
# keeps each test waiting for it to exit.
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/mp64-wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
WINE64="${WINE64:-/usr/lib/wine/wine64}"
WINESERVER="${WINESERVER:-/usr/lib/wine/wineserver64}"
[ -x "$WINESERVER" ] || WINESERVER=wineserver
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p5 </dev/null >/dev/null 2>&1
# Wine's background services start with the first program of a server
# session and would inherit the caller's pipes: start them here, away from
# them (wineboot, or wineboot --init for a new prefix; quick when they run).
# The lock makes callers started beside it wait; -o keeps the services from
# inheriting it. (system.reg is no sign of a prefix: the server writes it late.)
flock -o "$WINEPREFIX/.mp64-init" sh -c \
  'if [ -d "$WINEPREFIX/drive_c" ]; then "$0" wineboot; else "$0" wineboot --init; fi' \
  "$WINE64" </dev/null >/dev/null 2>&1
exec "$WINE64" "$@"
