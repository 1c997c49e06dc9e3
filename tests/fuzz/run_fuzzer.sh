#!/bin/sh
# Runs a fuzzer for a bounded time on a copy of its committed corpus, so that
# what it finds does not land in the source tree.
set -eu
fuzzer="$1"; corpus="$2"; seconds="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$corpus"/. "$work"/
"$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 "$work"
