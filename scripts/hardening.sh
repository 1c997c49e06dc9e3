#!/bin/sh
# The project under its own light: the native tests under AddressSanitizer and
# UndefinedBehaviorSanitizer and under valgrind memcheck, the plug-ins from
# several threads under ThreadSanitizer, and every fuzzer for a bounded time.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake --preset sanitize
cmake --build --preset sanitize
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset sanitize

cmake --preset native
cmake --build --preset native
for test in records_test framework_test sievant_test crc_test vardek_test host_simulator_test \
            concurrency_test; do
  echo "valgrind memcheck: $test"
  valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    "build/native/bin/$test" --gtest_brief=1
done

cmake --preset tsan
cmake --build --preset tsan --target concurrency_test crc Vardek
TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/concurrency_test

cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz
