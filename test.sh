#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs the whole test suite: the Linux
# suite, then the Windows x64 suite under Wine (scripts/test-windows).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup
# The tests and the probe on, also in a folder ./run.sh configured without them.
cmake -S . -B build -G Ninja -DPROXYTEST_BUILD_TESTS=ON -DPROXYTEST_BUILD_PROBE=ON
cmake --build build
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" || status=$?
scripts/test-windows x64 || status=$?
exit "$status"
