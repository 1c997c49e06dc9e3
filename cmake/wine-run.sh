#!/bin/sh
# Runs a Windows program under Wine for CTest. The wineserver, and on first use
# the prefix with its background services, are started detached, with their
# output away from the caller's pipes: a process that inherits CTest's pipes
# keeps each test waiting for it to exit.
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/mp64-wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
WINE64="${WINE64:-/usr/lib/wine/wine64}"
WINESERVER="${WINESERVER:-/usr/lib/wine/wineserver64}"
[ -x "$WINESERVER" ] || WINESERVER=wineserver
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p </dev/null >/dev/null 2>&1
# The first caller creates the prefix; callers started beside it wait for the
# lock until it is done. (system.reg is no sign: the server writes it late.)
# -o: the services wineboot leaves running must not inherit the lock.
flock -o "$WINEPREFIX/.mp64-init" sh -c \
  '[ -d "$WINEPREFIX/drive_c" ] || "$0" wineboot --init' "$WINE64" </dev/null >/dev/null 2>&1
exec "$WINE64" "$@"
