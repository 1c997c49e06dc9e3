#!/bin/sh
# clang-format and clang-tidy with the project's own configuration.
set -eu
cd "$(dirname "$0")/.."
sources=$(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror $sources
cmake --preset clang >/dev/null
cmake --build --preset clang
run-clang-tidy -p build/clang -quiet $(git ls-files '*.cpp' | grep -v '^tests/fixtures/') 2>&1 |
  tee build/clang/clang-tidy.log | grep -E '(warning|error):' && exit 1
echo "clang-format and clang-tidy: clean"
