#!/bin/sh
# Builds and runs the whole suite twice, the normal build and the ASan + UBSan build (the fuzz
# targets replay their corpora and regressions in both). Deterministic: fuzzing is scripts/fuzz.sh,
# on its own.
set -eu
cd "$(dirname "$0")/.."
jobs="$(nproc)"
scripts/build.sh
ctest --test-dir build --output-on-failure -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUARNEL_SANITIZE=ON -DQUARNEL_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
