#!/usr/bin/env bash
# The whole test suite: installs what is missing, configures and builds every preset (host,
# sanitize, clang, lpc2378) with warnings as errors, and runs every test. The end-to-end tests
# against real peers (label e2e) need root; without it they report as skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh all

status=0
for preset in host sanitize clang lpc2378; do
  echo "=== preset $preset ==="
  cmake --preset "$preset" -DWARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build --preset "$preset"
done

run_ctest() {  # dir, extra args...
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "$@" || status=1
}

echo "=== tests: host (unit, frame, drivers, artefacts) ==="
run_ctest build/host -LE e2e
echo "=== tests: sanitize ==="
run_ctest build/sanitize -LE e2e
echo "=== tests: clang ==="
run_ctest build/clang -LE e2e
echo "=== tests: lpc2378 images ==="
run_ctest build/lpc2378
echo "=== tests: end to end against real peers ==="
run_ctest build/host -L e2e -j 1

exit $status
